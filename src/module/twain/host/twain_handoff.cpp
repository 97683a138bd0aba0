// The hand-off of provider operations to the host thread (the parts of
// TwainWorker::Invoke that are not templates) and the two watch bodies.
#include <string>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {

std::string detail::HandOffTimeoutMessage() {
  return "TWAIN provider operation timed out after " +
         std::to_string(CurrentTwainTimeouts().host_handoff_wait.count()) + " ms";
}

bool TwainWorker::BeginHandOff() {
  Start();
  WriteTwainTrace("worker.invoke this=" + AddressText());
  bool was_busy = false;
  return busy.compare_exchange_strong(was_busy, true);
}

void TwainWorker::QueueHandOffTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    task_queue.push_back(std::move(task));
  }
  queue_cv.notify_all();
  WakeHostThread();
}

TwainWatchResult TwainWorker::WatchSources(const std::string& connection_id) {
  if (!connection_id.empty()) watchers.insert(connection_id);
  TwainListRequest refresh;
  refresh.refresh = true;
  ListSources(refresh);  // only for its side effects: a fresh list and the snapshot events
  TwainWatchResult result;
  result.watching = true;
  result.generation = source_generation;
  return result;
}

TwainWatchResult TwainWorker::UnwatchSources(const std::string& connection_id) {
  watchers.erase(connection_id);
  TwainWatchResult result;
  result.watching = false;
  result.generation = source_generation;
  return result;
}

}  // namespace editor::module::twain
