// The end of the host loop for the bridge: a bridged scan still running is
// cancelled in its child and its session closed there, so the child's
// source is disabled and closed before the child goes; then every child is
// let end through its own clean-up. The stop has ended the calls in flight
// but left their children running for this; no child is started here.
#include <string>
#include <vector>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {

std::vector<std::string> TwainWorker::RunningBridgeScans(const std::string& session_id) const {
  std::vector<std::string> running;
  for (const auto& [task_id, record] : bridge_scans) {
    if (record.session_id != session_id || record.finished) continue;
    const auto task = tasks.find(task_id);
    if (task != tasks.end() && !IsTerminalTaskStatus(task->second)) running.push_back(task_id);
  }
  return running;
}

void TwainWorker::CloseBridgeSessionAtShutdown(TwainSourceSession& session) {
  const auto limit = CurrentTwainTimeouts().bridge_shutdown_call;
  for (const std::string& task_id : RunningBridgeScans(session.session_id)) {
    const TwainBridgeScanTask& record = bridge_scans[task_id];
    if (record.client) {
      const HelperReply reply = CallHelperAtCleanUp(*record.client, "twain.scan_cancel",
                                                    {{"task_id", record.helper_task_id}}, limit,
                                                    record.helper_child);
      WriteTwainTrace("bridge_scan_cancelled_at_shutdown public_task=" + task_id + " arch=" +
                      record.helper_arch + " helper_task=" + record.helper_task_id +
                      " code=" + std::to_string(reply.code) + " message=" + reply.message);
      // A scan whose child is gone has nothing left to cancel, nor its
      // session anything left to close.
      if (reply.child_gone) InvalidateBridgeSessionAfterHelperReset(record);
    }
    MarkBridgePollFinished(task_id);
  }
  const TwainCloseResult closed = CloseBridgeSession(session, limit, true);
  if (!closed.closed || closed.code != 0) {
    TWAIN_LOG_WARN("[twain] bridged session close during shutdown failed code={} message={}",
                   closed.code, closed.message);
  }
}

}  // namespace editor::module::twain
