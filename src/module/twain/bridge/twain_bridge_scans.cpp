// Starting and cancelling a scan that runs in a child helper. The child's
// task is mirrored by a public task of this worker ("twain-bridge-scan-N"),
// which the status polls keep up to date.
#include <string>

#include "module/twain/bridge/bridge_scan_support.h"
#include "module/twain/bridge/bridge_session_calls.h"
#include "module/twain/bridge/helper_call.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/transfers/twain_page_name_record.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_result_codes.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {

void TwainWorker::StartBridgeScan(TwainScanResult* result, TwainSourceSession& session,
                                  const TwainScanRequest& request) {
  *result = TwainScanResult{};
  // One scan of a session at a time, as for a direct session; a scan whose
  // child is gone ends here and is no obstacle.
  if (!SettleRunningBridgeScans(session.session_id)) {
    result->code = kSessionConflictCode;
    result->message = "TWAIN source is scanning";
    return;
  }
  // The number is taken only when the child accepts the scan.
  const std::string task_id = "twain-bridge-scan-" + std::to_string(next_scan_number);

  TwainScanRequest sent = request;
  // Every child numbers its tasks from the start and shares the work
  // folder: the pages of a request that names no folder go to a folder of
  // the public task's own, also when the scan is sent again to a new child.
  // (The child gives pages of other output types a folder of its own.)
  // The task's folder also keeps the record of the page files the child
  // makes, so that a failed task lists its own pages only. The record is
  // always this helper's own, never one that the request names.
  sent.page_names_file.clear();
  const bool own_folder = sent.output_dir.empty() && IsImagesOutput(sent);
  if (IsImagesOutput(sent)) {
    const std::string pages = ClaimTwainTaskPagesDirectory(task_id);
    if (own_folder) sent.output_dir = pages;
    sent.page_names_file = CreatePageNameRecord(pages);
    if (sent.page_names_file.empty()) {
      TWAIN_LOG_WARN("[twain] bridged scan keeps no page name record task={} folder={}", task_id,
                     ParentPath(pages));
      if (!own_folder) ReleaseTwainTaskPagesDirectory(pages);
    }
  }
  if (sent.show_ui) SelectBridgeUiParent(session, &sent, "bridge_vendor_ui_parent=");
  const HelperReply reply = CallBridgeSession(*this, session, "twain.scan", BridgeScanParams(sent),
                                              CurrentTwainTimeouts().helper_call);
  *result = ScanResultFromReply(reply);
  if (!result->accepted || result->task_id.empty()) {
    ReleasePageNameRecord(sent.page_names_file);
    if (own_folder) ReleaseTwainTaskPagesDirectory(sent.output_dir);
    return;
  }
  sent.session_id = session.helper_session_id;
  ++next_scan_number;

  TwainBridgeScanTask record;
  record.helper_arch = session.helper_arch;
  record.helper_task_id = result->task_id;
  record.session_id = session.session_id;
  record.client = HelperForArch(session.helper_arch);
  record.helper_child = reply.child;
  record.request = sent;
  record.page_name_record = sent.page_names_file;
  record.next_poll_due = SteadyNanoseconds();
  record.show_ui = request.show_ui;
  record.allow_vendor_ui_fallback = request.allow_vendor_ui_fallback;
  record.ui_parent = sent.ui_parent_handle;
  bridge_scans[task_id] = record;
  WriteTwainTrace("bridge_scan_accepted public_task=" + task_id + " arch=" + record.helper_arch +
                  " helper_task=" + record.helper_task_id);

  result->task_id = task_id;
  result->task.task_id = task_id;
  result->task.session_id = session.session_id;
  tasks[task_id] = result->task;
  PublishTaskSnapshot(result->task);
  PublishScanChange(result->task, 0);
}

void TwainWorker::CancelBridgeScan(TwainScanResult* result, const std::string& task_id,
                                   TwainBridgeScanTask& record) {
  // Only the child that runs the task hears of its cancel: a child started
  // since numbers its own tasks alike.
  HelperReply reply =
      HelperNotCalled(kDsmUnavailableCode, "TWAIN helper not found for " + record.helper_arch);
  if (record.client) {
    reply = CallHelper(*record.client, "twain.scan_cancel", {{"task_id", record.helper_task_id}},
                       CurrentTwainTimeouts().helper_call, nullptr, record.helper_child);
  }
  *result = ScanResultFromReply(reply);
  result->task_id = task_id;
  if (reply.child_gone) InvalidateBridgeSessionAfterHelperReset(record);
  if (reply.code != 0 && BridgeTaskLostItsChild(record, reply)) {
    // The scan ended with its child: the cancel finds it ended.
    FailBridgeTask(task_id, record, ChildLostFailure(reply), reply.code, true);
    *result = TwainScanResult{};
    result->accepted = true;
    result->task_id = task_id;
    result->task = tasks[task_id];
    return;
  }
  if (reply.code != 0) {
    // The child could not say what became of its task: the public task keeps
    // what it had, and the polls go on telling.
    const auto stored = tasks.find(task_id);
    result->task = stored != tasks.end() ? stored->second : TwainScanTaskSnapshot{};
    return;
  }
  TwainScanTaskSnapshot& task = result->task;
  task.task_id = task_id;
  task.session_id = record.session_id;
  tasks[task_id] = task;
  PublishTaskSnapshot(task);
  if (IsTerminalTaskStatus(task)) {
    ReleaseBridgePageRecord(record);  // the child ended the task
    EndBridgeTask(task_id, record, task, "cancel_terminal");
  }
  PublishScanChange(task, result->code);
}

}  // namespace editor::module::twain
