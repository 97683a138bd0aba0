// The provider in-process: the operations served without the hand-off, the
// chain to the worker and back, and the free functions.
#include "module/twain/twain_provider_impl.h"

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;

// A provider of another kind, as an embedding host might bring its own.
class ForeignProvider final : public ITwainProvider {
 public:
  // Every method returns a default value. Only the type matters: it lets the free functions be
  // checked against a provider not made by CreateTwainProvider.
  std::string GetProviderId() override { return "foreign"; }
  TwainStatusResult GetStatus() override { return {}; }
  TwainListResult ListSources(const TwainListRequest&) override { return {}; }
  TwainWatchResult WatchSources(const TwainWatchRequest&) override { return {}; }
  TwainWatchResult UnwatchSources(const TwainWatchRequest&) override { return {}; }
  TwainOpenResult OpenSource(const TwainOpenRequest&) override { return {}; }
  TwainCloseResult CloseSource(const TwainCloseRequest&) override { return {}; }
  TwainGetCapabilitiesResult GetCapabilities(const TwainGetCapabilitiesRequest&) override {
    return {};
  }
  TwainSetCapabilitiesResult SetCapabilities(const TwainSetCapabilitiesRequest&) override {
    return {};
  }
  TwainProfileListResult ListProfiles(const TwainProfileRequest&) override { return {}; }
  TwainProfileResult SaveProfile(const TwainProfileRequest&) override { return {}; }
  TwainProfileResult ApplyProfile(const TwainProfileRequest&) override { return {}; }
  TwainProfileResult DeleteProfile(const TwainProfileRequest&) override { return {}; }
  TwainScanResult StartScan(const TwainScanRequest&) override { return {}; }
  TwainScanResult GetScanTask(const TwainGetScanTaskRequest&) override { return {}; }
  TwainScanResult CancelScan(const TwainCancelScanRequest&) override { return {}; }
};

class EmbeddedProviderTest : public ::testing::Test {
 protected:
  // Declared before provider_, so the variable is cleared before the provider is created, and its
  // worker runs on its own host thread.
  ScopedEnvironmentVariable mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  std::shared_ptr<ITwainProvider> provider_ = CreateTwainProvider();
};

TEST_F(EmbeddedProviderTest, ProviderIdIsFixed) {
  EXPECT_EQ(provider_->GetProviderId(), "vexo-private-windows-twain-provider");
  // The length check pins the exact id string, so a longer or shorter id fails even if it starts
  // the same way.
  EXPECT_EQ(provider_->GetProviderId().size(), 35u);
}

TEST_F(EmbeddedProviderTest, StatusWithoutDsmBesideTheProgramNamesTheMissingManifest) {
  const TwainStatusResult status = provider_->GetStatus();
  // No DSM manifest is present beside the test executable, so status reports code 1710 and a DSM
  // that is not loaded.
  EXPECT_EQ(status.code, 1710);
  EXPECT_FALSE(status.available);
  EXPECT_FALSE(status.dsm_loaded);
  EXPECT_EQ(status.platform, "windows");
  EXPECT_EQ(status.supported_platforms, std::vector<std::string>{"windows"});
  // rfind from position 0 matches only at the start, so this checks the prefix and allows any
  // detail after it.
  EXPECT_EQ(status.message.rfind("DSM manifest missing or invalid: ", 0), 0u) << status.message;
  EXPECT_EQ(status.reason, status.message);
}

TEST_F(EmbeddedProviderTest, UnknownScanTaskIsReadWithoutTheHandOff) {
  TwainGetScanTaskRequest request;
  request.task_id = "twain-scan-7";
  const TwainScanResult result = provider_->GetScanTask(request);
  // The unknown task is answered directly. It is not accepted, it has an empty task id, and the
  // task record keeps its initial status.
  EXPECT_EQ(result.code, 1714);
  EXPECT_EQ(result.message, "TWAIN scan task not found");
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.task_id, "");
  EXPECT_EQ(result.task.status, "queued");
}

TEST_F(EmbeddedProviderTest, WatchAnswersWatchingEvenWhenTheListingFails) {
  TwainWatchRequest request;
  // Watching is answered ok even though no DSM is loaded and any listing would fail.
  const TwainWatchResult watch = provider_->WatchSources(request);
  EXPECT_EQ(watch.code, 0);
  EXPECT_EQ(watch.message, "ok");
  EXPECT_TRUE(watch.watching);
  request.connection_id = "never-watched";
  // Unwatching a connection that never watched still answers ok and leaves the generation where
  // the watch left it.
  const TwainWatchResult unwatch = provider_->UnwatchSources(request);
  EXPECT_EQ(unwatch.code, 0);
  EXPECT_FALSE(unwatch.watching);
  EXPECT_EQ(unwatch.generation, watch.generation);
}

TEST_F(EmbeddedProviderTest, CountsStartAtZero) {
  // A fresh provider has no tasks, pruning removes none, and cancelling a pending open with an
  // empty id reports nothing cancelled.
  EXPECT_EQ(CountActiveScanTasks(provider_), 0u);
  EXPECT_EQ(PruneFinishedScanTasks(provider_), 0);
  EXPECT_FALSE(provider_->CancelPendingOpen(""));
}

TEST(ForeignProviderTest, FreeFunctionsLeaveOtherProvidersAlone) {
  auto foreign = std::make_shared<ForeignProvider>();
  // On a provider of another type, these calls return at once and report zero, so the host-loop
  // call does not block the test.
  RunProviderHostLoop(*foreign);
  StopProviderWorker(*foreign);
  EXPECT_EQ(CountActiveScanTasks(foreign), 0u);
  EXPECT_EQ(PruneFinishedScanTasks(foreign), 0);
}

// In helper mode the loop runs on this thread, and the status call made from the other thread can
// be answered only while the loop is running. The other thread then stops the worker, which ends
// the loop so the join can complete.
TEST(HelperProviderTest, HostLoopOnCallerThreadServesAnotherThreadUntilStopped) {
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", L"1");
  ScopedEnvironmentVariable main_thread(L"VEXO_SCANMULE_MAIN_THREAD", L"1");
  std::shared_ptr<ITwainProvider> provider = CreateTwainProvider();
  TwainStatusResult status;
  std::thread pipe_thread([&] {
    status = provider->GetStatus();
    StopProviderWorker(*provider);
  });
  RunProviderHostLoop(*provider);
  pipe_thread.join();
  // The helper-mode answer matches the embedded one, since no DSM is present here either.
  EXPECT_EQ(status.code, 1710);
  EXPECT_EQ(status.platform, "windows");
}

}  // namespace
}  // namespace editor::module::twain
