// Every child helper call made for one provider operation ends, with the
// bridge's own answer naming the child, before the hand-off of that
// operation gives up, and the next operation is accepted: with the shipped
// limits for a listing whose x86 helper hangs, and with a shortened
// hand-off for the child's start, a reply and an x86 DSM fallback.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_provider_impl.h"
#include "test_host/helper_process.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kDirectId = "twain:Virtual-Scanner:1";
const std::string kBridgeId = "twain-bridge:x86:twain:Acme-F1:4";

// ---------------------------------------------------------------------------
// Driver side: runs in a copy of this program, beside the virtual DSM and
// the fake as its x86 helper, with the shipped limits.

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST(HandOffBudgetDriver, DISABLED_ListsBesideAHungX86Helper) {
  const auto provider = CreateTwainProvider();
  TwainListRequest request;
  request.refresh = true;
  const TwainListResult listed = provider->ListSources(request);
  EXPECT_EQ(listed.code, 0) << listed.message;
  ASSERT_EQ(listed.sources.size(), 1u) << listed.message;
  EXPECT_EQ(listed.sources[0].source_id, kDirectId);
  EXPECT_TRUE(listed.helper_failed);
  EXPECT_THAT(listed.message,
              MatchesRegex("ok; helper_mode=0, runtime_arch=" + kOwnArch +
                           "; helper_x86_call_failed: code=1902, message=TWAIN helper RPC "
                           "twain\\.list timed out after \\d+ ms: helper_pid=\\d+, "
                           "exit_code=0x103"));
  EXPECT_EQ(provider->GetStatus().code, 0);
}

TEST(HandOffBudgetTest, AListingBesideAHungX86HelperStillSucceeds) {
  FakeHelperFolder folder("x86");
  folder.SetScript({{"requests", {{"twain.list", {{{"hang", true}}}}}}});
  const fs::path dsm_folder = kOwnArch == "x86" ? folder.path() / "x86" : folder.path();
  fs::create_directories(dsm_folder);
  for (const auto& entry :
       fs::directory_iterator(tools::test_host::BuiltFilePath(VIRTUAL_TWAIN_DIR) / "good")) {
    tools::test_host::CopyIntoFolder(entry.path(), dsm_folder);
  }
  std::ofstream(folder.path() / "scenario.json")
      << R"({"sources":[{"product_name":"Virtual Scanner","id":1}]})";
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);

  tools::test_host::LaunchOptions options;
  options.exe = tools::test_host::CopyIntoFolder(self, folder.path());
  options.args = {"--gtest_filter=HandOffBudgetDriver.DISABLED_ListsBesideAHungX86Helper",
                  "--gtest_also_run_disabled_tests"};
  options.env = {{"VEXO_SCANMULE_MODE", ""},
                 {"VIRTUAL_TWAIN_SCENARIO", (folder.path() / "scenario.json").u8string()},
                 {"VEXO_TWAIN_WORK_DIR", (folder.path() / "work").u8string()}};
  options.working_dir = folder.path();
  std::string error;
  const auto driver = tools::test_host::HelperProcess::Start(options, &error);
  ASSERT_NE(driver, nullptr) << error;
  EXPECT_EQ(driver->WaitForExit(120000), std::optional<DWORD>(0));
  EXPECT_EQ(folder.Requests().size(), 1u);
}
#endif

// What the shipped hand-off leaves its child calls is enough to stop a
// child that failed, whichever way it is stopped.
TEST(HandOffBudgetTest, TheShippedReserveCoversStoppingAChild) {
  const TwainTimeouts shipped;
  EXPECT_EQ(shipped.host_handoff_wait - shipped.helper_handoff_reserve, 25000ms);
  EXPECT_GT(shipped.helper_handoff_reserve,
            shipped.helper_gentle_stop_wait + shipped.helper_terminate_wait);
}

// ---------------------------------------------------------------------------
// Shortened hand-offs, against an embedded worker whose x86 helper is the fake.

struct BudgetCase {
  const char* name;
  json script;
  std::chrono::milliseconds handoff;
  std::chrono::milliseconds reserve;
  bool open_first;  // the operation is a capability read of an opened session
  std::int32_t code;
  std::string message;  // a pattern
};

TEST(HandOffBudgetTest, EveryBridgedWaitEndsBeforeTheHandOff) {
  const json open_ok = {{"reply", {{"code", 0}, {"data", {{"session_id", "s-1"}}}}}};
  const std::string child = "helper_pid=\\d+, exit_code=0x103";
  const BudgetCase cases[] = {
      // The connection's own limit is longer than the whole hand-off.
      {"a child that never connects", {{"before_connect", {{"hang", true}}}}, 15000ms, 7000ms,
       false, 1710, "connect TWAIN helper named pipe failed: " + child + ", win32_error=258"},
      {"a child that does not answer a read", {{"requests", {{"twain.open", {open_ok}},
                                                              {"*", {{{"hang", true}}}}}}},
       20000ms, 8000ms, true, 1902,
       "TWAIN helper RPC twain\\.get_capabilities timed out after \\d+ ms: " + child},
      // Its first child ends: the fallback's listing has what is left.
      {"an x86 fallback whose listing hangs",
       {{"requests", {{"twain.open", {{{"exit", 3}}}}}},
        {"profiles", {{"compat-2.3.0", {{"requests", {{"twain.list", {{{"hang", true}}}}}}}}}}},
       25000ms, 8000ms, false, 1902,
       "TWAIN helper RPC twain\\.list timed out after \\d+ ms: " + child +
           "; first error: TWAIN helper RPC twain\\.open read response failed: "
           "helper_pid=\\d+, exit_code=0x3"},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempFolder recovery_folder;
    ScopedRecoveryFolder recovery_override(recovery_folder.utf8());
    ScopedEnvironmentVariable helper_mode(L"VEXO_SCANMULE_MODE", std::nullopt);
    // Every call's own limit (30 s) outlasts the hand-off: only the
    // operation's deadline ends the wait in time. The reserve leaves room
    // for a busy machine to stop the child and hand the answer back.
    ScopedTwainTimeouts shortened([&c](TwainTimeouts* t) {
      t->host_handoff_wait = c.handoff;
      t->helper_handoff_reserve = c.reserve;
      t->helper_gentle_stop_wait = 200ms;
      t->helper_connect_wait = 60000ms;
    });
    FakeHelperFolder folder("x86");
    folder.SetScript(c.script);
    auto worker = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());

    TwainOpenRequest open;
    open.source_id = kBridgeId;
    const TwainOpenResult opened =
        worker->Invoke<TwainOpenResult>([&] { return worker->OpenSource(open); });
    std::int32_t code = opened.code;
    std::string message = opened.message;
    if (c.open_first) {
      ASSERT_EQ(opened.code, 0) << opened.message;
      const TwainGetCapabilitiesResult read = worker->Invoke<TwainGetCapabilitiesResult>(
          [&] { return worker->GetCapabilities(opened.session_id); });
      code = read.code;
      message = read.message;
    }
    EXPECT_EQ(code, c.code) << message;
    EXPECT_THAT(message, MatchesRegex(c.message));
    const TwainWatchResult next =
        worker->Invoke<TwainWatchResult>([&] { return worker->UnwatchSources("next"); });
    EXPECT_EQ(next.code, 0) << next.message;
    worker->Stop();
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
