// The four profile operations: list, save, apply and delete. Each reloads
// the store first, so changes another process made to it are seen; save and
// delete hold the store's lock from that reload to the write of the whole
// store, refuse to write a store they could not read, and restore the table
// when the write fails.
// Sessions that a helper process serves get the operation forwarded.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "module/twain/host/twain_worker.h"
#include "module/twain/profiles/twain_profile_store.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kProfileNotFoundCode = 1715;
constexpr const char* kProfileNotFoundMessage = "TWAIN profile not found";
constexpr std::int32_t kStoreWriteFailedCode = 1902;
constexpr const char* kStoreWriteFailedMessage = "save TWAIN profile store failed";

constexpr const char* kStoreLockedMessage = "TWAIN profile store is locked by another process";
constexpr const char* kStoreUnreadableMessage =
    "TWAIN profile store exists but cannot be read; it was left unchanged";
constexpr const char* kNoFreeIdMessage = "no free TWAIN profile id is left; save with a profile_id";

template <typename R>
R Failed(std::int32_t code, const char* message) {
  return detail::FailedResult<R>(code, message);
}

// The reload before a change: nullptr when the store could be read into
// `profiles`, else the message of the failure.
const char* ReloadForChange(const ProfileStoreLock& lock, TwainProfileTable* profiles,
                            std::int32_t* next_profile_number) {
  if (!lock.held()) return kStoreLockedMessage;
  if (!ReadProfileStoreForChange(ProfileStorePath(), profiles, next_profile_number)) {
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

void TwainWorker::ReloadProfiles() { profiles = LoadTwainProfilesFromDisk(&next_profile_number); }

TwainProfileListResult TwainWorker::ListProfiles(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) return ListHelperProfiles(*session, request);

  ReloadProfiles();
  TwainProfileListResult result;
  for (const auto& entry : profiles) result.profiles.push_back(entry.second);
  return result;
}

TwainProfileResult TwainWorker::SaveProfile(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) {
    return ForwardProfileToHelper(*session, "twain.profile_save", request);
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

  ReloadProfiles();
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
