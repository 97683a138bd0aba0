// The retry of a stalled no-UI bridged scan with the source's own UI: the
// child is ended, the session reopened in a fresh one, and the scan sent
// again with the UI shown. The public task keeps its id.
#include <chrono>
#include <string>

#include "module/twain/bridge/bridge_scan_support.h"
#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {

bool TwainWorker::BeginBridgeVendorUiFallback(const std::string& task_id,
                                              TwainBridgeScanTask& record,
                                              TwainScanResult* result) {
  if (result == nullptr || record.show_ui || !record.allow_vendor_ui_fallback) return false;
  // It runs on the host thread, mostly from a poll's result rather than a
  // request: its child calls keep to the bound of one request, so that
  // requests that queue up meanwhile are served within theirs.
  const TwainTimeouts timeouts = CurrentTwainTimeouts();
  auto deadline = std::chrono::steady_clock::now() + timeouts.host_handoff_wait -
                  timeouts.helper_handoff_reserve;
  const auto outer = CurrentOperationDeadline();
  if (outer && *outer < deadline) deadline = *outer;
  const ScopedOperationDeadline bounded(deadline);

  if (record.client) record.client->Terminate();
  RestoreBridgeUiParent(record, "before_vendor_ui_fallback_reopen");
  InvalidateBridgeSessionAfterHelperReset(record);

  const auto found = sessions.find(record.session_id);
  if (found == sessions.end()) return false;
  TwainSourceSession& session = found->second;
  std::int32_t code = 0;
  std::string message;
  if (!EnsureBridgeSession(&session, &code, &message)) {
    TWAIN_LOG_WARN(
        "[twain] bridge vendor UI fallback reopen failed task={} source={} code={} message={}",
        task_id, session.source_id, code, message);
    return false;
  }

  // What the stalled child left unfinished goes before the new child numbers
  // the task's pages afresh, and records them afresh.
  RemoveUnfinishedPages(record);
  if (!record.request.page_names_file.empty() &&
      !ClearPageNameRecord(record.request.page_names_file)) {
    TWAIN_LOG_WARN("[twain] bridge vendor UI fallback keeps no page name record task={} record={}",
                   task_id, record.request.page_names_file);
    // Its lines are settled: the record is never read again, only released.
    record.request.page_names_file.clear();
  }
  TwainScanRequest sent = record.request;
  sent.session_id = session.helper_session_id;
  sent.show_ui = true;
  SelectBridgeUiParent(session, &sent, "bridge_vendor_ui_fallback_parent=");
  const std::shared_ptr<ScanmulePipeClient> client = HelperForArch(record.helper_arch);
  const HelperReply reply = CallHelper(*client, "twain.scan", BridgeScanParams(sent),
                                       timeouts.helper_call);
  const TwainScanResult restarted = ScanResultFromReply(reply);
  if (restarted.code != 0 || !restarted.accepted || restarted.task_id.empty()) {
    TWAIN_LOG_WARN(
        "[twain] bridge vendor UI fallback start failed task={} source={} code={} message={}",
        task_id, session.source_id, restarted.code, restarted.message);
    return false;
  }

  const auto still = bridge_scans.find(task_id);
  if (still == bridge_scans.end()) return false;
  TwainBridgeScanTask& updated = still->second;
  updated.helper_task_id = restarted.task_id;
  updated.client = client;
  updated.helper_child = reply.child;
  updated.request = sent;
  updated.show_ui = true;
  updated.ui_parent = sent.ui_parent_handle;
  updated.watchdog_started_at = 0;
  updated.next_poll_due = SteadyNanoseconds();

  *result = TwainScanResult{};
  result->message = "retrying TWAIN source with vendor UI after no-UI transfer stalled";
  result->accepted = true;
  result->task_id = task_id;
  result->task = restarted.task;
  result->task.task_id = task_id;
  result->task.session_id = session.session_id;
  result->task.ui_required = true;
  result->task.phase = "ui_fallback";
  result->task.message = result->message;
  tasks[task_id] = result->task;
  PublishTaskSnapshot(result->task);
  WriteTwainTrace("bridge_vendor_ui_fallback_started public_task=" + task_id + " arch=" +
                  updated.helper_arch + " helper_task=" + updated.helper_task_id);
  PublishScanChange(result->task, 0);
  return true;
}

}  // namespace editor::module::twain
