// Bridged scans of an embedded worker (helper mode off) served by the real
// helper programs beside the virtual DSM: this architecture's own, and the
// 32-bit one with its DSM in "x86". The child makes every TWAIN call and
// writes the pages, and the public task follows its task to the end; the
// 32-bit child of a device that needs it is replaced after each task, or
// parents the source's own UI on the application's window.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_window.h"
#include "real_child_rig.h"
#include "test_host/program_folder.h"
#include "test_host/unique_token.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scenario of one source.
json OneSource(const json& source) { return json{{"sources", {source}}}; }

std::vector<std::string> ChildArches() {
  return kOwnArch == "x86" ? std::vector<std::string>{"x86"}
                           : std::vector<std::string>{kOwnArch, "x86"};
}

TEST(BridgedScanRealChildTest, TheChildScansAndThePublicTaskFollowsIt) {
  for (const std::string& arch : ChildArches()) {
    SCOPED_TRACE(arch);
    RealChildRig rig(arch, OneSource({{"product_name", "Camera"},
                            {"id", 1},
                            {"pages", {{{"width", 64}, {"height", 32}, {"bit_depth", 24}, {"repeat", 3}}}}}));
    const TwainOpenResult opened = rig.Open("twain:Camera:1");
    ASSERT_EQ(opened.code, 0) << opened.message;

    const TwainScanResult started = rig.ScanWithUi(opened.session_id);
    ASSERT_EQ(started.code, 0) << started.message;
    ASSERT_EQ(started.task_id, "twain-bridge-scan-1");

    const TwainScanTaskSnapshot task = rig.WaitForEnd(started.task_id);
    EXPECT_EQ(task.status, "completed") << task.message;
    EXPECT_EQ(task.session_id, opened.session_id);
    EXPECT_EQ(task.page_count, 3);
    ASSERT_EQ(task.output_paths.size(), 3u);
    for (const std::string& path : task.output_paths) {
      EXPECT_TRUE(fs::is_regular_file(fs::u8path(path))) << path;
    }

    // Every TWAIN call was the child's.
    std::set<int> callers;
    for (const json& call : rig.Journal()) {
      EXPECT_EQ(call.value("arch", ""), arch);
      callers.insert(call.value("pid", 0));
    }
    ASSERT_EQ(callers.size(), 1u);
    EXPECT_NE(*callers.begin(), static_cast<int>(GetCurrentProcessId()));
  }
}

// The x86 child dies as the first page of a scan into a folder that an
// earlier scan filled is on disk, before it reported the page: the failed
// task lists the one page its child made, not the earlier scan's files.
TEST(BridgedScanRealChildTest, AFailedTaskListsOnlyThePageItsChildMade) {
  RealChildRig rig("x86", {{"sources", {{{"product_name", "Camera"},
                                         {"id", 1},
                                         {"pages", {{{"width", 64}, {"height", 32}, {"bit_depth", 24}}}}}}},
                           {"faults", {{{"msg", "MSG_ENDXFER"}, {"occurrence", 1}, {"exit_code", 7}}}}});
  fs::create_directories(rig.PagesFolder());
  for (const char* name : {"twain-page-001.bmp", "twain-page-002.bmp", "twain-page-003.bmp"}) {
    // Whole BMPs of 64 bytes, as their headers say.
    std::ofstream(rig.PagesFolder() / name, std::ios::binary)
        << std::string("BM\x40\0\0\0", 6) << std::string(58, 'e');
  }
  const TwainOpenResult opened = rig.Open("twain:Camera:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainScanResult started = rig.ScanWithUi(opened.session_id);
  ASSERT_EQ(started.code, 0) << started.message;

  const TwainScanTaskSnapshot task = rig.WaitForEnd(started.task_id);
  EXPECT_EQ(task.status, "failed") << task.message;
  EXPECT_EQ(task.output_paths,
            std::vector<std::string>{(rig.PagesFolder() / "twain-page-004.bmp").u8string()});
  EXPECT_EQ(task.page_count, 1);
}

// The 32-bit child of a device that needs a fresh helper after each task is
// ended with the task; the session's next use opens it in a new child.
TEST(BridgedScanRealChildTest, TheX86ChildOfADeviceThatNeedsItIsReplacedAfterEachTask) {
  RealChildRig rig("x86", OneSource({{"product_name", "Aurora AD220MC Series TWAIN"},
                           {"manufacturer", "Aurora Co., Ltd"},
                           {"id", 1},
                           {"pages", {{{"width", 32}, {"height", 16}, {"bit_depth", 8}}}}}));
  const TwainOpenResult opened = rig.Open("twain:Aurora-AD220MC-Series-TWAIN:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainScanResult started = rig.ScanWithUi(opened.session_id);
  ASSERT_EQ(started.code, 0) << started.message;
  EXPECT_EQ(rig.WaitForEnd(started.task_id).status, "completed");

  const TwainGetCapabilitiesResult read = rig.ReadCapabilities(opened.session_id);
  EXPECT_EQ(read.code, 0) << read.message;
  std::vector<int> openers;
  for (const json& call : rig.Journal()) {
    if (call.value("msg", "") == "MSG_OPENDS") openers.push_back(call.value("pid", 0));
  }
  ASSERT_EQ(openers.size(), 2u);
  EXPECT_NE(openers[0], openers[1]);
}

// The source's own UI in the 32-bit child of the device that needs it is
// parented on the application's window, which is enabled again once the
// task has ended (here by a cancel: the virtual source sends its events to
// that window, so the child waits for them in vain).
TEST(BridgedScanRealChildTest, TheX86ChildOfTheDeviceThatNeedsItParentsItsUiOnTheAppWindow) {
  AppWindow window;
  ASSERT_NE(window.handle(), nullptr);
  RealChildRig rig("x86", OneSource({{"product_name", "MP 2014 Series USB"},
                           {"manufacturer", "RICOH"},
                           {"id", 1},
                           {"pages", {{{"width", 32}, {"height", 16}, {"bit_depth", 8}}}}}));
  const TwainOpenResult opened = rig.Open("twain:MP-2014-Series-USB:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainScanResult started = rig.ScanWithUi(opened.session_id, window.handle());
  ASSERT_EQ(started.code, 0) << started.message;

  const auto handle = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window.handle()));
  const auto enabled_on_app_window = [&] {
    for (const json& call : rig.Journal()) {
      if (call.value("msg", "") == "MSG_ENABLEDS" && call.value("arch", "") == "x86" &&
          call.value("parent", std::uint64_t{0}) == handle) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!enabled_on_app_window() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(enabled_on_app_window());
  EnableWindow(window.handle(), FALSE);  // as the source's modal UI would

  EXPECT_EQ(rig.Cancel(started.task_id).code, 0);
  EXPECT_EQ(rig.WaitForEnd(started.task_id).status, "cancelled");
  EXPECT_NE(IsWindowEnabled(window.handle()), FALSE);
}

// The child that runs the session's scan is killed, and the session is
// closed before any status poll has noticed: the scan ends failed, naming
// the child, and the close succeeds at once, as nothing is left open. While
// the child runs the scan, the close is refused.
TEST(BridgedScanRealChildTest, ACloseAfterTheScansChildEndedSucceedsAtOnce) {
  // After the first, no status poll comes within the test.
  ScopedTwainTimeouts rare_polls([](TwainTimeouts* t) { t->bridge_poll_interval = 10min; });
  json scenario = OneSource({{"product_name", "Camera"},
                             {"id", 1},
                             {"pages", {{{"width", 32}, {"height", 16}, {"bit_depth", 8}}}}});
  // The transfer waits for an event that nobody sets.
  const std::string never_set = "Local\\bridged_close_" + editor::tools::test_host::UniqueToken();
  scenario["faults"] = {{{"dat", "DAT_IMAGENATIVEXFER"}, {"hang_event", never_set}}};
  RealChildRig rig("x86", scenario);
  const TwainOpenResult opened = rig.Open("twain:Camera:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainScanResult started = rig.ScanWithUi(opened.session_id);
  ASSERT_EQ(started.code, 0) << started.message;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rig.Journal("fault").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(rig.Journal("fault").empty()) << "the transfer never began";

  const TwainCloseResult refused = rig.Close(opened.session_id);
  EXPECT_EQ(refused.code, 1712);
  EXPECT_EQ(refused.message, "TWAIN source is scanning; cancel the scan before closing source");
  EXPECT_FALSE(refused.closed);

  rig.KillLastCaller();
  const TwainCloseResult closed = rig.Close(opened.session_id);
  EXPECT_EQ(closed.code, 0) << closed.message;
  EXPECT_TRUE(closed.closed);
  const TwainScanTaskSnapshot task = rig.WaitForEnd(started.task_id);
  EXPECT_EQ(task.status, "failed");
  EXPECT_THAT(task.message, ::testing::StartsWith("TWAIN scan did not finish: its helper is gone; "));
  EXPECT_THAT(task.message, ::testing::HasSubstr("exit_code=0x9"));
}

// A hidden file transfer whose 32-bit child stalls on its first page, with
// that page's file made and empty, is retried with the source's own UI in a
// new child, which numbers the task's pages afresh. The stalled child's
// page file is gone before the retry starts, so the new child's pages take
// their own names, and the folder (a named one, or the task's own) holds
// exactly what the task lists: when the retry completes, when the new
// child is killed before its third page, after the first two, and when no
// retry is allowed and the stall fails the task.
TEST(BridgedScanRealChildTest, AStalledChildLeavesNoFileTheTaskDoesNotList) {
  enum class Retry { kCompletes, kChildKilled, kNotAllowed };
  struct Case {
    const char* name;
    bool named_folder;
    Retry retry;
  };
  const Case cases[] = {{"retry completes, named folder", true, Retry::kCompletes},
                        {"retry completes, the task's own folder", false, Retry::kCompletes},
                        {"retry's child killed, named folder", true, Retry::kChildKilled},
                        {"no retry allowed, named folder", true, Retry::kNotAllowed}};
  if (kOwnArch == "x86") {
    GTEST_SKIP() << "a hidden scan of a 32-bit session runs in this 32-bit process itself";
  }
  // The first child's stall is for good: the watchdog's limit only makes
  // the test quicker.
  ScopedTwainTimeouts quick([](TwainTimeouts* t) {
    t->bridge_transfer_watchdog = 2s;
    t->bridge_poll_interval = 100ms;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string never_set = "Local\\bridged_retry_" + editor::tools::test_host::UniqueToken();
    const json source = {{"product_name", "Camera"},
                         {"id", 1},
                         {"pages", {{{"width", 64}, {"height", 32}, {"bit_depth", 24}, {"repeat", 3}}}}};
    RealChildRig rig("x86", {{"sources", {source}},
                             {"faults", {{{"dat", "DAT_IMAGEFILEXFER"}, {"hang_event", never_set}}}}});
    const TwainOpenResult opened = rig.Open("twain:Camera:1");
    ASSERT_EQ(opened.code, 0) << opened.message;
    // What the retry's child reads: its native transfers (the source's own
    // setting, with its UI shown) hang at the third page, or none does.
    json retry = {{"sources", {source}}};
    if (c.retry == Retry::kChildKilled) {
      retry["faults"] = {{{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 3}, {"hang_event", never_set}}};
    }
    rig.SetScenario(retry);

    TwainScanRequest request;
    request.session_id = opened.session_id;
    request.allow_vendor_ui_fallback = c.retry != Retry::kNotAllowed;
    request.transfer_mechanism = "file";
    request.capabilities = {{"ICAP_XFERMECH", "", "\"file\""},
                            {"ICAP_IMAGEFILEFORMAT", "", "\"bmp\""}};
    if (c.named_folder) request.output_dir = rig.PagesFolder().u8string();
    const TwainScanResult started = rig.worker().Invoke<TwainScanResult>(
        [&] { return rig.worker().StartScan(request); });
    ASSERT_EQ(started.code, 0) << started.message;

    if (c.retry == Retry::kChildKilled) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (rig.Journal("fault").size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_EQ(rig.Journal("fault").size(), 2u) << "the retry's third page never began";
      rig.KillLastCaller();
    }
    const TwainScanTaskSnapshot task = rig.WaitForEnd(started.task_id);
    EXPECT_EQ(task.status, c.retry == Retry::kCompletes ? "completed" : "failed") << task.message;
    const auto enabled_with_ui = [&rig] {
      for (const json& call : rig.Journal()) {
        if (call.value("msg", "") == "MSG_ENABLEDS" && call.value("show_ui", 0) == 1) return true;
      }
      return false;
    };
    EXPECT_EQ(enabled_with_ui(), c.retry != Retry::kNotAllowed);
    // The task's own folder lies in the work folder of the worker's process.
    const fs::path pages = fs::u8path(task.output_dir);
    if (c.named_folder) EXPECT_EQ(pages, rig.PagesFolder());
    const std::vector<std::string> expected = {(pages / "twain-page-001.bmp").u8string(),
                                               (pages / "twain-page-002.bmp").u8string(),
                                               (pages / "twain-page-003.bmp").u8string()};
    const std::size_t listed = c.retry == Retry::kCompletes ? 3 : c.retry == Retry::kChildKilled ? 2 : 0;
    EXPECT_EQ(task.output_paths,
              std::vector<std::string>(expected.begin(), expected.begin() + listed));
    EXPECT_EQ(editor::tools::test_host::FilesIn(pages), task.output_paths);
    if (!c.named_folder) EXPECT_FALSE(fs::exists(pages.parent_path() / "page-names.txt"));
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
