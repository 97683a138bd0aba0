// The messages an enabled source sends during a scan (transfer ready, close
// request, close confirmed) and the ends of a scan that the transfers use.
#include <cstdint>
#include <string>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {

void TwainWorker::HandleTwainEvent(TwainSourceSession& session, TW_UINT16 twain_message) {
  std::string task_id;
  for (const auto& entry : active_scans) {
    if (entry.second.request.session_id == session.session_id) {
      task_id = entry.first;
      break;
    }
  }
  if (task_id.empty()) return;  // a message for a session with no scan
  // Queued operations run inside this event; look the session up again
  // after them rather than trusting the reference.
  const std::string session_id = session.session_id;
  const auto current_session = [this, &session_id]() {
    return FindSession(session_id, nullptr, nullptr);
  };

  if (tasks[task_id].cancel_requested) {
    CancelActiveScan(&session, task_id);
    DrainHostTasks();
    return;
  }

  if (twain_message == MSG_XFERREADY) {
    TwainActiveScan& scan = active_scans[task_id];
    std::string current;
    const bool read = ReadTransferMechanism(&session, &current);
    if (read) scan.request.transfer_mechanism = current;
    const std::string& mechanism = scan.request.transfer_mechanism;
    TWAIN_LOG_INFO(
        "[twain] transfer-ready source transfer mechanism source={} task={} requested={} "
        "source_current={} source_current_read={} resolved={}",
        session.source_id, task_id, mechanism, current, read, mechanism);
    WriteTwainTrace("worker.transfer_mechanism source=" + session.source_id + " task=" + task_id +
                    " requested=" + mechanism +
                    " source_current=" + (read ? current : "unavailable") +
                    " source_current_read=" + (read ? "1" : "0") + " resolved=" + mechanism);
    TwainScanTaskSnapshot task = tasks[task_id];
    task.transfer_mechanism = mechanism;
    UpdateTask(task, 0);

    // The transfer drains the host queue between images, and a cancel run
    // there erases the active record: hand it a copy of the record.
    TwainActiveScan working = scan;
    const bool over = TransferReady(session, working, task_id);
    if (over || IsTerminalTaskStatus(tasks[task_id])) {
      FinishActiveScan(current_session(), task_id);
      DrainHostTasks();
    }
    return;
  }

  if (twain_message == MSG_CLOSEDSREQ || twain_message == MSG_CLOSEDSOK) {
    TwainScanTaskSnapshot task = tasks[task_id];
    if (!IsTerminalTaskStatus(task)) {
      const bool no_page = task.output_paths.empty();
      task.status = no_page ? "cancelled" : "completed";
      task.phase = task.status;
      task.message = no_page ? "TWAIN scan closed by source" : "TWAIN scan completed";
      task.progress = 100;
      UpdateTask(task, 0);
    }
    FinishActiveScan(&session, task_id);
    DrainHostTasks();
  }
  // Every other message (a device event, for instance) is not for the scan.
}

void TwainWorker::FinishActiveScan(TwainSourceSession* session, const std::string& task_id) {
  // A scan already finished (by a cancel run between its images, say) has
  // nothing left to clean up, and the session may by now serve the next
  // scan, whose source must stay enabled.
  const auto active = active_scans.find(task_id);
  if (active == active_scans.end()) {
    if (active_task_id == task_id) active_task_id.clear();
    return;
  }
  std::string detail;
  if (!CleanupTwainSession(session, true, &detail)) {
    TWAIN_LOG_WARN("[twain] active scan cleanup source={} task={} detail={}",
                   session != nullptr ? session->source_id : std::string(), task_id, detail);
  }
  RestoreVendorUiZOrder(&active->second);
  active_scans.erase(active);
  if (active_task_id == task_id) active_task_id.clear();
}

bool TwainWorker::FinishTransferTask(const std::string& task_id, bool page_transferred,
                                     const std::string& detail) {
  const auto found = tasks.find(task_id);
  if (found == tasks.end() || IsTerminalTaskStatus(found->second)) return true;
  TwainScanTaskSnapshot task = found->second;
  const auto session = sessions.find(task.session_id);
  if (session != sessions.end()) {
    std::string cleanup;
    CleanupTwainSession(&session->second, true, &cleanup);
    if (!cleanup.empty()) TWAIN_LOG_WARN("[twain] transfer cleanup task={} detail={}", task_id, cleanup);
  }
  task.status = page_transferred ? "completed" : "cancelled";
  task.phase = task.status;
  task.message = page_transferred ? "TWAIN scan completed" : "TWAIN scan cancelled by source";
  if (!detail.empty()) task.message += "; " + detail;
  task.progress = 100;
  task.updated_at = UnixSecondsNow();
  UpdateTask(task, 0);
  return true;
}

bool TwainWorker::FailTransfer(TwainSourceSession* session, const std::string& task_id,
                               std::int32_t code, const std::string& text) {
  std::string failure = text;
  std::string detail;
  if (!CleanupTwainSession(session, true, &detail) && !detail.empty()) failure += "; " + detail;
  FailScanTask(task_id, code, failure);
  return true;
}

bool TwainWorker::FailNativeTransfer(TwainSourceSession* session, const TwainScanRequest& request,
                                     const std::string& task_id, std::int32_t code,
                                     const std::string& text) {
  std::string failure = text;
  std::string detail;
  if (!CleanupTwainSession(session, true, &detail) && !detail.empty()) failure += "; " + detail;
  std::string adapted;
  TryAdaptDirectNativeTransferToLowVaHelper(session, request, task_id, &adapted);
  if (!adapted.empty()) failure += "; " + adapted;
  FailScanTask(task_id, code, failure);
  return true;
}

}  // namespace editor::module::twain
