// Listing the data sources: the DSM's enumeration with its limits and
// duplicate checks, helper sources from the bridge, the installed data
// source files as a fallback, the list generation and the snapshots sent to
// watchers; and the CAP_DEVICEONLINE preflight of an opened source.
#include <windows.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/capabilities/twain_capability_query.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/sources/twain_installed_sources.h"
#include "module/twain/sources/twain_quirks.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_result_codes.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// The listing fails once this many sources are accepted and the DSM still reports another, which
// bounds a DSM that never reaches the end of its list.
constexpr std::size_t kMaxSourceCount = 256;
// The one result code used for every enumeration failure after the DSM opened: too many sources, a
// duplicate identity, or a status other than end of list.
constexpr std::int32_t kEnumerationFailedCode = 1714;

// Compares ids and names position by position, so the same sources in a new order count as a
// change, while a change in any other field does not.
bool ListChanged(const std::vector<TwainSourceInfo>& previous,
                 const std::vector<TwainSourceInfo>& current) {
  if (previous.size() != current.size()) return true;
  for (std::size_t index = 0; index < current.size(); ++index) {
    if (previous[index].source_id != current[index].source_id ||
        previous[index].source_name != current[index].source_name) {
      return true;
    }
  }
  return false;
}

// The entries of `from` whose source id no entry of `other` has, in order.
std::vector<TwainSourceInfo> EntriesMissingFrom(const std::vector<TwainSourceInfo>& from,
                                                const std::vector<TwainSourceInfo>& other) {
  std::set<std::string> other_ids;
  for (const TwainSourceInfo& source : other) other_ids.insert(source.source_id);
  std::vector<TwainSourceInfo> missing;
  for (const TwainSourceInfo& source : from) {
    // Matching is by id alone: an entry whose name changed under the same id is neither added nor
    // removed.
    if (other_ids.count(source.source_id) == 0) missing.push_back(source);
  }
  return missing;
}

}  // namespace

TwainListResult TwainWorker::ListSources(const TwainListRequest& request) {
  using Clock = std::chrono::steady_clock;
  TwainListResult result;
  const Clock::time_point list_start = Clock::now();
  TWAIN_LOG_INFO("[ScanTiming][twain] event=twain_list_start refresh={}", request.refresh);
  // The previous list is copied before the member is cleared, so ListChanged and the added/removed
  // snapshot compare against it.
  const std::vector<TwainSourceInfo> previous = sources;
  const Clock::time_point dsm_start = Clock::now();
  TWAIN_LOG_INFO("[ScanTiming][twain] event=twain_dsm_list_start");

  const auto log_dsm_end = [&](int dsm_code) {
    TWAIN_LOG_INFO("[ScanTiming][twain] event=twain_dsm_list_end code={} sources={} elapsed_ms={}",
                   dsm_code, sources.size(), ElapsedMilliseconds(dsm_start));
  };
  const auto finish = [&]() {
    TWAIN_LOG_INFO("[ScanTiming][twain] event=twain_list_end code={} sources={} elapsed_ms={}",
                   result.code, result.sources.size(), ElapsedMilliseconds(list_start));
    return result;
  };
  // Every failure goes through here: both phase ends are logged and the result returns with code
  // and message but no sources; the generation is not moved and no snapshot is published.
  const auto fail = [&](std::int32_t code, std::string message, int dsm_code) {
    log_dsm_end(dsm_code);
    result.code = code;
    result.message = std::move(message);
    return finish();
  };

  std::string error;
  // A DSM that cannot be opened leaves the previous lists untouched, since clearing comes after
  // this check.
  if (!OpenDsm(&error)) return fail(kDsmUnavailableCode, error, kDsmUnavailableCode);

  // All four tables are rebuilt from scratch; a later failure leaves in them only the entries
  // found before it.
  sources.clear();
  identities.clear();
  bridge_routes.clear();
  bridge_source_keys.clear();

  std::set<TW_UINT32> seen_ids;
  std::set<std::string> seen_fingerprints;
  TW_IDENTITY identity{};
  // The first query uses MSG_GETFIRST and each later one MSG_GETNEXT; the loop ends on any code
  // other than TWRC_SUCCESS.
  TW_UINT16 rc = DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &identity);
  while (rc == TWRC_SUCCESS) {
    // Checked before accepting the next identity: with 256 already accepted, a 257th success fails
    // the whole listing.
    if (sources.size() >= kMaxSourceCount) {
      return fail(kEnumerationFailedCode, "TWAIN source enumeration exceeded maximum source count",
                  0);
    }
    TwainSourceInfo source = SourceInfoFromIdentity(identity);
    const std::string fingerprint = IdentityFingerprint(identity);
    // A repeat by DSM Id, by the fingerprint of all fields, or by the derived source id fails the
    // whole listing rather than skipping the entry.
    const bool duplicate = seen_ids.count(identity.Id) != 0 ||
                           seen_fingerprints.count(fingerprint) != 0 ||
                           identities.count(source.source_id) != 0;
    if (duplicate) {
      return fail(kEnumerationFailedCode,
                  "TWAIN source enumeration returned duplicate source identity", 0);
    }
    seen_ids.insert(identity.Id);
    seen_fingerprints.insert(fingerprint);
    TWAIN_LOG_INFO(
        "[twain] DSM source id={} name={} manufacturer={} family={} product={} "
        "protocol={}.{}",
        source.source_id, source.source_name, source.manufacturer, source.product_family,
        source.product_name, source.protocol_major, source.protocol_minor);
    identities[source.source_id] = identity;
    sources.push_back(std::move(source));

    // Zeroing before each MSG_GETNEXT keeps no field of the previous identity in the one the DSM
    // fills next.
    identity = TW_IDENTITY{};
    rc = DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &identity);
  }
  // Only TWRC_ENDOFLIST ends the list normally; any other code fails with the DSM's status text,
  // and that code is logged as the DSM result.
  if (rc != TWRC_ENDOFLIST) {
    return fail(kEnumerationFailedCode,
                "TWAIN source enumeration failed: " + DescribeTwainStatus(nullptr), rc);
  }
  log_dsm_end(TWRC_ENDOFLIST);
  TWAIN_LOG_INFO(
      "[ScanTiming][twain] event=twain_same_arch_helper_deferred arch={} reason=discovery_first",
      RuntimeArch());

  // Bridge helper sources are appended after the DSM's own; a helper failure is flagged in
  // result.helper_failed and the diagnostics text is joined to the message near the end.
  const std::string diagnostics = AppendBridgeSources(&sources, false, &result.helper_failed);

  // Installed files are scanned when nothing was found, or when any bridge architecture lacks its
  // helper executable, so drivers this run cannot reach still show.
  bool scan_installed = sources.empty();
  for (const std::string& arch : ListBridgeArchitectures(false)) {
    if (IsHelperExecutableMissing(arch)) scan_installed = true;
  }
  if (scan_installed) {
    const std::vector<TwainSourceInfo> installed = FindInstalledDataSources();
    sources.insert(sources.end(), installed.begin(), installed.end());
    if (!installed.empty()) {
      TWAIN_LOG_WARN("[twain] installed DS diagnostics={}", installed.size());
    }
  }

  // The generation moves only when ids or names changed, so a refresh that finds the same list
  // returns the same number.
  if (ListChanged(previous, sources)) ++source_generation;
  result.generation = source_generation;
  result.sources = sources;
  if (!diagnostics.empty()) result.message += "; " + diagnostics;
  // An empty connection id sends the snapshot to every watcher.
  PublishSourceSnapshot(std::string(), previous, sources);
  return finish();
}

void TwainWorker::PublishSourceSnapshot(const std::string& connection_id,
                                        const std::vector<TwainSourceInfo>& previous,
                                        const std::vector<TwainSourceInfo>& current) {
  // The handler is copied under the lock and called after it is released, so handler_mutex is not
  // held while events are delivered.
  TwainSourceEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = source_event_handler;
  }
  if (!handler) return;

  const std::vector<std::string> targets =
      connection_id.empty() ? std::vector<std::string>(watchers.begin(), watchers.end())
                            : std::vector<std::string>{connection_id};
  if (targets.empty()) return;
  // Worked out once for all targets: previous {a, b} and current {b, c} give added {c} and removed
  // {a}; each target then gets its own event with the full current list.
  const std::vector<TwainSourceInfo> added = EntriesMissingFrom(current, previous);
  const std::vector<TwainSourceInfo> removed = EntriesMissingFrom(previous, current);
  for (const std::string& target : targets) {
    TwainSourceSnapshotEvent event;
    event.connection_id = target;
    event.generation = source_generation;
    event.sources = current;
    event.added = added;
    event.removed = removed;
    handler(event);
  }
}

// True only when the source advertises CAP_DEVICEONLINE, allows reading it, the read succeeds and
// the value is JSON false; any unknown state returns false, that is, not offline.
bool TwainWorker::IsDeviceExplicitlyOffline(TwainSourceSession& session) {
  const std::string& source_id = session.source_id;
  std::set<TW_UINT16> supported;
  if (!ReadSupportedCapabilityIds(&session, &supported)) {
    TWAIN_LOG_INFO("[twain] device-online preflight source={} advertised=unknown outcome=skip",
                   source_id);
    return false;
  }
  if (supported.count(CAP_DEVICEONLINE) == 0) {
    TWAIN_LOG_INFO("[twain] device-online preflight source={} advertised=0 outcome=skip",
                   source_id);
    return false;
  }
  TwainCapabilityQuery query;
  if (!QueryCapabilitySupport(&session, CAP_DEVICEONLINE, &query) ||
      !(query.get || query.get_current)) {
    TWAIN_LOG_INFO("[twain] device-online preflight source={} advertised=1 readable=0 outcome=skip",
                   source_id);
    return false;
  }
  TwainCapabilityInfo info;
  if (!ReadCapability(&session, CAP_DEVICEONLINE, &info, nullptr, false)) {
    TWAIN_LOG_INFO(
        "[twain] device-online preflight source={} advertised=1 readable=1 outcome=read_failed",
        source_id);
    return false;
  }
  nlohmann::json value;
  // The value arrives as JSON text and only a boolean counts, so a number such as 0 is logged as
  // unrecognized and treated as online.
  if (TryParseJson(info.value, &value, nullptr) && value.is_boolean()) {
    const bool online = value.get<bool>();
    TWAIN_LOG_INFO(
        "[twain] device-online preflight source={} advertised=1 readable=1 value={} outcome={}",
        source_id, info.value, online ? "online" : "offline");
    return !online;
  }
  TWAIN_LOG_INFO(
      "[twain] device-online preflight source={} advertised=1 readable=1 value={} "
      "outcome=unrecognized",
      source_id, info.value);
  return false;
}

// A task id absent from bridge_scans, or whose session no longer exists, returns false.
bool TwainWorker::TaskNeedsLongTransferWatchdog(const std::string& task_id) {
  const auto task = bridge_scans.find(task_id);
  if (task == bridge_scans.end()) return false;
  const auto session = sessions.find(task->second.session_id);
  if (session == sessions.end()) return false;
  return NeedsLongTransferWatchdog(session->second.source);
}

}  // namespace editor::module::twain
