// The hand-off of provider operations to the worker's host thread: one
// operation at a time, the bounded wait, and exceptions turned into answers.
#include "module/twain/host/twain_worker.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "module/twain/twain_timeouts.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::ScopedTwainTimeouts;
using namespace std::chrono_literals;

// Expected answer text once ScopedTwainTimeouts shortens the hand-off wait to 200 ms. The default
// test further down expects the same text with 30000, so the number in the message follows the
// configured wait.
constexpr const char* kTimedOutAfter200 = "TWAIN provider operation timed out after 200 ms";

// Builds a result that differs from a default one only in its reason, so a test can tell which
// closure produced an answer. Its code is left at the default, which the tests expect to read 0.
TwainStatusResult Ok(const char* reason) {
  TwainStatusResult result;
  result.reason = reason;
  return result;
}

// Each test gets a worker made through the shared-pointer factory with the helper-mode variable
// cleared, so the worker runs its own host thread. TearDown stops it so no host thread outlives
// the test.
class HandOffTest : public ::testing::Test {
 protected:
  void TearDown() override { worker_->Stop(); }

  // An operation that blocks the host thread until `release` is fulfilled.
  std::function<TwainStatusResult()> Blocking(std::shared_future<void> release) {
    // The shared_future is captured by value, so the closure stays valid after the caller's frame
    // is gone. That happens when the hand-off wait expires while the operation is still blocked.
    return [release] {
      release.wait();
      return Ok("slow");
    };
  }

  // Declared before worker_, so the variable is cleared before the worker is created and restored
  // only after worker_ has been destroyed.
  ScopedEnvironmentVariable mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  std::shared_ptr<TwainWorker> worker_ =
      TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
};

TEST_F(HandOffTest, RunsTheOperationOnTheHostThreadAndReturnsItsResult) {
  DWORD ran_on = 0;
  const TwainStatusResult result = worker_->Invoke<TwainStatusResult>([&] {
    ran_on = GetCurrentThreadId();
    return Ok("done");
  });
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.reason, "done");
  EXPECT_NE(ran_on, 0u);
  // Proves the operation did not run on the thread that called Invoke.
  EXPECT_NE(ran_on, GetCurrentThreadId());
}

TEST_F(HandOffTest, SecondOperationInFlightIsAnsweredBusyWithoutRunning) {
  std::promise<void> running;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return worker_->Invoke<TwainStatusResult>([&] {
      running.set_value();
      released.wait();
      return Ok("slow");
    });
  });
  // Waits until the first operation is really executing on the host thread, so the second Invoke
  // is sure to find the worker occupied rather than racing the first.
  ASSERT_EQ(running.get_future().wait_for(10s), std::future_status::ready);

  auto witness = std::make_shared<int>(0);
  const TwainStatusResult second =
      worker_->Invoke<TwainStatusResult>([witness] { return Ok("second ran"); });
  EXPECT_EQ(second.code, 1902);
  EXPECT_EQ(second.message, "TWAIN provider is still executing a previous operation");
  // A use count of 1 means the worker kept no copy of the refused closure.
  EXPECT_EQ(witness.use_count(), 1);  // the refused closure was released

  release.set_value();
  EXPECT_EQ(first.get().reason, "slow");
  EXPECT_EQ(worker_->Invoke<TwainStatusResult>([] { return Ok("next"); }).reason, "next");
}

TEST_F(HandOffTest, WaitThatExpiresAnswersTimeoutAndStaysBusyUntilTheTaskEnds) {
  ScopedTwainTimeouts shortened([](TwainTimeouts* t) { t->host_handoff_wait = 200ms; });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  // With a 200 ms wait, Invoke gives up while the operation still blocks on `released`. The answer
  // has an empty reason because the operation's own result never arrived.
  const TwainStatusResult late = worker_->Invoke<TwainStatusResult>(Blocking(released));
  EXPECT_EQ(late.code, 1902);
  EXPECT_EQ(late.message, kTimedOutAfter200);
  EXPECT_EQ(late.reason, "");

  // The abandoned operation still occupies the host thread, so a new one is refused at once rather
  // than queued behind it.
  EXPECT_EQ(worker_->Invoke<TwainStatusResult>([] { return Ok("x"); }).message,
            "TWAIN provider is still executing a previous operation");

  release.set_value();
  TwainStatusResult after;
  // The busy state clears only when the abandoned operation returns on the host thread, some time
  // after release. The loop polls up to 500 times at 10 ms, about 5 seconds, until an answer is
  // not busy.
  for (int attempt = 0; attempt < 500; ++attempt) {
    after = worker_->Invoke<TwainStatusResult>([] { return Ok("after"); });
    if (after.code != TwainWorker::kBusyCode) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.reason, "after");
}

TEST_F(HandOffTest, ThrowingOperationsAnswer1714AndFreeTheWorker) {
  const TwainStatusResult standard =
      worker_->Invoke<TwainStatusResult>([]() -> TwainStatusResult {
        throw std::runtime_error("scanner exploded");
      });
  EXPECT_EQ(standard.code, 1714);
  EXPECT_EQ(standard.message, "scanner exploded");
  // The failure answer reports not available and an empty platform list, whatever the closure
  // would have returned.
  EXPECT_FALSE(standard.available);
  EXPECT_TRUE(standard.supported_platforms.empty());

  const TwainStatusResult other =
      worker_->Invoke<TwainStatusResult>([]() -> TwainStatusResult { throw 42; });
  EXPECT_EQ(other.code, 1714);
  EXPECT_EQ(other.message, "TWAIN worker task failed");

  // The exception did not leave the worker marked as running an operation.
  EXPECT_EQ(worker_->Invoke<TwainStatusResult>([] { return Ok("next"); }).code, 0);
}

// A race detector: were the flag cleared only after the result is handed
// over, some of these back-to-back operations would be refused.
TEST_F(HandOffTest, NextOperationSentRightAfterAResultIsNeverAnsweredBusy) {
  // Two thousand back-to-back round trips give any late clearing of the in-flight flag many
  // chances to show up as a busy answer.
  for (int i = 0; i < 2000; ++i) {
    const TwainStatusResult result = worker_->Invoke<TwainStatusResult>([] { return Ok("ok"); });
    ASSERT_EQ(result.code, 0) << "operation " << i << ": " << result.message;
  }
}

TEST(HandOffQueueingTest, FailureToQueueLeavesTheWorkerFree) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  // Not owned by a shared pointer, so the task cannot hold the worker.
  TwainWorker unowned(std::make_shared<TwainTaskSnapshotStore>());
  // Without a shared_ptr owner, queueing throws bad_weak_ptr. The identical second call must throw
  // the same way instead of being answered busy, which shows the failed first attempt left nothing
  // marked in flight.
  EXPECT_THROW(unowned.Invoke<TwainStatusResult>([] { return Ok("x"); }), std::bad_weak_ptr);
  EXPECT_THROW(unowned.Invoke<TwainStatusResult>([] { return Ok("x"); }), std::bad_weak_ptr);
}

TEST(HandOffSettingsTest, DefaultWaitIsThirtySeconds) {
  // Checks both the struct default and the setting currently in force; these would differ if a
  // ScopedTwainTimeouts from another test had not been undone.
  EXPECT_EQ(TwainTimeouts{}.host_handoff_wait, 30000ms);
  EXPECT_EQ(CurrentTwainTimeouts().host_handoff_wait, 30000ms);
  EXPECT_EQ(detail::HandOffTimeoutMessage(), "TWAIN provider operation timed out after 30000 ms");
}

}  // namespace
}  // namespace editor::module::twain
