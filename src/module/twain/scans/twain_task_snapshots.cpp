// The task snapshot store that "twain.scan_get" reads without the hand-off,
// and the pruning of finished tasks.
#include "module/twain/host/twain_worker.h"

namespace editor::module::twain {

void TwainTaskSnapshotStore::Put(const TwainScanTaskSnapshot& snapshot) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_[snapshot.task_id] = snapshot;
}

TwainScanResult TwainTaskSnapshotStore::GetTask(const std::string& task_id) const {
  TwainScanResult result;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  if (found == tasks_.end()) {
    result.code = 1714;
    result.message = "TWAIN scan task not found";
    return result;
  }
  result.accepted = true;
  result.task_id = task_id;
  result.task = found->second;
  return result;
}

void TwainTaskSnapshotStore::Erase(const std::string& task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.erase(task_id);
}

bool IsTerminalTaskStatus(const TwainScanTaskSnapshot& snapshot) {
  return snapshot.status == "completed" || snapshot.status == "failed" ||
         snapshot.status == "cancelled";
}

std::int64_t TwainWorker::PruneFinishedTasks() {
  std::int64_t removed = 0;
  for (auto task = tasks.begin(); task != tasks.end();) {
    if (!IsTerminalTaskStatus(task->second)) {
      ++task;
      continue;
    }
    // A bridged task's record stays while it keeps a page-name record for a
    // child that may still run; it goes once that child is gone.
    const auto bridged = bridge_scans.find(task->first);
    if (bridged != bridge_scans.end() && bridged->second.page_name_record.empty()) {
      bridge_scans.erase(bridged);
    }
    change_signatures.erase(task->first);
    snapshot_store->Erase(task->first);
    task = tasks.erase(task);
    ++removed;
  }
  return removed;
}

}  // namespace editor::module::twain
