// The four profile operations: list, save, apply and delete. Each reloads
// the store first, so changes another process made to it are seen, and
// answers 1902 when the store exists but cannot be read; save and delete
// hold the store's lock from that reload to the write of the whole store,
// and restore the table when the write fails. A save whose profile would
// nest too deeply to be read back is refused before anything is written.
// Sessions that a helper process serves get the operation forwarded.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "module/twain/host/twain_worker.h"
#include "module/twain/profiles/twain_profile_store.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kInvalidArgumentCode = 1002;
constexpr std::int32_t kProfileNotFoundCode = 1715;
constexpr const char* kProfileNotFoundMessage = "TWAIN profile not found";
constexpr std::int32_t kStoreWriteFailedCode = 1902;
constexpr const char* kStoreWriteFailedMessage = "save TWAIN profile store failed";

constexpr const char* kStoreLockedMessage = "TWAIN profile store is locked by another process";
constexpr const char* kStoreUnreadableMessage =
    "TWAIN profile store exists but cannot be read; it was left unchanged";
constexpr const char* kNoFreeIdMessage = "no free TWAIN profile id is left; save with a profile_id";

// The levels above a profile's capability list where it is written
// deepest: in a listing, {"data":{"profiles":[{"capabilities":[...]}]}}, as
// a response line or a child helper's reply that the parent must read.
constexpr int kListedCapabilitiesLevel = 4;
// The deepest a capability value may nest for that: the list and its
// setting object come between.
constexpr int kMaxStoredValueNesting = kMaxJsonNesting - kListedCapabilitiesLevel - 2;

const std::string kTooDeepMessage = "capability values of a TWAIN profile may nest at most " +
                                    std::to_string(kMaxStoredValueNesting) + " levels deep";

template <typename R>
R Failed(std::int32_t code, const char* message) {
  return detail::FailedResult<R>(code, message);
}

// True when every form of the profile stays within the nesting limit, so
// that no store or listing this helper writes becomes unreadable.
bool ListableCapabilities(const std::vector<TwainCapabilitySetting>& capabilities) {
  return kListedCapabilitiesLevel + JsonNestingDepth(CapabilitySettingsToJson(capabilities)) <=
         kMaxJsonNesting;
}

// The reload before a change: nullptr when the store could be read into
// `profiles`, else the message of the failure.
const char* ReloadForChange(const ProfileStoreLock& lock, TwainProfileTable* profiles,
                            std::int32_t* next_profile_number) {
  if (!lock.held()) return kStoreLockedMessage;
  if (!ReadProfileStoreStrictly(ProfileStorePath(), profiles, next_profile_number)) {
    return kStoreUnreadableMessage;
  }
  return nullptr;
}

// The first generated id from *next_profile_number up that the table does
// not hold, with the number moved past it; false when none is left.
bool TakeFreeProfileId(const TwainProfileTable& profiles, std::int32_t* next_profile_number,
                       std::string* profile_id) {
  for (std::int64_t number = *next_profile_number;
       number <= std::numeric_limits<std::int32_t>::max(); ++number) {
    const std::string id = kGeneratedProfileIdPrefix + std::to_string(number);
    if (profiles.count(id) != 0) continue;
    *profile_id = id;
    // Never wraps around: at the largest number the next save looks again.
    *next_profile_number = static_cast<std::int32_t>(
        std::min<std::int64_t>(number + 1, std::numeric_limits<std::int32_t>::max()));
    return true;
  }
  return false;
}

}  // namespace

bool TwainWorker::ReloadProfiles() {
  return ReadProfileStoreStrictly(ProfileStorePath(), &profiles, &next_profile_number);
}

TwainProfileListResult TwainWorker::ListProfiles(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) return ListHelperProfiles(*session, request);

  if (!ReloadProfiles()) {
    return Failed<TwainProfileListResult>(kStoreWriteFailedCode, kStoreUnreadableMessage);
  }
  TwainProfileListResult result;
  for (const auto& entry : profiles) result.profiles.push_back(entry.second);
  return result;
}

TwainProfileResult TwainWorker::SaveProfile(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) {
    return ForwardProfileToHelper(*session, "twain.profile_save", request);
  }

  if (!ListableCapabilities(request.capabilities)) {
    return Failed<TwainProfileResult>(kInvalidArgumentCode, kTooDeepMessage.c_str());
  }
  const ProfileStoreLock lock(ProfileStorePath());
  if (const char* failure = ReloadForChange(lock, &profiles, &next_profile_number)) {
    return Failed<TwainProfileResult>(kStoreWriteFailedCode, failure);
  }
  TwainProfile profile;
  profile.profile_id = request.profile_id;
  // A generated id is used up even when the save fails.
  if (profile.profile_id.empty() &&
      !TakeFreeProfileId(profiles, &next_profile_number, &profile.profile_id)) {
    return Failed<TwainProfileResult>(kStoreWriteFailedCode, kNoFreeIdMessage);
  }
  profile.source_key = request.source_key.empty() ? request.source_id : request.source_key;
  profile.name = request.name.empty() ? profile.profile_id : request.name;
  profile.capabilities = request.capabilities;
  profile.created_at = UnixSecondsNow();
  profile.updated_at = profile.created_at;

  std::optional<TwainProfile> earlier;
  if (const auto found = profiles.find(profile.profile_id); found != profiles.end()) {
    earlier = found->second;
  }
  profiles[profile.profile_id] = profile;
  if (!SaveTwainProfilesToDisk(profiles)) {
    if (earlier) {
      profiles[profile.profile_id] = std::move(*earlier);
    } else {
      profiles.erase(profile.profile_id);
    }
    return Failed<TwainProfileResult>(kStoreWriteFailedCode, kStoreWriteFailedMessage);
  }
  TwainProfileResult result;
  result.saved = true;
  result.profile = std::move(profile);
  return result;
}

TwainProfileResult TwainWorker::ApplyProfile(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) {
    return ForwardProfileToHelper(*session, "twain.profile_apply", request);
  }

  if (!ReloadProfiles()) {
    return Failed<TwainProfileResult>(kStoreWriteFailedCode, kStoreUnreadableMessage);
  }
  const auto found = profiles.find(request.profile_id);
  if (found == profiles.end()) {
    return Failed<TwainProfileResult>(kProfileNotFoundCode, kProfileNotFoundMessage);
  }
  const TwainSetCapabilitiesResult applied =
      SetCapabilities(TwainSetCapabilitiesRequest{request.session_id, found->second.capabilities});
  TwainProfileResult result;
  result.code = applied.code;
  result.message = applied.message;
  result.applied = applied.applied;
  result.profile = found->second;
  result.results = applied.results;
  return result;
}

TwainProfileResult TwainWorker::DeleteProfile(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) {
    return ForwardProfileToHelper(*session, "twain.profile_delete", request);
  }

  const ProfileStoreLock lock(ProfileStorePath());
  if (const char* failure = ReloadForChange(lock, &profiles, &next_profile_number)) {
    return Failed<TwainProfileResult>(kStoreWriteFailedCode, failure);
  }
  const auto found = profiles.find(request.profile_id);
  if (found == profiles.end()) {
    return Failed<TwainProfileResult>(kProfileNotFoundCode, kProfileNotFoundMessage);
  }
  TwainProfileResult result;
  result.profile = found->second;
  profiles.erase(found);
  if (!SaveTwainProfilesToDisk(profiles)) {
    profiles[result.profile.profile_id] = result.profile;
    result.code = kStoreWriteFailedCode;
    result.message = kStoreWriteFailedMessage;
    return result;
  }
  result.deleted = true;
  return result;
}

}  // namespace editor::module::twain
