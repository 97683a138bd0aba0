// Task changes on the worker's host thread: every update reaches the
// snapshot store, and only a new change signature publishes an event.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;

struct HostStep {
  std::int32_t code = 0;
  std::string message = "ok";
};

class ScanTaskEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    worker_->SetScanTaskEventHandler(
        [this](const TwainScanTaskEvent& event) { events_.push_back(event); });
  }
  void TearDown() override { worker_->Stop(); }

  // Runs `step` on the host thread, where task changes are made.
  template <typename F>
  void OnHost(F step) {
    TwainWorker* worker = worker_.get();
    const HostStep done = worker_->Invoke<HostStep>([worker, step] {
      step(*worker);
      return HostStep{};
    });
    ASSERT_EQ(done.code, 0) << done.message;
  }

  static TwainScanTaskSnapshot Task(const std::string& status) {
    TwainScanTaskSnapshot task;
    task.task_id = "twain-scan-1";
    task.connection_id = "conn";
    task.session_id = "twain-session-1";
    task.status = status;
    task.phase = status;
    task.message = "m";
    return task;
  }

  ScopedEnvironmentVariable mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  std::shared_ptr<TwainTaskSnapshotStore> store_ = std::make_shared<TwainTaskSnapshotStore>();
  std::shared_ptr<TwainWorker> worker_ = TwainWorker::Create(store_);
  std::vector<TwainScanTaskEvent> events_;  // written on the host thread, read after Invoke
};

TEST_F(ScanTaskEventsTest, PublishesOnlyVisibleChanges) {
  OnHost([](TwainWorker& worker) {
    TwainScanTaskSnapshot task = Task("running");
    worker.UpdateTask(task, 0);
    worker.UpdateTask(task, 0);  // identical: no event
    task.updated_at = "1700000001";
    worker.UpdateTask(task, 0);  // only the time changed: no event
    worker.UpdateTask(task, 1714);  // same fields, another code: an event
  });
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].event, "twain.scan_changed");
  EXPECT_EQ(events_[0].code, 0);
  EXPECT_EQ(events_[0].message, "m");
  EXPECT_EQ(events_[0].connection_id, "conn");
  EXPECT_EQ(events_[1].code, 1714);
  // The store holds every update, the time included.
  const TwainScanResult stored = store_->GetTask("twain-scan-1");
  EXPECT_EQ(stored.code, 0);
  EXPECT_TRUE(stored.accepted);
  EXPECT_EQ(stored.task.updated_at, "1700000001");
}

TEST_F(ScanTaskEventsTest, FailingATaskWithoutItsSessionPublishesTheFailure) {
  OnHost([](TwainWorker& worker) {
    worker.UpdateTask(Task("running"), 0);
    worker.FailScanTask("twain-scan-1", 1711, "TWAIN source session not found");
  });
  ASSERT_EQ(events_.size(), 2u);
  const TwainScanTaskEvent& failed = events_[1];
  EXPECT_EQ(failed.code, 1711);
  EXPECT_EQ(failed.task.status, "failed");
  EXPECT_EQ(failed.task.phase, "failed");
  EXPECT_EQ(failed.task.progress, 100);
  EXPECT_EQ(failed.task.message, "TWAIN source session not found");
  EXPECT_EQ(failed.task.error, "TWAIN source session not found");
  EXPECT_FALSE(failed.task.updated_at.empty());

  // A finished task is pruned from every table; the store forgets it too.
  std::int64_t pruned = 0;
  OnHost([&pruned](TwainWorker& worker) { pruned = worker.PruneFinishedTasks(); });
  EXPECT_EQ(pruned, 1);
  EXPECT_EQ(store_->GetTask("twain-scan-1").code, 1714);
}

TEST_F(ScanTaskEventsTest, CancelOfAFinishedTaskChangesNothing) {
  TwainScanResult cancelled;
  OnHost([&cancelled](TwainWorker& worker) {
    worker.UpdateTask(Task("completed"), 0);
    cancelled = worker.CancelScan("twain-scan-1");
  });
  EXPECT_EQ(cancelled.code, 0);
  EXPECT_TRUE(cancelled.accepted);
  EXPECT_EQ(cancelled.task.status, "completed");
  EXPECT_FALSE(cancelled.task.cancel_requested);
  EXPECT_EQ(events_.size(), 1u);
}

}  // namespace
}  // namespace editor::module::twain
