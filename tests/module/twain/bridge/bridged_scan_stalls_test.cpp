// Stalled bridged transfers and the window that parents the child's vendor
// UI, against the fake child helper: a child task that stays "transferring"
// without a page fails after the watchdog's limit or is retried with the
// source's own UI in a fresh child; the application window is passed only
// to the x86 child of the device that needs it, and re-enabled at the end.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_window.h"
#include "bridged_scan_fixture.h"
#include "module/twain/bridge/bridge_scan_support.h"
#include "worker_on_host.h"

namespace editor::module::twain::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kPublicId = "twain-bridge-scan-1";
const json kStalled = ChildTask("running", "transferring", 0);

// Watchdogs that expire soon, for a stretch that no page can end (the child
// reports none); a stretch that a later poll ends keeps a long limit.
void ShortenWatchdogs(TwainTimeouts* t, std::chrono::milliseconds long_limit = 1500ms) {
  t->bridge_transfer_watchdog = 600ms;
  t->bridge_long_transfer_watchdog = long_limit;
}

// A scan whose child task stalls; `fallback_child` is the script of the
// child that a vendor-UI retry starts (null: none is expected).
struct StallCase {
  const char* name;
  std::string manufacturer;
  std::string product;
  bool allow_fallback;
  std::int32_t limit_ms;
  const char* recovery_action;
  json fallback_child;
};

TEST(BridgedScanStallsTest, AStallThatIsNotRetriedFailsAfterTheWatchdogsLimit) {
  const StallCase cases[] = {
      {"fallback not allowed", "Virtual Devices", "Fake Scanner", false, 600, "terminate_helper",
       nullptr},
      {"long-watchdog device", "Pantum Co., Ltd", "Pantum BM5150 Series TWAIN", true, 1500,
       "fail_without_ui_reopen", nullptr},
      {"retry refused by the new child", "Virtual Devices", "Fake Scanner", true, 600,
       "terminate_helper",
       {{"twain.open", {OpenStep()}},
        {"twain.scan", {Reply({{"accepted", false}}, 1714, "enable TWAIN source failed")}}}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    ScopedTwainTimeouts watchdogs([](TwainTimeouts* t) { ShortenWatchdogs(t); });
    rig.Script({{"twain.open", {OpenStep(c.manufacturer, c.product)}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", {GetStep(kStalled)}}});
    const std::string session = rig.Open();
    if (!c.fallback_child.is_null()) rig.Script(c.fallback_child);
    ASSERT_TRUE(rig.Scan(session, false, c.allow_fallback).accepted);

    const TwainScanTaskSnapshot failed = rig.WaitForEnd(kPublicId);
    const std::string failure =
        "TWAIN_SOURCE_COMMUNICATION_FAILURE: transfer remained in progress without pages for " +
        std::to_string(c.limit_ms) + " ms";
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.phase, "failed");
    EXPECT_EQ(failed.progress, 100);
    EXPECT_EQ(failed.message, failure);
    EXPECT_EQ(failed.error, failure);
    EXPECT_EQ(rig.Events(kPublicId).back().code, 1714);
    const std::string trace = rig.Trace();
    EXPECT_THAT(trace, HasSubstr("bridge_transfer_watchdog_started helper_task=ht-1 timeout_ms=" +
                                 std::to_string(c.limit_ms)));
    EXPECT_THAT(trace, HasSubstr("bridge_transfer_watchdog_expired public_task=" +
                                 std::string(kPublicId) + " arch=" + kOtherArch +
                                 " helper_task=ht-1 timeout_ms=" + std::to_string(c.limit_ms) +
                                 " recovery_action=" + c.recovery_action));
    // A retry was tried only where it is allowed.
    EXPECT_EQ(rig.Requests("twain.scan").size(), c.fallback_child.is_null() ? 1u : 2u);

    // The stalled child was ended by force and its session forgotten: the
    // next scan opens the source again in a new child.
    EXPECT_TRUE(rig.folder().Records("pipe_closed").empty());
    const std::size_t starts = rig.ChildStarts();
    const std::size_t opens = rig.Requests("twain.open").size();
    rig.Script({{"twain.open", {OpenStep(c.manufacturer, c.product)}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get",
                 {GetStep(ChildTask("running", "transferring", 1)),
                  GetStep(ChildTask("completed", "completed", 1, {{"progress", 100}}))}}});
    ASSERT_TRUE(rig.Scan(session).accepted);
    EXPECT_EQ(rig.ChildStarts(), starts + 1);
    EXPECT_EQ(rig.Requests("twain.open").size(), opens + 1);
    // The failed task is finished: while the next one was polled to its end
    // (several timer ticks), it was never polled again.
    EXPECT_EQ(rig.WaitForEnd("twain-bridge-scan-2").status, "completed");
    const std::string later = rig.Trace().substr(trace.find("bridge_transfer_watchdog_expired"));
    EXPECT_THAT(later, Not(HasSubstr("bridge_poll_scheduled public_task=" + std::string(kPublicId))));
  }
}

TEST(BridgedScanStallsTest, AStalledHiddenScanIsRetriedWithTheVendorUiInANewChild) {
  BridgeRig rig;
  // The retry's child shows a page at its second poll.
  ScopedTwainTimeouts watchdogs([](TwainTimeouts* t) { ShortenWatchdogs(t, 60000ms); });
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(kStalled)}}});
  const std::string session = rig.Open();
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep(ChildTask("running", "ui_opening", 0, {{"task_id", "ht-2"}}))}},
              {"twain.scan_get",
               {GetStep(ChildTask("running", "transferring", 0, {{"task_id", "ht-2"}})),
                GetStep(ChildTask("completed", "completed", 1,
                                  {{"task_id", "ht-2"}, {"progress", 100}}))}}});
  TwainScanRequest request;
  request.session_id = session;
  request.allow_vendor_ui_fallback = true;
  request.transfer_mechanism = "memory";
  ASSERT_TRUE(rig.Scan(request).accepted);

  const TwainScanTaskSnapshot ended = rig.WaitForEnd(kPublicId);
  EXPECT_EQ(ended.status, "completed");
  EXPECT_EQ(ended.page_count, 1);
  EXPECT_EQ(ended.task_id, kPublicId);

  const auto events = rig.Events(kPublicId);
  const auto retry = std::find_if(events.begin(), events.end(), [](const TwainScanTaskEvent& e) {
    return e.task.phase == "ui_fallback";
  });
  ASSERT_NE(retry, events.end());
  EXPECT_EQ(retry->code, 0);
  EXPECT_TRUE(retry->task.ui_required);
  EXPECT_EQ(retry->task.status, "running");
  EXPECT_EQ(retry->task.message,
            "retrying TWAIN source with vendor UI after no-UI transfer stalled");
  EXPECT_EQ(retry->task.session_id, session);

  EXPECT_EQ(rig.ChildStarts(), 2u);
  const std::vector<json> scans = rig.Requests("twain.scan");
  ASSERT_EQ(scans.size(), 2u);
  json resent = scans[0]["params"];
  resent["show_ui"] = true;
  EXPECT_EQ(scans[1]["params"], resent);
  EXPECT_EQ(scans[1]["params"]["transfer_mechanism"], "memory");
  EXPECT_EQ(rig.Requests("twain.scan_get").back()["params"], (json{{"task_id", "ht-2"}}));

  const std::string trace = rig.Trace();
  EXPECT_THAT(trace, HasSubstr("bridge_vendor_ui_fallback_parent=helper source=twain-bridge:" +
                               kOtherArch + ":twain:Fake:1 arch=" + kOtherArch +
                               " requested_parent=0 selected_parent=0 parent_valid=0"
                               " reason=default_helper_isolation"));
  EXPECT_THAT(trace, HasSubstr("bridge_vendor_ui_fallback_started public_task=" +
                               std::string(kPublicId) + " arch=" + kOtherArch +
                               " helper_task=ht-2"));
  // The retry shows the UI, so the watchdog now waits the long limit.
  EXPECT_THAT(trace, HasSubstr("bridge_transfer_watchdog_started helper_task=ht-2 timeout_ms=60000"));
}

// The retry runs on the worker's own thread, outside any request: its child
// calls keep to the bound of one request, so a request that comes in
// meanwhile is answered before its hand-off gives up, even when the new
// child never answers the scan.
TEST(BridgedScanStallsTest, ARequestDuringTheVendorUiRetryIsAnsweredInTime) {
  BridgeRig rig;
  // The child's own call limit outlasts the hand-off by far; the retry's
  // bound (15 s) leaves a busy machine time to start the new child and have
  // it read the scan.
  ScopedTwainTimeouts bounds([](TwainTimeouts* t) {
    ShortenWatchdogs(t);
    t->host_handoff_wait = 20s;
    t->helper_handoff_reserve = 5s;
    t->helper_call = 60s;
  });
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(kStalled)}}});
  const std::string session = rig.Open();
  rig.Script({{"twain.open", {OpenStep()}}, {"twain.scan", {{{"hang", true}}}}});
  ASSERT_TRUE(rig.Scan(session, false, true).accepted);
  rig.WaitForRequests("twain.scan", 2);

  const TwainStatusResult status =
      rig.worker()->Invoke<TwainStatusResult>([&rig] { return rig.worker()->GetStatus(); });
  EXPECT_NE(status.message, detail::HandOffTimeoutMessage());
  // The retry gave up on the child that did not answer: the stall fails the task.
  const TwainScanTaskSnapshot failed = rig.WaitForEnd(kPublicId);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_THAT(failed.message, HasSubstr("transfer remained in progress without pages"));
}

// The limits the module ships with, read from the settings and used by
// the watchdog as shipped.
TEST(BridgedScanStallsTest, TheShippedLimitsAreThoseOfTheSettings) {
  const TwainTimeouts shipped;
  EXPECT_EQ(shipped.bridge_poll_interval, 800ms);
  EXPECT_EQ(shipped.helper_poll_call, 3000ms);
  EXPECT_EQ(shipped.bridge_transfer_watchdog, 12000ms);
  EXPECT_EQ(shipped.bridge_long_transfer_watchdog, 30000ms);

  BridgeRig rig;
  ScopedTwainTimeouts as_shipped([](TwainTimeouts* t) { *t = TwainTimeouts{}; });
  struct Case {
    const char* name;
    bool show_ui;
    bool ui_required;
    std::int32_t limit_ms;
  };
  const Case cases[] = {
      {"hidden", false, false, 12000},
      {"with the source's UI", true, false, 30000},
      {"a task that needs the UI", false, true, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwainBridgeScanTask record;
    record.show_ui = c.show_ui;
    TwainScanTaskSnapshot task;
    task.ui_required = c.ui_required;
    EXPECT_EQ(OnHostThread<std::int32_t>(
                  *rig.worker(),
                  [&] { return rig.worker()->BridgeTransferWatchdogTimeoutMs(record, task); }),
              c.limit_ms);
  }
}

// The watchdog counts one unbroken stretch of "transferring" without a
// page: a page, another phase or the end stops it, and the next stretch
// starts afresh.
TEST(BridgedScanStallsTest, TheWatchdogTimesOnlyAnUnbrokenStretchWithoutPages) {
  BridgeRig rig;
  ScopedTwainTimeouts as_shipped([](TwainTimeouts* t) { *t = TwainTimeouts{}; });
  const auto snapshot = [](const std::string& status, const std::string& phase, int pages) {
    TwainScanTaskSnapshot task;
    task.status = status;
    task.phase = phase;
    task.page_count = pages;
    return task;
  };
  const TwainScanTaskSnapshot stalled = snapshot("running", "transferring", 0);
  struct Case {
    const char* name;
    bool started_long_ago;
    std::vector<TwainScanTaskSnapshot> polls;
    std::vector<bool> expired;
  };
  const Case cases[] = {
      {"a stall past the limit", true, {stalled}, {true}},
      {"a new stall", false, {stalled, stalled}, {false, false}},
      {"a page", true, {snapshot("running", "transferring", 1), stalled}, {false, false}},
      {"another phase", true, {snapshot("running", "ui_opening", 0), stalled}, {false, false}},
      {"the end", true, {snapshot("failed", "transferring", 0), stalled}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwainBridgeScanTask record;
    record.helper_task_id = "ht-1";
    if (c.started_long_ago) {
      record.watchdog_started_at = SteadyNanoseconds() - std::chrono::nanoseconds(1h).count();
    }
    std::vector<bool> expired;
    for (const TwainScanTaskSnapshot& poll : c.polls) {
      expired.push_back(OnHostThread<bool>(*rig.worker(), [&] {
        return rig.worker()->IsBridgeTransferWatchdogExpired(&record, poll);
      }));
    }
    EXPECT_EQ(expired, c.expired);
  }
}

// The window is enabled again however the task ends: reported by a poll,
// by a failed poll, or by a cancel.
TEST(BridgedScanStallsTest, OnlyTheX86ChildOfTheDeviceThatNeedsItGetsTheApplicationWindow) {
  struct Case {
    const char* name;
    std::string arch;
    std::string product;
    bool real_window;
    bool app;
    std::string restore_reason;
  };
  const Case cases[] = {
      {"x86 child of the device", "x86", "MP 2014 Series USB", true, true, "terminal_task"},
      {"x86 child of the device, failed poll", "x86", "MP 2014 Series USB", true, true,
       "helper_rpc_failed"},
      {"x86 child of the device, cancelled", "x86", "MP 2014 Series USB", true, true,
       "cancel_terminal"},
      {"x64 child of the device", "x64", "MP 2014 Series USB", true, false, "terminal_task"},
      {"x86 child of another device", "x86", "SP 100 Series USB", true, false, "terminal_task"},
      {"x86 child of the device, no window", "x86", "MP 2014 Series USB", false, false,
       "terminal_task"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWindow window;
    ASSERT_NE(window.handle(), nullptr);
    BridgeRig rig;
    rig.AddChildArch(c.arch);
    json end = GetStep(ChildTask("completed", "completed", 1, {{"progress", 100}}));
    std::string end_status = "completed";
    if (c.restore_reason == "helper_rpc_failed") {
      end = Reply(nullptr, 1714, "TWAIN scan task not found");
      end_status = "failed";
    } else if (c.restore_reason == "cancel_terminal") {
      end = GetStep(ChildTask("running", "ui_opening", 0));
      end_status = "cancelled";
    }
    rig.Script({{"twain.open", {OpenStep("RICOH", c.product)}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", {GetStep(ChildTask("running", "ui_opening", 0)), end}},
                {"twain.scan_cancel",
                 {Reply({{"accepted", true},
                         {"task", ChildTask("cancelled", "cancelled", 0, {{"progress", 100}})}})}}});
    const std::string session = rig.Open(c.arch);
    // A window handle that names no window when the case has none.
    const HWND requested = c.real_window ? window.handle() : reinterpret_cast<HWND>(0x7ff0);
    const std::string requested_text =
        std::to_string(reinterpret_cast<std::uintptr_t>(requested));
    TwainScanRequest request;
    request.session_id = session;
    request.show_ui = true;
    request.ui_parent_handle = requested;
    ASSERT_TRUE(rig.Scan(request).accepted);
    // The child's vendor UI disables its parent while it is up.
    EnableWindow(window.handle(), FALSE);
    if (end_status == "cancelled") {
      rig.WaitForRequests("twain.scan_get", 2);
      EXPECT_EQ(rig.Cancel(kPublicId).code, 0);
    }

    EXPECT_EQ(rig.WaitForEnd(kPublicId).status, end_status);
    const std::string selected = c.app ? requested_text : "0";
    EXPECT_EQ(rig.Requests("twain.scan").at(0)["params"]["ui_parent_handle"],
              std::stoull(selected));
    const std::string trace = rig.Trace();
    EXPECT_THAT(trace, HasSubstr(std::string("bridge_vendor_ui_parent=") +
                                 (c.app ? "app" : "helper") + " source=twain-bridge:" + c.arch +
                                 ":twain:Fake:1 arch=" + c.arch +
                                 " requested_parent=" + requested_text +
                                 " selected_parent=" + selected +
                                 " parent_valid=" + (c.real_window ? "1" : "0") + " reason=" +
                                 (c.app ? "mp2014_compatibility" : "default_helper_isolation")));
    // Only a window that was passed on is enabled again.
    EXPECT_EQ(IsWindowEnabled(window.handle()) != FALSE, c.app);
    if (c.app) {
      EXPECT_THAT(trace, HasSubstr("bridge_ui_parent_restored session=" + session +
                                   " restore_reason=" + c.restore_reason +
                                   " parent_enabled_before_restore=0"
                                   " parent_enabled_after_restore=1"));
    }
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
