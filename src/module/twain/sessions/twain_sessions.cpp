// Sessions: opening a source (TWAIN state 3 to 4), bringing it back to
// state 4 after a scan or before a close, closing it, and closing every
// session when the host loop ends. The worker holds at most one session.
// Everything here runs on the host thread; see host/twain_worker.h.
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/twain_codes.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_result_codes.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Ids with this prefix are refused by OpenSource before the DSM is opened, with a not-found code.
const char* const kInstalledSourcePrefix = "twain-installed:";

std::string FlagText(bool flag) { return flag ? "1" : "0"; }

// Writes the code's name followed by its number in parentheses, so a report carries both.
std::string CodeWithNumber(const TwainCodeText& text, std::uint16_t code) {
  return text.name + "(" + std::to_string(code) + ")";
}

// A null summary means the caller wants no text; parts after the first are joined with "; ".
void AppendSummary(std::string* summary, const std::string& part) {
  if (summary == nullptr) return;
  if (!summary->empty()) *summary += "; ";
  *summary += part;
}

// After one clean-up step: DAT_STATUS of the source, the report line in the
// trace and the log, and the report in the summary. Returns whether both
// the step and its DAT_STATUS succeeded; *condition (when given) receives
// the condition the source reported.
bool ReportCleanupStep(TwainWorker& worker, TwainSourceSession& session, const char* step,
                       TW_UINT16 rc, std::string* summary, TW_UINT16* condition = nullptr) {
  // Zeroed so the reported condition starts from 0 whatever the status call leaves in it.
  TW_STATUS status{};
  // DAT_STATUS is asked of this session's source right after the step, so the condition reported
  // is the one that step left behind.
  const TW_UINT16 status_rc =
      worker.DsmEntry(&session.identity, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  const std::string report =
      std::string(step) + " rc=" + CodeWithNumber(TwainReturnCodeText(rc), rc) +
      " status_rc=" + CodeWithNumber(TwainReturnCodeText(status_rc), status_rc) + " condition=" +
      CodeWithNumber(TwainConditionText(status.ConditionCode), status.ConditionCode);
  WriteTwainTrace("worker.cleanup source=" + session.source_id + " session=" + session.session_id +
                  " " + report);
  TWAIN_LOG_INFO("[twain] cleanup source={} session={} {}", session.source_id, session.session_id,
                 report);
  AppendSummary(summary, report);
  // The condition is passed on only when DAT_STATUS succeeded; otherwise the caller sees 0
  // (TWCC_SUCCESS), which does not trigger the TWCC_SEQERROR retry in CleanupTwainSession.
  if (condition != nullptr) *condition = status_rc == TWRC_SUCCESS ? status.ConditionCode : 0;
  // A step whose own call succeeded still counts as failed when its DAT_STATUS call fails.
  return rc == TWRC_SUCCESS && status_rc == TWRC_SUCCESS;
}

// MSG_DISABLEDS of the session, reported; clears the session's enable flags
// when it succeeds. *condition as for ReportCleanupStep.
bool DisableSource(TwainWorker& worker, TwainSourceSession& session, std::string* summary,
                   TW_UINT16* condition) {
  const TW_UINT16 rc = worker.DsmEntry(&session.identity, DG_CONTROL, DAT_USERINTERFACE,
                                       MSG_DISABLEDS, &session.user_interface);
  // The flags are cleared only on success; after a failure they stay set, so a later
  // CleanupTwainSession tries the disable again.
  if (rc == TWRC_SUCCESS) {
    session.enabled = false;
    session.enable_requested = false;
    session.transfer_pending = false;
  }
  return ReportCleanupStep(worker, session, "MSG_DISABLEDS", rc, summary, condition);
}

// MSG_RESET of the session's pending transfers, reported.
bool ResetTransfers(TwainWorker& worker, TwainSourceSession& session, std::string* summary) {
  // The count the source returns for MSG_RESET is not read; the session's transfer_pending flag is
  // left as it is.
  TW_PENDINGXFERS pending{};
  const TW_UINT16 rc =
      worker.DsmEntry(&session.identity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
  return ReportCleanupStep(worker, session, "MSG_RESET", rc, summary);
}

}  // namespace

// Bridge ids are routed to the helper path, installed-prefix ids are refused, and then the DSM is
// opened. After that the identity is resolved, the one-session rule is checked, and MSG_OPENDS
// runs. Only a fully stored session yields opened=true.
TwainOpenResult TwainWorker::OpenSource(const TwainOpenRequest& request) {
  TwainOpenResult result;
  const std::string& requested_id = request.source_id;
  const std::string process_id = std::to_string(GetCurrentProcessId());
  WriteTwainTrace("worker.open_source_entry process_id=" + process_id + " arch=" + RuntimeArch() +
                  " helper_mode=" + FlagText(IsHelperMode()) + " source_id=" + requested_id +
                  " verify_online=" + FlagText(request.verify_online));
  TWAIN_LOG_INFO(
      "[twain] open_source_entry process_id={} arch={} helper_mode={} source_id={} "
      "verify_online={}",
      process_id, RuntimeArch(), IsHelperMode(), requested_id, request.verify_online);

  // Each failure returns the result with only code and message set; opened stays at its default.
  const auto fail = [&result](std::int32_t code, std::string message) {
    result.code = code;
    result.message = std::move(message);
    return result;
  };

  if (requested_id.empty()) return fail(kMissingArgumentCode, "source_id required");

  std::string arch;
  std::string helper_source_id;
  // Bridge ids are handled before OpenDsm, so they never depend on this process opening the DSM.
  if (ParseBridgeId(requested_id, &arch, &helper_source_id)) {
    return OpenBridgeSource(requested_id, arch, helper_source_id, request.verify_online);
  }
  // rfind at position 0 matches only at the start: "twain-installed:x" is refused, while an id
  // that merely contains the prefix later goes on.
  if (requested_id.rfind(kInstalledSourcePrefix, 0) == 0) {
    return fail(kNotFoundCode,
                "Installed TWAIN source is not loadable by current runtime; install a "
                "same-architecture TWAIN source or use a compatible TWAIN bridge/runtime.");
  }

  std::string error;
  if (!OpenDsm(&error)) return fail(kDsmUnavailableCode, error);

  // On a miss, a refreshed listing runs first; it can rebuild identities, so the lookup is
  // repeated after it.
  auto found = identities.find(requested_id);
  if (found == identities.end()) {
    TwainListRequest refresh;
    refresh.refresh = true;
    ListSources(refresh);
    found = identities.find(requested_id);
  }
  // A source renumbered by the refresh is resolved through FindSourceByStableId. The session is
  // still stored under the requested id, not the new one.
  if (found == identities.end()) {
    const auto* renumbered = FindSourceByStableId(identities, requested_id);
    if (renumbered == nullptr) return fail(kNotFoundCode, "TWAIN source not found");
    TWAIN_LOG_WARN("[twain] source id changed during DSM refresh; resolving source old={} new={}",
                   requested_id, renumbered->first);
    found = identities.find(renumbered->first);
  }

  // Checked after resolving, so an unknown source reports not-found rather than a conflict; at
  // most one session exists at a time.
  if (!sessions.empty()) {
    return fail(kSessionConflictCode, "another TWAIN source session is already opened");
  }

  // MSG_OPENDS works on a copy; the session keeps that copy as returned by the DSM, and the entry
  // in identities is left untouched.
  TW_IDENTITY identity = found->second;
  const TW_UINT16 open_rc = DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity);
  WriteTwainTrace("worker.open_source_result process_id=" + process_id + " arch=" + RuntimeArch() +
                  " source_id=" + requested_id + " open_rc=" + std::to_string(open_rc));
  if (open_rc != TWRC_SUCCESS) {
    // MSG_OPENDS is addressed to the DSM, and the source it failed to open
    // has no state to ask: the condition is the DSM's.
    const std::string condition_text = DescribeTwainStatus(nullptr);
    const std::string rc_name = TwainReturnCodeText(open_rc).name;
    TWAIN_LOG_WARN(
        "[twain] source open failed open_rc={} condition_text={} source_id={} runtime_arch={} "
        "helper_fallback_allowed={}",
        rc_name, condition_text, requested_id, RuntimeArch(), false);
    return fail(kTwainFailureCode,
                "TWAIN source_open_failed: open_rc=" + rc_name +
                    ", condition_text=" + condition_text + ", source_id=" + requested_id +
                    ", runtime_arch=" + RuntimeArch() + ", helper_fallback_allowed=false");
  }

  TwainSourceSession session;
  // The counter only grows, so session ids are not reused while the worker lives.
  session.session_id = "twain-session-" + std::to_string(next_session_number++);
  session.source_id = requested_id;
  session.identity = identity;

  // From here on the source is open in the DSM: whatever fails before the
  // session is stored closes it again, so no source stays open unowned.
  std::string failure;
  try {
    session.source = SourceInfoFromIdentity(identity);
    // An offline device closes the source again at once and stores no session; the result of that
    // close is not checked.
    if (request.verify_online && IsDeviceExplicitlyOffline(session)) {
      DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &session.identity);
      return fail(kTwainFailureCode, "TWAIN_DEVICE_OFFLINE: CAP_DEVICEONLINE=false");
    }
    result.session_id = session.session_id;
    result.source = session.source;
    sessions.emplace(session.session_id, session);  // stores all or nothing
    result.opened = true;
    return result;
  } catch (const std::exception& exception) {
    failure = exception.what();
  } catch (...) {
    failure = "unknown error";
  }
  // Reset so no session id or source info from the failed attempt reaches the reply.
  result = TwainOpenResult{};
  const TW_UINT16 close_rc =
      DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &session.identity);
  const std::string closing = close_rc == TWRC_SUCCESS
                                  ? "source closed"
                                  : "closing the source failed: " + DescribeTwainStatus(nullptr);
  TWAIN_LOG_WARN("[twain] source open failed after MSG_OPENDS source_id={} error={} {}",
                 requested_id, failure, closing);
  return fail(kTwainFailureCode,
              "TWAIN source open failed after MSG_OPENDS: " + failure + "; " + closing);
}

// Brings the source back to state 4 by ending or resetting pending transfers and then disabling
// it. end_transfers chooses MSG_ENDXFER, which keeps any remaining count, over an immediate
// MSG_RESET. Any failed step returns false and sets cleanup_state_unknown, so the next call adds a
// reset.
bool TwainWorker::CleanupTwainSession(TwainSourceSession* session, bool end_transfers,
                                      std::string* summary) {
  if (summary != nullptr) summary->clear();
  // A null session counts as cleaned with an empty summary, and a bridged one is left to the
  // helper.
  if (session == nullptr) return true;
  if (session->bridged) {
    WriteTwainTrace("worker.cleanup_skipped_bridged source=" + session->source_id +
                    " session=" + session->session_id);
    if (summary != nullptr) *summary = "bridged session cleanup delegated to helper";
    return true;
  }

  bool ok = true;
  // The flags cannot be trusted when an enable was requested but never confirmed, or when an
  // earlier cleanup failed, so a MSG_RESET is wanted in those cases.
  const bool reset_wanted =
      (session->enable_requested && !session->enabled) || session->cleanup_state_unknown;
  bool reset = false;
  if (session->transfer_pending) {
    // Without end_transfers the pending transfers are dropped at once by MSG_RESET instead of
    // ending the current one.
    if (!end_transfers) {
      reset = true;
    } else {
      TW_PENDINGXFERS pending{};
      const TW_UINT16 rc =
          DsmEntry(&session->identity, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      if (!ReportCleanupStep(*this, *session, "MSG_ENDXFER", rc, summary)) {
        ok = false;
        if (summary != nullptr) {
          *summary += "; TWAIN MSG_ENDXFER failed: " + DescribeTwainStatus(&session->identity);
        }
        reset = true;
      } else {
        // MSG_ENDXFER reports how many remain: with Count 2 the rest are dropped by MSG_RESET,
        // with Count 0 no reset follows.
        session->transfer_pending = pending.Count != 0;
        reset = session->transfer_pending;
      }
    }
  } else {
    reset = reset_wanted;
  }

  if (reset && !ResetTransfers(*this, *session, summary)) ok = false;

  // Disabling is attempted on any sign of an enable, even one only requested, or of a pending
  // transfer.
  if (session->enabled || session->enable_requested || session->transfer_pending) {
    TW_UINT16 condition = 0;
    bool disabled = DisableSource(*this, *session, summary, &condition);
    // A source that signalled a transfer nobody has taken yet is in state 6,
    // where it refuses the disable: its pending transfers are dropped first.
    if (!disabled && session->enabled && condition == TWCC_SEQERROR) {
      // The reset's own result is not checked; only the second disable decides ok.
      ResetTransfers(*this, *session, summary);
      disabled = DisableSource(*this, *session, summary, &condition);
    }
    if (!disabled) ok = false;
  }

  const std::string state_after = ok ? "4" : "unknown";
  // A failed cleanup marks the state unknown, which makes reset_wanted true on the next call.
  session->cleanup_state_unknown = !ok;
  WriteTwainTrace("worker.cleanup_state source=" + session->source_id +
                  " session=" + session->session_id + " state_after=" + state_after);
  TWAIN_LOG_INFO("[twain] cleanup state source={} session={} state_after={}", session->source_id,
                 session->session_id, state_after);
  AppendSummary(summary, "state_after=" + state_after);
  return ok;
}

// An unknown session counts as closed, with was_opened false, so a repeated close succeeds.
// Otherwise finished bridge scans are settled, a running scan refuses the close, bridged sessions
// are delegated, and a local one is cleaned, closed and erased.
TwainCloseResult TwainWorker::CloseSource(const std::string& session_id) {
  TwainCloseResult result;
  const auto found = sessions.find(session_id);
  if (found == sessions.end()) {
    result.closed = true;
    return result;
  }
  TwainSourceSession& session = found->second;
  result.was_opened = true;
  // A bridged scan whose child is gone ends here, whether or not a status
  // poll has noticed yet, and holds the close no longer.
  SettleRunningBridgeScans(session_id);
  if (IsSessionScanning(session_id)) {
    result.code = kSessionConflictCode;
    result.message = "TWAIN source is scanning; cancel the scan before closing source";
    return result;
  }
  if (session.bridged) return CloseBridgeSession(session, CurrentTwainTimeouts().helper_call);

  // The cleanup result is ignored; only whether the source is still enabled decides whether
  // MSG_CLOSEDS is sent.
  CleanupTwainSession(&session, false, nullptr);
  if (session.enabled) {
    result.code = kTwainFailureCode;
    result.message = "TWAIN source cannot return to State 4 before close";
    return result;
  }
  // On failure the session stays in the table, so the close can be tried again.
  if (DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &session.identity) != TWRC_SUCCESS) {
    result.code = kTwainFailureCode;
    result.message = "TWAIN close source failed: " + DescribeTwainStatus(&session.identity);
    return result;
  }
  sessions.erase(found);
  // Every change signature is dropped, not only the ones tied to this session.
  change_signatures.clear();
  result.closed = true;
  return result;
}

bool TwainWorker::IsSessionScanning(const std::string& session_id) const {
  // The session is busy if the one active local task belongs to it or any bridge scan on it still
  // runs.
  if (!active_task_id.empty()) {
    const auto task = tasks.find(active_task_id);
    if (task != tasks.end() && task->second.session_id == session_id) return true;
  }
  return !RunningBridgeScans(session_id).empty();
}

void TwainWorker::CloseAllSessions() {
  // By id, from a list of the ids: closing a bridged session may remove it
  // from the table.
  std::vector<std::string> session_ids;
  for (const auto& entry : sessions) session_ids.push_back(entry.first);
  for (const std::string& session_id : session_ids) {
    const auto found = sessions.find(session_id);
    if (found == sessions.end()) continue;
    TwainSourceSession& session = found->second;
    if (session.bridged) {
      CloseBridgeSessionAtShutdown(session);
      continue;
    }
    // At shutdown, cleanup and close failures are ignored; the table is cleared afterwards
    // regardless.
    CleanupTwainSession(&session, false, nullptr);
    DsmEntry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &session.identity);
  }
  sessions.clear();
}

// code and message may be null; they are written only when the session is missing.
TwainSourceSession* TwainWorker::FindSession(const std::string& session_id, std::int32_t* code,
                                             std::string* message) {
  const auto found = sessions.find(session_id);
  if (found != sessions.end()) return &found->second;
  if (code != nullptr) *code = kNotFoundCode;
  if (message != nullptr) *message = kSessionNotFoundMessage;
  return nullptr;
}

}  // namespace editor::module::twain
