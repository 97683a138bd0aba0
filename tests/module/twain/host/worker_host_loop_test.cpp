// The worker's host loop in-process: its own host thread outside helper
// mode, the loop on the caller's thread in helper mode, the task queue, and
// stops that come early or late.
#include "module/twain/host/twain_worker.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;
using namespace std::chrono_literals;

constexpr auto kGenerous = 10s;

std::shared_ptr<TwainWorker> MakeWorker() {
  return TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
}

// The thread on which a task posted now runs, or nothing when it does not
// run in time.
std::optional<DWORD> ThreadOfNextTask(TwainWorker& worker) {
  auto ran_on = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> future = ran_on->get_future();
  worker.PostToHost([ran_on] { ran_on->set_value(GetCurrentThreadId()); });
  if (future.wait_for(kGenerous) != std::future_status::ready) return std::nullopt;
  return future.get();
}

struct ModeCase {
  std::optional<std::wstring> helper_mode;
  std::optional<std::wstring> main_thread;
  bool loop_on_caller_thread;
};

TEST(WorkerHostLoopTest, RunsOnCallerThreadOnlyInHelperModeWithMainThreadFlagExactlyOne) {
  const ModeCase cases[] = {
      {L"1", L"1", true},
      {L"1", std::nullopt, false},
      {L"1", L"", false},
      {L"1", L"true", false},
      {L"1", L"11", false},
      {std::nullopt, L"1", false},
      {L"0", L"1", false},
      {L"11", L"1", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", cases[i].helper_mode);
    ScopedEnvironmentVariable main_thread(L"VEXO_SCANMULE_MAIN_THREAD", cases[i].main_thread);
    auto worker = MakeWorker();
    EXPECT_EQ(worker->RunsHostLoopOnCallerThread(), cases[i].loop_on_caller_thread)
        << "case " << i;
    if (!cases[i].loop_on_caller_thread) {
      const std::optional<DWORD> host = ThreadOfNextTask(*worker);
      EXPECT_TRUE(host.has_value() && *host != GetCurrentThreadId()) << "case " << i;
    }
    worker->Stop();
  }
}

TEST(WorkerHostLoopTest, EmbeddedWorkerRunsTasksOnItsOwnHostThread) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  auto worker = MakeWorker();

  worker->RunHostLoopOnCallerThread();  // returns at once: the worker has its own thread

  const std::optional<DWORD> host = ThreadOfNextTask(*worker);
  ASSERT_TRUE(host.has_value());
  EXPECT_NE(*host, GetCurrentThreadId());
  EXPECT_EQ(ThreadOfNextTask(*worker), host);  // one host thread for every task
  worker->Stop();
}

TEST(WorkerHostLoopTest, TaskPostedAfterStopIsDroppedAndReleased) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  auto worker = MakeWorker();
  worker->Stop();

  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  worker->PostToHost([held, &ran] { ran = true; });
  EXPECT_EQ(held.use_count(), 1);  // nothing kept the task

  worker->Start();  // a new host thread does not find it either
  ASSERT_TRUE(ThreadOfNextTask(*worker).has_value());
  EXPECT_FALSE(ran);
  worker->Stop();
}

TEST(WorkerHostLoopTest, EmbeddedWorkerRestartsWithNewThreadsAfterStop) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  auto worker = MakeWorker();
  ASSERT_TRUE(ThreadOfNextTask(*worker).has_value());
  worker->Stop();
  worker->Start();
  EXPECT_TRUE(ThreadOfNextTask(*worker).has_value());
  worker->Stop();
}

TEST(WorkerHostLoopTest, TaskQueuedDuringDrainRunsInTheSameDrainAfterItsParent) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  auto worker = MakeWorker();
  std::vector<std::string> order;
  std::promise<void> done;
  // On the host thread: queue a parent that queues a child, then drain by
  // hand. Both must have run when that one drain returns.
  worker->PostToHost([&] {
    worker->PostToHost([&] {
      order.push_back("parent");
      worker->PostToHost([&] { order.push_back("child"); });
    });
    worker->DrainHostTasks();
    order.push_back("drain returned");
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"parent", "child", "drain returned"}));
  worker->Stop();
}

// The owner lets the worker go without stopping it while results (a poll's,
// say) are still queued: its last reference then goes on the host thread,
// which cannot join itself. The worker ends on another thread instead, and
// the process goes on.
TEST(WorkerHostLoopTest, AWorkerReleasedWhileTasksAreQueuedEndsOffItsOwnThreads) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  const auto store = std::make_shared<TwainTaskSnapshotStore>();
  auto worker = TwainWorker::Create(store);
  std::promise<void> running;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  worker->PostToHost([&running, released] {
    running.set_value();
    released.wait();
  });
  ASSERT_EQ(running.get_future().wait_for(kGenerous), std::future_status::ready);
  worker->PostToHost([] {});  // the queued result
  worker.reset();             // only the queued tasks hold it now
  release.set_value();

  // The worker lets its store go once it has been destroyed.
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (store.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(store.use_count(), 1);
}

class HelperModeHostLoopTest : public ::testing::Test {
 protected:
  ScopedEnvironmentVariable mode_{L"VEXO_SCANMULE_MODE", L"1"};
  ScopedEnvironmentVariable main_thread_{L"VEXO_SCANMULE_MAIN_THREAD", L"1"};
};

TEST_F(HelperModeHostLoopTest, LoopRunsOnCallerThreadAndRunsTasksQueuedBeforeItsWindow) {
  auto worker = MakeWorker();
  std::vector<DWORD> ran_on;
  worker->PostToHost([&] { ran_on.push_back(GetCurrentThreadId()); });
  worker->PostToHost([&] {
    ran_on.push_back(GetCurrentThreadId());
    // The last task asks for the stop from another thread, as the pipe
    // thread does when the pipe ends.
    std::thread([worker] { worker->Stop(); }).detach();
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(ran_on.empty());  // no thread of its own ran them

  worker->RunHostLoopOnCallerThread();

  EXPECT_EQ(ran_on, (std::vector<DWORD>{GetCurrentThreadId(), GetCurrentThreadId()}));
}

TEST_F(HelperModeHostLoopTest, StopBeforeLoopStartsStillEndsLoopAfterQueuedTasks) {
  auto worker = MakeWorker();
  bool ran = false;
  worker->PostToHost([&] { ran = true; });
  worker->Stop();

  const auto start = std::chrono::steady_clock::now();
  worker->RunHostLoopOnCallerThread();

  EXPECT_TRUE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerous);
}

TEST_F(HelperModeHostLoopTest, StopFromAnotherThreadWhileLoopWaitsEndsIt) {
  auto worker = MakeWorker();
  std::thread stopper([worker] {
    std::this_thread::sleep_for(300ms);
    worker->Stop();
  });
  worker->RunHostLoopOnCallerThread();
  stopper.join();
  // A second run on the same thread is not ended by anything left over.
  worker->Start();
  bool ran = false;
  worker->PostToHost([&] {
    ran = true;
    std::thread([worker] { worker->Stop(); }).detach();
  });
  worker->RunHostLoopOnCallerThread();
  EXPECT_TRUE(ran);
}

TEST(WorkerDsmGateTest, WithoutDsmEveryCallFailsAndStatusSaysSo) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  auto worker = MakeWorker();
  EXPECT_EQ(worker->DsmEntry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(worker->DescribeTwainStatus(nullptr), "DSM not loaded");
  worker->Stop();
}

}  // namespace
}  // namespace editor::module::twain
