// The four profile operations: list, save, apply and delete. Each reloads
// the store first, so changes another process made to it are seen; save and
// delete write the whole store back and restore the table when that fails.
// Sessions that a helper process serves get the operation forwarded.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "module/twain/worker/twain_profile_store.h"
#include "module/twain/worker/twain_text.h"
#include "module/twain/worker/twain_worker.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kProfileNotFoundCode = 1715;
constexpr const char* kProfileNotFoundMessage = "TWAIN profile not found";
constexpr std::int32_t kStoreWriteFailedCode = 1902;
constexpr const char* kStoreWriteFailedMessage = "save TWAIN profile store failed";

// This builds a result of any type R that carries only the given code and message, through
// detail::FailedResult.
template <typename R>
R Failed(std::int32_t code, const char* message) {
  return detail::FailedResult<R>(code, message);
}

}  // namespace

// The in-memory table is replaced wholesale, and the next generated number is refreshed from the
// same load.
void TwainWorker::ReloadProfiles() { profiles = LoadTwainProfilesFromDisk(&next_profile_number); }

TwainProfileListResult TwainWorker::ListProfiles(const TwainProfileRequest& request) {
  // Only a found session marked bridged goes to the helper. A null session, or a session that is
  // not bridged, uses the local store.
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

  ReloadProfiles();
  TwainProfile profile;
  profile.profile_id = request.profile_id;
  // With next_profile_number 5, the id is the prefix followed by 5, and the counter becomes 6.
  if (profile.profile_id.empty()) {
    profile.profile_id = kGeneratedProfileIdPrefix + std::to_string(next_profile_number);
    // Used up even when the save fails; never wraps around.
    if (next_profile_number < std::numeric_limits<std::int32_t>::max()) ++next_profile_number;
  }
  // An empty source_key falls back to source_id.
  profile.source_key = request.source_key.empty() ? request.source_id : request.source_key;
  profile.name = request.name.empty() ? profile.profile_id : request.name;
  profile.capabilities = request.capabilities;
  // Saving under an existing id replaces the record, and both timestamps restart at now.
  profile.created_at = UnixSecondsNow();
  profile.updated_at = profile.created_at;

  // The previous entry is kept so the table can be rolled back if writing fails.
  std::optional<TwainProfile> earlier;
  if (const auto found = profiles.find(profile.profile_id); found != profiles.end()) {
    earlier = found->second;
  }
  // The new entry goes into the table first because SaveTwainProfilesToDisk writes the whole
  // table.
  profiles[profile.profile_id] = profile;
  if (!SaveTwainProfilesToDisk(profiles)) {
    if (earlier) {
      profiles[profile.profile_id] = std::move(*earlier);
    } else {
      profiles.erase(profile.profile_id);
    }
    // The table is back to its reloaded state here, and no profile is returned.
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
  // The stored capabilities are sent to the request's session through SetCapabilities, which
  // reports any session problem in `applied`.
  const TwainSetCapabilitiesResult applied =
      SetCapabilities(TwainSetCapabilitiesRequest{request.session_id, found->second.capabilities});
  TwainProfileResult result;
  result.code = applied.code;
  result.message = applied.message;
  result.applied = applied.applied;
  // The profile is returned even when applying failed. Callers must check code and applied.
  result.profile = found->second;
  return result;
}

TwainProfileResult TwainWorker::DeleteProfile(const TwainProfileRequest& request) {
  TwainSourceSession* session = FindSession(request.session_id, nullptr, nullptr);
  if (session != nullptr && session->bridged) {
    return ForwardProfileToHelper(*session, "twain.profile_delete", request);
  }

  ReloadProfiles();
  const auto found = profiles.find(request.profile_id);
  if (found == profiles.end()) {
    return Failed<TwainProfileResult>(kProfileNotFoundCode, kProfileNotFoundMessage);
  }
  TwainProfileResult result;
  // The profile is copied before the erase so it can be returned and put back.
  result.profile = found->second;
  profiles.erase(found);
  if (!SaveTwainProfilesToDisk(profiles)) {
    // The entry is restored in memory and the profile is still returned, but `deleted` stays false
    // and the code tells the failure.
    profiles[result.profile.profile_id] = result.profile;
    result.code = kStoreWriteFailedCode;
    result.message = kStoreWriteFailedMessage;
    return result;
  }
  result.deleted = true;
  return result;
}

}  // namespace editor::module::twain
