// Status polls of bridged scans: scheduled on the host timer, sent to the
// child on the poll thread, and applied to the public task back on the
// host thread. The poll thread works only on copies of the scan records.
#include <string>
#include <utility>
#include <vector>

#include "module/twain/bridge/bridge_scan_support.h"
#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kHelperNotFoundCode = 1710;
constexpr std::int32_t kCommunicationFailureCode = 1714;
const char* const kPollTimedOut = "TWAIN helper RPC twain.scan_get timed out";
const char* const kStatusTimedOut =
    "TWAIN_SOURCE_COMMUNICATION_FAILURE: helper scan status timed out";

// One "twain.scan_get" of the task in the child that accepted it, and in no
// other; a time-out is reported as a communication failure of the source.
HelperReply PollChildTask(const std::string& task_id, const TwainBridgeScanTask& record) {
  WriteTwainTrace("bridge_poll_call_begin public_task=" + task_id + " arch=" +
                  record.helper_arch + " helper_task=" + record.helper_task_id);
  HelperReply reply =
      HelperNotCalled(kHelperNotFoundCode, "TWAIN helper not found for " + record.helper_arch);
  const auto timeout = CurrentTwainTimeouts().helper_poll_call;
  if (record.client) {
    reply = CallHelper(*record.client, "twain.scan_get", {{"task_id", record.helper_task_id}},
                       timeout, nullptr, record.helper_child);
  }
  if (reply.code != 0 && reply.message.find(kPollTimedOut) != std::string::npos) {
    TWAIN_LOG_WARN(
        "[twain] bridge transfer watchdog expired source_session={} arch={} helper_task={} "
        "timeout_ms={} detail={}",
        record.session_id, record.helper_arch, record.helper_task_id, timeout.count(),
        reply.message);
    reply.code = kCommunicationFailureCode;
    reply.message = std::string(kStatusTimedOut) + " after " + std::to_string(timeout.count()) +
                    " ms; " + reply.message;
  }
  WriteTwainTrace("bridge_poll_call_end public_task=" + task_id +
                  " code=" + std::to_string(reply.code) + " message=" + reply.message);
  return reply;
}

}  // namespace

void RunBridgePollingThread(TwainWorker* worker) { worker->BridgePollingMain(); }

void TwainWorker::ScheduleBridgePolls() {
  if (bridge_scans.empty()) return;
  const std::int64_t now = SteadyNanoseconds();
  const std::int64_t interval =
      std::chrono::nanoseconds(CurrentTwainTimeouts().bridge_poll_interval).count();
  std::vector<TwainBridgePollEntry> due;
  for (auto& [task_id, record] : bridge_scans) {
    if (record.finished || record.poll_in_flight || now < record.next_poll_due) continue;
    record.poll_in_flight = true;
    record.next_poll_due = now + interval;
    due.push_back({task_id, record});
  }
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> lock(poll_mutex);
    for (TwainBridgePollEntry& entry : due) {
      WriteTwainTrace("bridge_poll_scheduled public_task=" + entry.task_id + " arch=" +
                      entry.task.helper_arch + " helper_task=" + entry.task.helper_task_id);
      poll_queue.push_back(std::move(entry));
    }
  }
  poll_cv.notify_one();
}

void TwainWorker::BridgePollingMain() {
  std::unique_lock<std::mutex> lock(poll_mutex);
  for (;;) {
    poll_cv.wait(lock, [this] { return !poll_queue.empty() || poll_stop; });
    if (poll_queue.empty()) return;  // stopped, and every queued poll served
    TwainBridgePollEntry entry = std::move(poll_queue.front());
    poll_queue.pop_front();
    lock.unlock();

    HelperReply reply = PollChildTask(entry.task_id, entry.task);
    // The reference fails only while the worker is being destroyed (its
    // destructor waits for this thread): the result has nowhere to go.
    std::shared_ptr<TwainWorker> self = weak_from_this().lock();
    if (!self) return;
    PostToHost([self, task_id = std::move(entry.task_id), reply = std::move(reply)]() {
      self->ApplyBridgePollTask(task_id, reply);
    });
    self.reset();
    lock.lock();
  }
}

void TwainWorker::ApplyBridgePollTask(const std::string& task_id, const HelperReply& reply) {
  const auto found = bridge_scans.find(task_id);
  if (found == bridge_scans.end()) return;
  TwainBridgeScanTask& record = found->second;
  record.poll_in_flight = false;
  if (record.finished) return;  // a late result
  // A public task that has ended (a cancel ended it while the poll was out)
  // or is gone is never changed again.
  const auto task = tasks.find(task_id);
  if (task == tasks.end() || IsTerminalTaskStatus(task->second)) {
    MarkBridgePollFinished(task_id);
    return;
  }
  TwainScanResult ignored;
  ApplyBridgePollResult(&ignored, task_id, record, reply);
}

bool TwainWorker::SettleRunningBridgeScans(const std::string& session_id) {
  for (const std::string& task_id : RunningBridgeScans(session_id)) {
    TwainBridgeScanTask& record = bridge_scans[task_id];
    TwainScanResult ignored;
    ApplyBridgePollResult(&ignored, task_id, record, PollChildTask(task_id, record));
  }
  return RunningBridgeScans(session_id).empty();
}

void TwainWorker::ApplyBridgePollResult(TwainScanResult* result, const std::string& task_id,
                                        TwainBridgeScanTask& record, const HelperReply& reply) {
  *result = TwainScanResult{};
  result->code = reply.code;
  result->message = reply.message;
  result->accepted = ReadJsonBool(reply.data, "accepted", false);
  result->task_id = task_id;

  if (reply.code != 0) {
    // A child that ended took its session along; one that runs in its
    // place was started for another call, which saw to its own session.
    if (reply.child_gone) InvalidateBridgeSessionAfterHelperReset(record);
    const bool lost = BridgeTaskLostItsChild(record, reply);
    // A status the child did not give in time keeps saying so.
    const bool timed_out = reply.message.find(kStatusTimedOut) != std::string::npos;
    FailBridgeTask(task_id, record,
                   lost && !timed_out ? ChildLostFailure(reply) : reply.message, reply.code,
                   lost);
    return;
  }

  TwainScanTaskSnapshot task = ReplyTask(reply);
  task.task_id = task_id;
  task.session_id = record.session_id;
  if (IsBridgeTransferWatchdogExpired(&record, task)) {
    const bool long_watchdog = TaskNeedsLongTransferWatchdog(task_id);
    // The stalled child is ended first: a page it finished meanwhile is the
    // task's, and no retry then scans over it.
    if (record.client) record.client->Terminate();
    ListPagesLeftBehind(&task, record);
    if (task.page_count < 1 && !long_watchdog && record.allow_vendor_ui_fallback &&
        !record.show_ui && BeginBridgeVendorUiFallback(task_id, record, result)) {
      return;  // the scan goes on with the vendor UI
    }
    const std::int32_t limit = BridgeTransferWatchdogTimeoutMs(record, task);
    const std::string failure =
        "TWAIN_SOURCE_COMMUNICATION_FAILURE: transfer remained in progress without pages for " +
        std::to_string(limit) + " ms";
    MarkTaskFailed(&task, failure);
    WriteTwainTrace("bridge_transfer_watchdog_expired public_task=" + task_id + " arch=" +
                    record.helper_arch + " helper_task=" + record.helper_task_id +
                    " timeout_ms=" + std::to_string(limit) + " recovery_action=" +
                    (long_watchdog ? "fail_without_ui_reopen" : "terminate_helper"));
    // A retry that failed may have left its new child running: it goes too.
    if (record.client) record.client->Terminate();
    SettlePagesOfEndedChild(record, &task);
    RestoreBridgeUiParent(record, "transfer_watchdog");
    tasks[task_id] = task;
    PublishTaskSnapshot(task);
    MarkBridgePollFinished(task_id);
    InvalidateBridgeSessionAfterHelperReset(record);
    PublishScanChange(task, kCommunicationFailureCode);
    return;
  }

  tasks[task_id] = task;
  PublishTaskSnapshot(task);
  if (IsTerminalTaskStatus(task)) {
    // The child ended the task: it records no more pages for it.
    ReleaseBridgePageRecord(record);
    EndBridgeTask(task_id, record, task, "terminal_task");
  }
  PublishScanChange(task, reply.code);
}

}  // namespace editor::module::twain
