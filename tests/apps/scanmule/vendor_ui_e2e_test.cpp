// The source's own windows during a scan with its UI, end to end: the
// helper keeps them and the window that hosts them on top of other windows
// while the scan runs, and takes the flag away from what is left when it
// ends, however it ends. The windows are the virtual source's (some outlive
// the disable, as a vendor's leftover window does); the test reads their
// z-order flags from outside the helper.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tools::test_host::HelperSession;

struct WindowSearch {
  DWORD process_id;
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK FindTitledWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (owner == search->process_id && search->title == title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The top-level window of the process with that title; null when none.
HWND FindWindowOf(DWORD process_id, const std::wstring& title) {
  WindowSearch search{process_id, title};
  EnumWindows(FindTitledWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsTopmost(HWND window) { return (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

std::string HandleText(HWND window) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The popup that the enable raised, as its trace line names it; null when
// the line is missing.
HWND RaisedPopup(const std::string& trace) {
  const std::string key = "worker.vendor_ui.raise ";
  const std::size_t line = trace.find(key);
  if (line == std::string::npos) return nullptr;
  const std::size_t popup = trace.find(" popup=", line);
  if (popup == std::string::npos) return nullptr;
  return reinterpret_cast<HWND>(
      static_cast<std::uintptr_t>(std::stoull(trace.substr(popup + 7, 24))));
}

class VendorUiEndToEnd : public ::testing::Test {
 protected:
  // A helper with the scenario's one source open; unless the source says
  // otherwise, it ends a UI scan itself (MSG_CLOSEDSREQ) after three seconds.
  void Open(json source, json faults = json::array()) {
    source["id"] = 1;
    if (!source.contains("ui_events")) {
      source["ui_events"] = {{{"message", "MSG_CLOSEDSREQ"}, {"delay_ms", 3000}}};
    }
    folder_.SetScenario({{"sources", {source}}, {"faults", std::move(faults)}});
    session_ = folder_.Start();
    ASSERT_NE(session_, nullptr);
    const json listed = Request(*session_, "twain.list", json::object());
    ASSERT_EQ(listed["data"]["sources"].size(), 1u) << listed.dump();
    const json opened = Request(*session_, "twain.open",
                                {{"source_id", listed["data"]["sources"][0]["source_id"]}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
  }

  json ScanToEnd() {
    const json accepted =
        Request(*session_, "twain.scan", {{"session_id", "twain-session-1"}, {"show_ui", true}});
    EXPECT_EQ(accepted["code"], 0) << accepted.dump();
    return accepted;
  }

  json PollToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json task;
    while (std::chrono::steady_clock::now() < deadline) {
      task = Request(*session_, "twain.scan_get", {{"task_id", "twain-scan-1"}})["data"]["task"];
      const std::string status = task.value("status", "");
      if (status == "completed" || status == "failed" || status == "cancelled") return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the scan did not end: " << task.dump();
    return task;
  }

  // The restore follows the task's end on the helper's host thread.
  static bool WaitUntilNotTopmost(HWND window) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (IsTopmost(window) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !IsTopmost(window);
  }

  DWORD HelperId() { return session_->process().id(); }
  std::string Trace() { return ReadFileText(folder_.TracePath(HelperId())); }

  ProgramFolder folder_{"scanmule_vendor_ui"};
  std::unique_ptr<HelperSession> session_;
};

TEST_F(VendorUiEndToEnd, TheSourcesWindowsStayOnTopWhileTheScanRuns) {
  // A source that prefers its windows raised by the helper; one of its
  // windows closes by itself halfway through the scan, two outlive it. The
  // scan lasts long enough for a slow helper's answer to the scan request
  // and its first timer ticks to come while that window is still open.
  Open({{"manufacturer", "Ricoh"},
        {"product_name", "MP 2014 Series USB"},
        {"ui",
         {{"windows",
           {{{"title", "Vendor Owned"}, {"owned", true}, {"outlives_disable", true}},
            {{"title", "Vendor Unowned"}, {"owned", false}, {"close_after_ms", 10000}},
            {{"title", "Vendor Leftover"}, {"owned", false}, {"outlives_disable", true}}}}}},
        {"ui_events", {{{"message", "MSG_CLOSEDSREQ"}, {"delay_ms", 15000}}}}});
  ScanToEnd();

  HWND owned = nullptr;
  HWND unowned = nullptr;
  HWND leftover = nullptr;
  const HWND host = FindWindowOf(HelperId(), L"VEXO Brisa TWAIN");
  ASSERT_NE(host, nullptr);
  // All of them are raised before the one that closes by itself is gone
  // (however slowly the helper runs, it raises on its next timer tick).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool all_on_top = false;
  bool unowned_closed = false;
  while (!all_on_top && !unowned_closed && std::chrono::steady_clock::now() < deadline) {
    owned = FindWindowOf(HelperId(), L"Vendor Owned");
    const HWND seen = FindWindowOf(HelperId(), L"Vendor Unowned");
    unowned_closed = unowned != nullptr && seen == nullptr;
    if (seen != nullptr) unowned = seen;
    leftover = FindWindowOf(HelperId(), L"Vendor Leftover");
    all_on_top = owned != nullptr && unowned != nullptr && leftover != nullptr &&
                 IsTopmost(owned) && IsTopmost(unowned) && IsTopmost(leftover) && IsTopmost(host);
    if (!all_on_top) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(all_on_top) << "owned=" << HandleText(owned) << " unowned=" << HandleText(unowned)
                          << " leftover=" << HandleText(leftover);

  const json task = PollToEnd();
  EXPECT_EQ(task["message"], "TWAIN scan closed by source");
  // The window that hosted the UI, and the source's unowned window that is
  // still open, are back among the other windows. (Wine keeps a window
  // topmost while its owner is, and does not pass the owner's restore on to
  // it, so the owned one's flag is not looked at.)
  EXPECT_TRUE(WaitUntilNotTopmost(host));
  ASSERT_TRUE(IsWindow(leftover));
  EXPECT_TRUE(WaitUntilNotTopmost(leftover));

  const std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.host_raise task=twain-scan-1 hwnd=" +
                               HandleText(host) + " raised=1"));
  // Each window is raised once, however many ticks see it.
  for (HWND window : {owned, unowned, leftover}) {
    EXPECT_EQ(Count(trace, "worker.vendor_ui.process_window_raise task=twain-scan-1 popup=" +
                               HandleText(window) + " raised=1 error=0"),
              1u)
        << HandleText(window);
  }
  EXPECT_THAT(trace, Not(HasSubstr("popup=" + HandleText(host))));
  // The window that closed by itself is passed over without a line.
  EXPECT_THAT(trace, Not(HasSubstr("worker.vendor_ui.process_window_restore popup=" +
                                   HandleText(unowned))));
  for (HWND window : {owned, leftover}) {
    EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.process_window_restore popup=" +
                                 HandleText(window) + " restored=1 error=0"));
  }
  // The popup that the enable raised is restored on its own.
  const HWND popup = RaisedPopup(trace);
  ASSERT_NE(popup, nullptr) << trace;
  EXPECT_THAT(trace,
              HasSubstr("worker.vendor_ui.restore popup=" + HandleText(popup) + " restored=1"));
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.host_restore task=twain-scan-1 hwnd=" +
                               HandleText(host) + " restored=1"));
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
}

// A scan that fails after its windows were raised takes the flag away as a
// scan that ends well does.
TEST_F(VendorUiEndToEnd, AFailedScanRestoresWhatItRaised) {
  Open({{"manufacturer", "Ricoh"},
        {"product_name", "MP 2014 Series USB"},
        {"ui",
         {{"windows",
           {{{"title", "Vendor Leftover"}, {"owned", false}, {"outlives_disable", true}}}}}},
        {"ui_events", {{{"message", "MSG_XFERREADY"}, {"delay_ms", 3000}}}}},
       {{{"dat", "DAT_IMAGENATIVEXFER"}, {"rc", "TWRC_FAILURE"}}});
  ScanToEnd();
  const json task = PollToEnd();
  EXPECT_EQ(task["status"], "failed");
  EXPECT_THAT(task.value("message", ""), HasSubstr("TWAIN native transfer failed"));

  const HWND host = FindWindowOf(HelperId(), L"VEXO Brisa TWAIN");
  const HWND leftover = FindWindowOf(HelperId(), L"Vendor Leftover");
  ASSERT_NE(host, nullptr);
  ASSERT_NE(leftover, nullptr);
  EXPECT_TRUE(WaitUntilNotTopmost(host));
  EXPECT_TRUE(WaitUntilNotTopmost(leftover));
  const std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.process_window_raise task=twain-scan-1 popup=" +
                               HandleText(leftover) + " raised=1"));
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.process_window_restore popup=" +
                               HandleText(leftover) + " restored=1"));
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.host_restore task=twain-scan-1 hwnd=" +
                               HandleText(host) + " restored=1"));
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
}

TEST_F(VendorUiEndToEnd, OtherSourcesHaveOnlyTheirHostRaised) {
  Open({{"product_name", "Camera"}});
  ScanToEnd();
  const json task = PollToEnd();
  EXPECT_EQ(task["message"], "TWAIN scan closed by source");
  const HWND host = FindWindowOf(HelperId(), L"VEXO Brisa TWAIN");
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(WaitUntilNotTopmost(host));
  const std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.host_raise task=twain-scan-1"));
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.host_restore task=twain-scan-1"));
  EXPECT_THAT(trace, Not(HasSubstr("worker.vendor_ui.process_window_raise")));
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
