// Moves of an open session between this process and a child helper of the
// same architecture, under the same public session id: a hidden scan of a
// bridged session runs here, a scan with the source's own UI runs in the
// child, and a session whose native transfer failed here moves to the child
// for its later scans.
#include <windows.h>

#include <string>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/twain_bridge_ids.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_result_codes.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Fills whichever out-parameters are not null and returns false, so each failing check below can
// end with a single `return Fail(...)`.
bool Fail(std::int32_t* code, std::string* message, std::int32_t failure_code,
          const std::string& text) {
  if (code != nullptr) *code = failure_code;
  if (message != nullptr) *message = text;
  return false;
}

// The success counterpart of Fail: code 0 and message "ok" where the pointers are given, then
// true.
bool Succeed(std::int32_t* code, std::string* message) {
  if (code != nullptr) *code = 0;
  if (message != nullptr) *message = "ok";
  return true;
}

// Appends the detail only when there is one. For example, "close failed" with detail "busy" gives
// "close failed: busy", and with an empty detail it stays "close failed".
std::string WithDetail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

// Moves a same-architecture bridged session back into this process. It finds the source's identity
// here, closes the child's session, opens the source through the DSM, and turns the session into a
// direct one. Each failure before the DSM open leaves the session bridged as it was. The arch and
// child source id are kept as the learned route, so SwitchDirectSessionToHelper can move the
// session back without the bridge_routes table.
bool TwainWorker::SwitchBridgeToDirectHiddenScan(TwainSourceSession* session, std::int32_t* code,
                                                 std::string* message) {
  if (session == nullptr || !session->bridged || session->helper_arch != RuntimeArch()) {
    return Fail(code, message, kNotFoundCode,
                "TWAIN same-architecture bridge session not found for direct hidden scan");
  }
  // The DSM open below must run on the host thread. A host_thread_id of 0 is treated like any
  // other thread and refused.
  const DWORD host_thread_now = host_thread_id.load();
  if (host_thread_now == 0 || host_thread_now != GetCurrentThreadId()) {
    return Fail(code, message, kTwainFailureCode,
                "TWAIN host thread is unavailable for direct hidden scan");
  }
  if (session->helper_source_id.empty()) {
    return Fail(code, message, kNotFoundCode,
                "TWAIN helper session is not open for direct hidden scan");
  }

  // The source must be known here before the child lets it go. A session
  // opened by an explicit bridge id names it by that id; this process knows
  // it by the DSM id inside, and only after a listing.
  const auto find_here = [this, session]() -> const TW_IDENTITY* {
    const std::string dsm_id = DsmSourceIdOf(session->source_id);
    auto found = identities.find(session->source_id);
    if (found == identities.end()) found = identities.find(dsm_id);
    if (found != identities.end()) return &found->second;
    const auto* renumbered = FindSourceByStableId(identities, dsm_id);
    return renumbered != nullptr ? &renumbered->second : nullptr;
  };
  // If the first lookup misses, one refreshed listing runs and the lookup is retried. A second
  // miss fails before anything in the child is touched.
  const TW_IDENTITY* known = find_here();
  if (known == nullptr) {
    TwainListRequest refresh;
    refresh.refresh = true;
    ListSources(refresh);
    known = find_here();
  }
  if (known == nullptr) {
    return Fail(code, message, kNotFoundCode,
                "TWAIN direct source identity not found for direct hidden scan");
  }
  // The open writes into this local copy, which then becomes session->identity; the entry in
  // identities stays as listed.
  TW_IDENTITY identity = *known;

  const std::string arch = session->helper_arch;
  const std::string child_source = session->helper_source_id;
  // A session whose child session was lost (a failed direct open or
  // reopen) has nothing to close in the child.
  if (!session->helper_session_id.empty()) {
    const HelperReply reply = CallHelper(*HelperForArch(arch), "twain.close",
                                         {{"session_id", session->helper_session_id}},
                                         CurrentTwainTimeouts().helper_call);
    // Success needs both a zero code and "closed": true in the data. A zero code without that flag
    // fails with kTwainFailureCode.
    const bool closed = reply.code == 0 && ReadJsonBool(reply.data, "closed", false);
    if (!closed) {
      return Fail(code, message, reply.code != 0 ? reply.code : kTwainFailureCode,
                  WithDetail("TWAIN helper source close failed before direct hidden scan",
                             reply.message));
    }
    // Cleared as soon as the child's session is closed. If the DSM open below then fails, the
    // still-bridged session names no child session to close again.
    session->helper_session_id.clear();
    WriteTwainTrace("bridge_session_close_succeeded_for_direct_hidden_scan source=" +
                    session->source_id + " arch=" + arch);
  }

  if (DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity) != TWRC_SUCCESS) {
    return Fail(code, message, kTwainFailureCode,
                "TWAIN direct source open failed after normal helper close: " +
                    DescribeTwainStatus(&identity));
  }
  // The source info comes from the DSM identity, but the public source_id is put back, so callers
  // keep seeing the session under the id they opened it with.
  session->identity = identity;
  session->source = SourceInfoFromIdentity(identity);
  session->source.source_id = session->source_id;
  session->learned_route_arch = arch;
  session->learned_route_source_id = child_source;
  session->bridged = false;
  session->helper_arch.clear();
  session->helper_source_id.clear();
  session->helper_session_id.clear();
  WriteTwainTrace("direct_hidden_scan_session_opened source=" + session->source_id +
                  " arch=" + arch);
  return Succeed(code, message);
}

// Moves a direct session into a child helper. The route comes from the learned fields, or else
// from bridge_routes parsed by ParseBridgeId. The source is brought back to State 4, then closed
// with MSG_CLOSEDS, and only then marked bridged. helper_session_id is left empty, so a child
// session must still be opened afterwards, as TryAdaptDirectNativeTransferToLowVaHelper does with
// EnsureBridgeSession. Every failure leaves the session direct.
bool TwainWorker::SwitchDirectSessionToHelper(TwainSourceSession* session,
                                              const std::string& reason, std::int32_t* code,
                                              std::string* message) {
  if (session == nullptr || session->bridged) {
    return Fail(code, message, kNotFoundCode, "TWAIN direct session not found for helper " + reason);
  }
  std::string arch = session->learned_route_arch;
  std::string child_source = session->learned_route_source_id;
  // Both learned fields are needed; with either one empty, the table entry decides.
  if (arch.empty() || child_source.empty()) {
    const auto route = bridge_routes.find(session->source_id);
    if (route == bridge_routes.end() || !ParseBridgeId(route->second, &arch, &child_source)) {
      return Fail(code, message, kNotFoundCode, "TWAIN helper " + reason + " route not found");
    }
  }

  std::string detail;
  if (!CleanupTwainSession(session, true, &detail)) {
    return Fail(code, message, kTwainFailureCode,
                WithDetail("TWAIN source cannot return to State 4 for helper " + reason, detail));
  }
  // Even after a cleanup that reports success, a source still marked enabled is refused before any
  // close.
  if (session->enabled) {
    return Fail(code, message, kTwainFailureCode,
                "TWAIN source cannot return to State 4 for helper " + reason);
  }
  CleanupTwainSession(session, false, nullptr);
  if (DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &session->identity) !=
      TWRC_SUCCESS) {
    return Fail(code, message, kTwainFailureCode,
                "TWAIN direct source close failed before helper " + reason + ": " +
                    DescribeTwainStatus(&session->identity));
  }
  session->bridged = true;
  session->helper_arch = arch;
  session->helper_source_id = child_source;
  session->helper_session_id.clear();
  session->learned_route_arch = arch;
  session->learned_route_source_id = child_source;
  WriteTwainTrace("direct_session_switched_to_helper source=" + session->source_id +
                  " arch=" + arch + " reason=" + reason);
  return Succeed(code, message);
}

// Only names the reason, which appears in the messages, for example "TWAIN helper vendor UI route
// not found".
bool TwainWorker::SwitchDirectSessionToHelperForVendorUi(TwainSourceSession* session,
                                                         std::int32_t* code,
                                                         std::string* message) {
  return SwitchDirectSessionToHelper(session, "vendor UI", code, message);
}

// Holds only on x64, for a native transfer without UI, before any page of the task, and for a
// direct session not yet tried on this route. Its learned route must also name a child of the same
// architecture.
bool TwainWorker::IsLowVaHelperRouteEligible(const TwainSourceSession* session,
                                             const TwainScanRequest& request,
                                             const TwainScanTaskSnapshot& task) const {
  return session != nullptr && RuntimeArch() == "x64" && !request.show_ui &&
         NormalizeTransferMechanism(request.transfer_mechanism) == "native" &&
         task.page_count == 0 && !session->bridged && !session->low_va_route_tried &&
         session->learned_route_arch == RuntimeArch() && !session->learned_route_source_id.empty();
}

// Returns true once the session has moved to the helper, even if reopening the child session
// failed. It returns false when the task is ineligible or the switch failed, and only the failed
// switch writes a detail. Both outcome texts say the current task failed; only later scans use the
// new route.
bool TwainWorker::TryAdaptDirectNativeTransferToLowVaHelper(TwainSourceSession* session,
                                                            const TwainScanRequest& request,
                                                            const std::string& task_id,
                                                            std::string* detail) {
  const auto task = tasks.find(task_id);
  if (task == tasks.end() || !IsLowVaHelperRouteEligible(session, request, task->second)) {
    return false;
  }
  // Set before the switch is attempted, so a session whose switch failed is never offered this
  // route again.
  session->low_va_route_tried = true;
  std::int32_t code = kTwainFailureCode;
  std::string message;
  if (!SwitchDirectSessionToHelper(session, "low-VA native transfer", &code, &message)) {
    if (detail != nullptr) {
      *detail = WithDetail("current task failed; adaptive low-VA helper switch failed", message);
    }
    return false;
  }
  session->low_va_route_active = true;
  WriteTwainTrace("adaptive_low_va_helper_selected source=" + session->source_id +
                  " task=" + task_id + " arch=" + RuntimeArch());
  // The code starts as kDsmUnavailableCode, so the warning below has a code to log if
  // EnsureBridgeSession leaves it unset.
  code = kDsmUnavailableCode;
  message.clear();
  std::string outcome;
  // A failed reopen is only logged. The session stays bridged with the route learned and no child
  // session open, and the function still returns true.
  if (EnsureBridgeSession(session, &code, &message)) {
    WriteTwainTrace("bridge_session_reopened source=" + session->source_id + " task=" + task_id +
                    " arch=" + RuntimeArch());
    outcome = "current task failed; subsequent scans will use the compatible low-VA helper route";
  } else {
    TWAIN_LOG_WARN("[twain] adaptive low-VA helper reopen failed source={} task={} code={} message={}",
                   session->source_id, task_id, code, message);
    outcome = WithDetail(
        "current task failed; low-VA compatibility route learned for subsequent scans, but helper "
        "reopen failed",
        message);
  }
  if (detail != nullptr) *detail = outcome;
  return true;
}

}  // namespace editor::module::twain
