// The transfer watchdog of bridged scans: a child whose task stays in its
// transfer phase without a single page counts as stalled after a limit.
#include <string>

#include "module/twain/bridge/bridge_scan_support.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {

// A watchdog_started_at of 0 means the timer is not running. Any poll outside a page-less transfer
// resets it, so each stall is timed from the first poll that sees it. Example: with a limit of
// 30000 ms, a poll 29.9 s after the start gives 29900 and returns false; a poll at 30 s returns
// true.
bool TwainWorker::IsBridgeTransferWatchdogExpired(TwainBridgeScanTask* record,
                                                  const TwainScanTaskSnapshot& task) {
  if (record == nullptr) return false;
  if (IsTerminalTaskStatus(task) || task.phase != "transferring" || task.page_count >= 1) {
    record->watchdog_started_at = 0;
    return false;
  }
  const std::int32_t limit = BridgeTransferWatchdogTimeoutMs(*record, task);
  const std::int64_t now = SteadyNanoseconds();
  if (record->watchdog_started_at != 0) {
    return (now - record->watchdog_started_at) / 1000000 >= limit;
  }
  record->watchdog_started_at = now;
  WriteTwainTrace("bridge_transfer_watchdog_started helper_task=" + record->helper_task_id +
                  " timeout_ms=" + std::to_string(limit));
  return false;
}

std::int32_t TwainWorker::BridgeTransferWatchdogTimeoutMs(const TwainBridgeScanTask& record,
                                                          const TwainScanTaskSnapshot& task) {
  const TwainTimeouts timeouts = CurrentTwainTimeouts();
  // The longer limit applies when the UI is shown, when the task needs UI, or when the task is
  // marked for it.
  const bool long_limit =
      record.show_ui || task.ui_required || TaskNeedsLongTransferWatchdog(task.task_id);
  return static_cast<std::int32_t>(
      (long_limit ? timeouts.bridge_long_transfer_watchdog : timeouts.bridge_transfer_watchdog)
          .count());
}

}  // namespace editor::module::twain
