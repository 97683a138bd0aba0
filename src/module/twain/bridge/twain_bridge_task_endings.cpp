// What follows the end of a bridged task: the application window that
// parented the child's vendor UI is re-enabled, and the child's session is
// restarted (the source closed it), recycled (devices that need a fresh
// helper after each task) or forgotten after the child was reset. A task
// that fails keeps every page the child recorded for it and finished.
#include <windows.h>

#include <cstdint>
#include <string>

#include "module/twain/bridge/bridge_scan_support.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_quirks.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// The child's source ended the scan itself before any page.
bool ClosedBySource(const TwainScanTaskSnapshot& task) {
  return task.status == "cancelled" && task.page_count == 0 &&
         task.message == "TWAIN scan closed by source";
}

}  // namespace

void TwainWorker::FailBridgeTask(const std::string& task_id, TwainBridgeScanTask& record,
                                 const std::string& failure, std::int32_t code, bool child_lost) {
  TwainScanTaskSnapshot task;
  const auto stored = tasks.find(task_id);
  if (stored != tasks.end()) {
    task = stored->second;
  } else {
    task.task_id = task_id;
    task.session_id = record.session_id;
  }
  // A child that still runs may still record pages: its record and task
  // folder stay until it is gone, so that no later task's record can take
  // their place.
  if (child_lost) {
    SettlePagesOfEndedChild(record, &task);
  } else {
    ListPagesLeftBehind(&task, record);
  }
  MarkTaskFailed(&task, failure);
  tasks[task_id] = task;
  PublishTaskSnapshot(task);
  if (child_lost) {
    // Whatever child the client runs now is not the task's.
    RestoreBridgeUiParent(record, "helper_rpc_failed");
    MarkBridgePollFinished(task_id);
  } else {
    EndBridgeTask(task_id, record, task, "helper_rpc_failed");
  }
  PublishScanChange(task, code);
}

void TwainWorker::EndBridgeTask(const std::string& task_id, TwainBridgeScanTask& record,
                                const TwainScanTaskSnapshot& task,
                                const std::string& restore_reason) {
  RestoreBridgeUiParent(record, restore_reason);
  if (ClosedBySource(task)) RestartBridgeSessionAfterSourceClose(record);
  RecycleBridgeSessionAfterTerminalTask(record, task);
  MarkBridgePollFinished(task_id);
}

void TwainWorker::RecycleBridgeSessionAfterTerminalTask(const TwainBridgeScanTask& record,
                                                        const TwainScanTaskSnapshot& task) {
  if (!IsTerminalTaskStatus(task) || record.helper_arch != "x86" || ClosedBySource(task)) return;
  const auto found = sessions.find(record.session_id);
  if (found == sessions.end() || !found->second.bridged ||
      !NeedsSessionRecycleAfterTask(found->second.source)) {
    return;
  }
  const TwainSourceInfo& source = found->second.source;
  TWAIN_LOG_INFO(
      "[twain] bridge_session_recycle compatibility_route=terminal_task_session_recycle "
      "manufacturer={} product={} arch=x86 task_status={} helper_task={}",
      source.manufacturer, source.product_name, task.status, record.helper_task_id);
  WriteTwainTrace(
      "bridge_session_recycle compatibility_route=terminal_task_session_recycle source_session=" +
      record.session_id + " manufacturer=" + source.manufacturer + " product=" +
      source.product_name + " arch=x86 task_status=" + task.status +
      " helper_task=" + record.helper_task_id);
  if (record.client) record.client->Terminate();
  InvalidateBridgeSessionAfterHelperReset(record);
}

void TwainWorker::RestartBridgeSessionAfterSourceClose(const TwainBridgeScanTask& record) {
  WriteTwainTrace("bridge_session_restart_after_source_close source_session=" +
                  record.session_id + " arch=" + record.helper_arch +
                  " helper_task=" + record.helper_task_id);
  if (record.client) record.client->Terminate();
  InvalidateBridgeSessionAfterHelperReset(record);
}

void TwainWorker::InvalidateBridgeSessionAfterHelperReset(const TwainBridgeScanTask& record) {
  const auto found = sessions.find(record.session_id);
  if (found == sessions.end() || !found->second.bridged ||
      found->second.helper_arch != record.helper_arch) {
    return;
  }
  TwainSourceSession& session = found->second;
  TWAIN_LOG_WARN(
      "[twain] invalidating bridge session after helper recovery source={} arch={} "
      "helper_session={}",
      session.source_id, record.helper_arch, session.helper_session_id);
  session.helper_session_id.clear();
}

void TwainWorker::MarkBridgePollFinished(const std::string& task_id) {
  const auto found = bridge_scans.find(task_id);
  if (found == bridge_scans.end()) return;
  found->second.finished = true;
}

void TwainWorker::RestoreBridgeUiParent(const TwainBridgeScanTask& record,
                                        const std::string& reason) {
  if (record.ui_parent == nullptr) return;
  const std::string handle = WindowHandleNumber(record.ui_parent);
  if (IsWindow(record.ui_parent) == FALSE) {
    TWAIN_LOG_WARN("[twain] bridge vendor UI parent cannot be restored session={} hwnd={}",
                   record.session_id, handle);
    return;
  }
  const bool before = IsWindowEnabled(record.ui_parent) != FALSE;
  EnableWindow(record.ui_parent, TRUE);
  const bool after = IsWindowEnabled(record.ui_parent) != FALSE;
  TWAIN_LOG_INFO(
      "[twain] bridge UI parent restored session={} hwnd={} restore_reason={} "
      "parent_enabled_before_restore={} parent_enabled_after_restore={}",
      record.session_id, handle, reason, before, after);
  WriteTwainTrace("bridge_ui_parent_restored session=" + record.session_id +
                  " restore_reason=" + reason + " parent_enabled_before_restore=" +
                  (before ? "1" : "0") + " parent_enabled_after_restore=" + (after ? "1" : "0"));
}

}  // namespace editor::module::twain
