// WindowsPrivateTwainProvider: the one ITwainProvider. Every operation but
// the provider id, the two handlers, cancelling a pending open and reading a
// scan task is handed to the worker's host thread; scan tasks are read from
// the snapshot store on the caller's thread, so polling never waits.
#include "module/twain/twain_provider_impl.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "module/twain/host/twain_worker.h"

namespace editor::module::twain {
namespace {

// Declared ahead so FilterScanTaskEvent can hold a pointer to it; the filter's call operator is
// defined after the class, where ForgetTask is complete.
class WindowsPrivateTwainProvider;

// The scan-task handler the provider installs in the worker: it drops
// finished tasks from the provider's active set before passing the event on
// to the host's handler (which may be empty). The provider outlives the
// worker's use of it: its destructor stops the worker first.
struct FilterScanTaskEvent {
  WindowsPrivateTwainProvider* provider;
  TwainScanTaskEventHandler handler;

  // Forgets a terminal task before calling the host's handler, so a handler that calls
  // CountActiveScanTasks already sees the task gone.
  void operator()(const TwainScanTaskEvent& event) const;
};

class WindowsPrivateTwainProvider final : public ITwainProvider {
 public:
  // What the prune hand-off returns, shaped with code and message like the other results; only
  // count is read, and its default 0 is what a prune that never ran reports.
  struct TaskCountResult {
    std::int32_t code = 0;
    std::string message = "ok";
    std::int64_t count = 0;
  };

  // Members are initialised in declaration order, snapshot_store_ before worker_, so the store
  // exists when it is passed to TwainWorker::Create; reordering the fields would pass a null
  // pointer.
  WindowsPrivateTwainProvider()
      : snapshot_store_(std::make_shared<TwainTaskSnapshotStore>()),
        worker_(TwainWorker::Create(snapshot_store_)) {}

  // After Stop, the active set is cleared under the lock, and the provider's references are
  // released worker first, then the store the worker was created with.
  ~WindowsPrivateTwainProvider() override {
    worker_->Stop();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active_task_ids_.clear();
    }
    worker_.reset();
    snapshot_store_.reset();
  }

  // In this file, only RunProviderHostLoop and StopProviderWorker reach the worker this way.
  TwainWorker& Worker() { return *worker_; }

  std::string GetProviderId() override { return "vexo-private-windows-twain-provider"; }

  void SetSourceEventHandler(TwainSourceEventHandler handler) override {
    worker_->SetSourceEventHandler(std::move(handler));
  }

  // Installed even for an empty handler, so that the provider still learns
  // which of its tasks have finished.
  void SetScanTaskEventHandler(TwainScanTaskEventHandler handler) override {
    worker_->SetScanTaskEventHandler(FilterScanTaskEvent{this, std::move(handler)});
  }

  TwainStatusResult GetStatus() override {
    // Each hand-off captures a copy of the shared worker pointer rather than this, plus copies of
    // the request fields it needs, so the lambda owns everything it reads on the host thread.
    return worker_->Invoke<TwainStatusResult>([worker = worker_] { return worker->GetStatus(); });
  }

  TwainListResult ListSources(const TwainListRequest& request) override {
    return worker_->Invoke<TwainListResult>([worker = worker_, refresh = request.refresh] {
      // Only refresh crosses over; the request is rebuilt on the host thread, so every other field
      // of the caller's request takes its default.
      TwainListRequest list;
      list.refresh = refresh;
      return worker->ListSources(list);
    });
  }

  TwainWatchResult WatchSources(const TwainWatchRequest& request) override {
    return worker_->Invoke<TwainWatchResult>(
        [worker = worker_, connection_id = request.connection_id] {
          return worker->WatchSources(connection_id);
        });
  }

  TwainWatchResult UnwatchSources(const TwainWatchRequest& request) override {
    return worker_->Invoke<TwainWatchResult>(
        [worker = worker_, connection_id = request.connection_id] {
          return worker->UnwatchSources(connection_id);
        });
  }

  TwainOpenResult OpenSource(const TwainOpenRequest& request) override {
    return worker_->Invoke<TwainOpenResult>(
        [worker = worker_, request] { return worker->OpenSource(request); });
  }

  // Called directly on the caller's thread, not through Invoke, so it is not queued behind other
  // hand-offs such as the OpenSource it would cancel.
  bool CancelPendingOpen(const std::string& source_id) override {
    return worker_->CancelPendingOpen(source_id);
  }

  TwainCloseResult CloseSource(const TwainCloseRequest& request) override {
    return worker_->Invoke<TwainCloseResult>(
        [worker = worker_, session_id = request.session_id] {
          return worker->CloseSource(session_id);
        });
  }

  TwainGetCapabilitiesResult GetCapabilities(const TwainGetCapabilitiesRequest& request) override {
    return worker_->Invoke<TwainGetCapabilitiesResult>(
        [worker = worker_, session_id = request.session_id] {
          return worker->GetCapabilities(session_id);
        });
  }

  TwainSetCapabilitiesResult SetCapabilities(const TwainSetCapabilitiesRequest& request) override {
    return worker_->Invoke<TwainSetCapabilitiesResult>(
        [worker = worker_, request] { return worker->SetCapabilities(request); });
  }

  TwainProfileListResult ListProfiles(const TwainProfileRequest& request) override {
    return worker_->Invoke<TwainProfileListResult>(
        [worker = worker_, request] { return worker->ListProfiles(request); });
  }

  TwainProfileResult SaveProfile(const TwainProfileRequest& request) override {
    return worker_->Invoke<TwainProfileResult>(
        [worker = worker_, request] { return worker->SaveProfile(request); });
  }

  TwainProfileResult ApplyProfile(const TwainProfileRequest& request) override {
    return worker_->Invoke<TwainProfileResult>(
        [worker = worker_, request] { return worker->ApplyProfile(request); });
  }

  TwainProfileResult DeleteProfile(const TwainProfileRequest& request) override {
    return worker_->Invoke<TwainProfileResult>(
        [worker = worker_, request] { return worker->DeleteProfile(request); });
  }

  TwainScanResult StartScan(const TwainScanRequest& request) override {
    TwainScanResult result = worker_->Invoke<TwainScanResult>(
        [worker = worker_, request] { return worker->StartScan(request); });
    // Only an accepted scan with a non-empty id is tracked; the set keeps one entry per id however
    // often it is inserted.
    if (result.accepted && !result.task_id.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      active_task_ids_.insert(result.task_id);
    }
    return result;
  }

  TwainScanResult GetScanTask(const TwainGetScanTaskRequest& request) override {
    // No hand-off: the store answers on the caller's thread. A terminal status seen here also
    // drops the task from the active set, so polling alone ends its tracking even when no event
    // reaches the filter.
    TwainScanResult result = snapshot_store_->GetTask(request.task_id);
    if (IsTerminalTaskStatus(result.task)) ForgetTask(request.task_id);
    return result;
  }

  TwainScanResult CancelScan(const TwainCancelScanRequest& request) override {
    return worker_->Invoke<TwainScanResult>(
        [worker = worker_, task_id = request.task_id] { return worker->CancelScan(task_id); });
  }

  // Counts the tasks StartScan accepted that neither a scan-task event nor a GetScanTask poll has
  // yet shown as terminal.
  std::uint64_t CountActiveTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_task_ids_.size();
  }

  // Prunes the worker's tables on the host thread; the provider's own active set is left as it is.
  std::int64_t PruneFinishedTasks() {
    return worker_
        ->Invoke<TaskCountResult>([worker = worker_] {
          TaskCountResult result;
          result.count = worker->PruneFinishedTasks();
          return result;
        })
        .count;
  }

  // Erasing an absent id does nothing, so the event filter and GetScanTask may both forget the
  // same task.
  void ForgetTask(const std::string& task_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_task_ids_.erase(task_id);
  }

 private:

  std::shared_ptr<TwainTaskSnapshotStore> snapshot_store_;
  std::shared_ptr<TwainWorker> worker_;
  // Guards only active_task_ids_; it is taken by provider calls and by FilterScanTaskEvent through
  // ForgetTask.
  std::mutex mutex_;
  std::set<std::string> active_task_ids_;
};

void FilterScanTaskEvent::operator()(const TwainScanTaskEvent& event) const {
  if (IsTerminalTaskStatus(event.task)) provider->ForgetTask(event.task.task_id);
  if (handler) handler(event);
}

// Null for any ITwainProvider that is not this class; each free function below then does nothing
// or returns 0.
WindowsPrivateTwainProvider* AsPrivateProvider(ITwainProvider* provider) {
  return dynamic_cast<WindowsPrivateTwainProvider*>(provider);
}

}  // namespace

std::shared_ptr<ITwainProvider> CreateTwainProvider() {
  return std::make_shared<WindowsPrivateTwainProvider>();
}

void RunProviderHostLoop(ITwainProvider& provider) {
  if (auto* own = AsPrivateProvider(&provider)) own->Worker().RunHostLoopOnCallerThread();
}

void StopProviderWorker(ITwainProvider& provider) {
  if (auto* own = AsPrivateProvider(&provider)) own->Worker().Stop();
}

std::uint64_t CountActiveScanTasks(std::shared_ptr<ITwainProvider> provider) {
  auto* own = AsPrivateProvider(provider.get());
  return own != nullptr ? own->CountActiveTasks() : 0;
}

std::int64_t PruneFinishedScanTasks(std::shared_ptr<ITwainProvider> provider) {
  auto* own = AsPrivateProvider(provider.get());
  return own != nullptr ? own->PruneFinishedTasks() : 0;
}

}  // namespace editor::module::twain
