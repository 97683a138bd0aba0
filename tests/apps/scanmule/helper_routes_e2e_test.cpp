// A session moving between this process and the same-architecture child
// helper while it stays open under one session id, end to end: a host that
// embeds the TWAIN module scans with the source's own UI in the child, a
// hidden scan comes back into this process, and a native transfer that
// fails here (a native image this process cannot lock, as when its
// address space runs short) moves the later hidden scans into the child. The journal shows
// which process made each TWAIN call.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_provider_impl.h"
#include "helper_e2e_support.h"
#include "test_host/process_end.h"

namespace editor::apps::scanmule::e2e {
namespace {

namespace tw = module::twain;
using ::testing::EndsWith;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string kDirectId = "twain:Virtual-Scanner:1";
const std::string kBridgeId = "twain-bridge:x64:" + kDirectId;

// ---------------------------------------------------------------------------
// Driver side: a host application, in a copy of this program beside the DSM
// and the helper.

class Host {
 public:
  // Lists the sources first unless told not to, as a host that remembered
  // the source's id would.
  explicit Host(const std::string& source_id = kDirectId, bool list_first = true)
      : provider_(tw::CreateTwainProvider()) {
    Open(source_id, list_first);
  }
  ~Host() { provider_->CloseSource({session_id_}); }

  // Closes the session, lists the sources again and opens a new session of
  // the source here.
  void OpenAgain() {
    EXPECT_TRUE(provider_->CloseSource({session_id_}).closed);
    Open(kDirectId, true);
  }

  tw::TwainScanResult Start(bool show_ui) {
    tw::TwainScanRequest request;
    request.session_id = session_id_;
    request.show_ui = show_ui;
    return provider_->StartScan(request);
  }

  // Runs one scan to its end and returns its last snapshot.
  tw::TwainScanTaskSnapshot Scan(bool show_ui) {
    const tw::TwainScanResult started = Start(show_ui);
    EXPECT_EQ(started.code, 0) << started.message;
    tw::TwainScanTaskSnapshot task = started.task;
    if (started.code != 0) return task;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!tw::IsTerminalTaskStatus(task) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      task = provider_->GetScanTask({started.task_id}).task;
    }
    EXPECT_EQ(task.session_id, session_id_) << "the session keeps its public id";
    return task;
  }

 private:
  void Open(const std::string& source_id, bool list_first) {
    if (list_first) {
      tw::TwainListRequest list;
      list.refresh = true;
      EXPECT_EQ(provider_->ListSources(list).code, 0);
    }
    tw::TwainOpenRequest open;
    open.source_id = source_id;
    const tw::TwainOpenResult opened = provider_->OpenSource(open);
    EXPECT_EQ(opened.code, 0) << opened.message;
    session_id_ = opened.session_id;
  }

  std::shared_ptr<tw::ITwainProvider> provider_;
  std::string session_id_;
};

// The child: the process other than this one that called the DSM last.
DWORD LastChildCaller() {
  DWORD child = 0;
  for (const json& call : JournalCallsIn(_wgetenv(L"VIRTUAL_TWAIN_JOURNAL"))) {
    const DWORD pid = call.value("pid", 0u);
    if (pid != GetCurrentProcessId()) child = pid;
  }
  return child;
}

TEST(HelperRoutesDriver, DISABLED_UiScanRunsInTheChildAndAHiddenScanComesBack) {
  Host host;
  const tw::TwainScanTaskSnapshot with_ui = host.Scan(true);
  EXPECT_THAT(with_ui.task_id, StartsWith("twain-bridge-scan-"));
  EXPECT_EQ(with_ui.status, "completed") << with_ui.message;
  const tw::TwainScanTaskSnapshot hidden = host.Scan(false);
  EXPECT_THAT(hidden.task_id, StartsWith("twain-scan-"));
  EXPECT_EQ(hidden.status, "completed") << hidden.message;
}

// The child that listed its sources for a UI scan and ran it ends while
// idle (it is killed here, as a crash would end it, after the session was
// closed): the next session's UI scan lists the sources in a new child,
// which finds the source and runs the scan.
TEST(HelperRoutesDriver, DISABLED_AUiScanAfterTheIdleChildEndedRunsInANewChild) {
  Host host;
  EXPECT_EQ(host.Scan(true).status, "completed");
  host.OpenAgain();
  ASSERT_TRUE(tools::test_host::EndProcessNow(LastChildCaller()));
  const tw::TwainScanTaskSnapshot with_ui = host.Scan(true);
  EXPECT_THAT(with_ui.task_id, StartsWith("twain-bridge-scan-"));
  EXPECT_EQ(with_ui.status, "completed") << with_ui.message;
}

// A source opened by its explicit same-architecture bridge id is the same
// source this process lists under its DSM id, whether it listed its
// sources before or not.
TEST(HelperRoutesDriver, DISABLED_AHiddenScanOfAnExplicitBridgeIdRunsHere) {
  for (const bool list_first : {false, true}) {
    SCOPED_TRACE(list_first ? "listed first" : "not listed");
    Host host(kBridgeId, list_first);
    const tw::TwainScanTaskSnapshot hidden = host.Scan(false);
    EXPECT_THAT(hidden.task_id, StartsWith("twain-scan-"));
    EXPECT_EQ(hidden.status, "completed") << hidden.message;
  }
}

// A session that lost its child session (the child let the source go, but
// it could not be opened here) opens it here at the next hidden scan.
TEST(HelperRoutesDriver, DISABLED_AHiddenScanAfterAFailedDirectOpenTriesAgain) {
  Host host(kBridgeId, false);
  const tw::TwainScanResult failed = host.Start(false);
  EXPECT_EQ(failed.code, 1714);
  EXPECT_THAT(failed.message,
              StartsWith("TWAIN direct source open failed after normal helper close: "));
  const tw::TwainScanTaskSnapshot hidden = host.Scan(false);
  EXPECT_THAT(hidden.task_id, StartsWith("twain-scan-"));
  EXPECT_EQ(hidden.status, "completed") << hidden.message;
}

// A child that answers its close without closing keeps the source: the
// hidden scan is refused and the session keeps its child session.
TEST(HelperRoutesDriver, DISABLED_AChildThatKeepsTheSourceRefusesTheHiddenScan) {
  Host host(kBridgeId, false);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const tw::TwainScanResult refused = host.Start(false);
    EXPECT_EQ(refused.code, 1714);
    EXPECT_EQ(refused.message, "TWAIN helper source close failed before direct hidden scan: busy");
  }
}

TEST(HelperRoutesDriver, DISABLED_AFailedNativeTransferMovesLaterHiddenScansToTheChild) {
  Host host;
  EXPECT_EQ(host.Scan(true).status, "completed");  // learns the child route
  EXPECT_EQ(host.Scan(false).status, "completed");
  const tw::TwainScanTaskSnapshot failed = host.Scan(false);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_THAT(failed.message,
              EndsWith("; current task failed; subsequent scans will use the compatible low-VA "
                       "helper route"));
  const tw::TwainScanTaskSnapshot in_child = host.Scan(false);
  EXPECT_THAT(in_child.task_id, StartsWith("twain-bridge-scan-"));
  EXPECT_EQ(in_child.status, "completed") << in_child.message;
}

// ---------------------------------------------------------------------------
// Test side.

using Callers = std::vector<std::string>;

class HelperRoutesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kIs32Bit) GTEST_SKIP() << "the routes move sessions to a 64-bit helper only";
  }

  // "host" or "child" for each call of the message, in order.
  std::vector<std::string> CallersOf(const std::string& msg, DWORD host_pid) const {
    std::vector<std::string> callers;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("msg", "") == msg) {
        callers.push_back(call.value("pid", 0u) == host_pid ? "host" : "child");
      }
    }
    return callers;
  }

  ProgramFolder folder_{"scanmule_routes"};
};


TEST_F(HelperRoutesEndToEnd, AUiScanRunsInTheChildAndAHiddenScanHere) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const DWORD host =
      RunDriverCopy(folder_, "HelperRoutesDriver.DISABLED_UiScanRunsInTheChildAndAHiddenScanComesBack");
  EXPECT_EQ(CallersOf("MSG_ENABLEDS", host), (Callers{"child", "host"}));
  // Opened here, moved to the child for the UI scan, and back for the hidden one.
  EXPECT_EQ(CallersOf("MSG_OPENDS", host), (Callers{"host", "child", "host"}));
  EXPECT_EQ(CallersOf("MSG_CLOSEDS", host), (Callers{"host", "child", "host"}));
}

TEST_F(HelperRoutesEndToEnd, AnIdleChildThatEndedIsReplacedForTheNextUiScan) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const DWORD host = RunDriverCopy(
      folder_, "HelperRoutesDriver.DISABLED_AUiScanAfterTheIdleChildEndedRunsInANewChild");
  std::vector<DWORD> scanners;
  for (const json& call : folder_.JournalCalls()) {
    if (call.value("msg", "") == "MSG_ENABLEDS") scanners.push_back(call.value("pid", 0u));
  }
  ASSERT_EQ(CallersOf("MSG_ENABLEDS", host), (Callers{"child", "child"}));
  EXPECT_NE(scanners[0], scanners[1]);
}

TEST_F(HelperRoutesEndToEnd, AHiddenScanOfAnExplicitSameArchitectureBridgeIdRunsHere) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const DWORD host = RunDriverCopy(
      folder_, "HelperRoutesDriver.DISABLED_AHiddenScanOfAnExplicitBridgeIdRunsHere");
  EXPECT_EQ(CallersOf("MSG_OPENDS", host), (Callers{"child", "host", "child", "host"}));
  EXPECT_EQ(CallersOf("MSG_ENABLEDS", host), (Callers{"host", "host"}));
}

TEST_F(HelperRoutesEndToEnd, AHiddenScanAfterAFailedDirectOpenOpensTheSourceHere) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}},
                       {"faults",
                        {{{"dat", "DAT_IDENTITY"},
                          {"msg", "MSG_OPENDS"},
                          {"helper_mode", false},
                          {"occurrence", 1},
                          {"rc", "TWRC_FAILURE"}}}}});
  const DWORD host = RunDriverCopy(
      folder_, "HelperRoutesDriver.DISABLED_AHiddenScanAfterAFailedDirectOpenTriesAgain");
  // Nothing is left to close in the child before the second open here.
  EXPECT_EQ(CallersOf("MSG_OPENDS", host), (Callers{"child", "host", "host"}));
  EXPECT_EQ(CallersOf("MSG_CLOSEDS", host), (Callers{"child", "host"}));
  EXPECT_EQ(CallersOf("MSG_ENABLEDS", host), (Callers{"host"}));
}

TEST_F(HelperRoutesEndToEnd, AChildThatDoesNotCloseItsSessionKeepsTheHiddenScanOut) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  // The fake child stands in for the same-architecture helper.
  tools::test_host::CopyIntoFolder(tools::test_host::BuiltFilePath(FAKE_HELPER_EXE_PATH),
                                   folder_.path(), "scanmule_x64.exe");
  const fs::path script = folder_.path() / "child_script.json";
  const fs::path record = folder_.path() / "child_record.jsonl";
  const json reply_open = {
      {"reply",
       {{"code", 0},
        {"message", "ok"},
        {"data", {{"opened", true}, {"session_id", "hs-1"}, {"source", json::object()}}}}}};
  const json reply_close = {
      {"reply", {{"code", 0}, {"message", "busy"}, {"data", {{"closed", false}}}}}};
  std::ofstream(script, std::ios::binary)
      << json{{"record", record.u8string()},
              {"requests", {{"twain.open", {reply_open}}, {"twain.close", {reply_close}}}}}
             .dump();
  const DWORD host =
      RunDriverCopy(folder_, "HelperRoutesDriver.DISABLED_AChildThatKeepsTheSourceRefusesTheHiddenScan",
                    {{"FAKE_HELPER_SCRIPT", script.u8string()}});
  EXPECT_TRUE(CallersOf("MSG_OPENDS", host).empty());
  // Each refused scan asked the child to close the same session again.
  std::vector<json> closes;
  std::istringstream lines(ReadFileText(record));
  std::string line;
  while (std::getline(lines, line)) {
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "request") continue;
    const json request = json::parse(event.value("line", ""), nullptr, false);
    if (request.value("method", "") == "twain.close") closes.push_back(request["params"]);
  }
  ASSERT_GE(closes.size(), 2u);
  EXPECT_EQ(closes[0], (json{{"session_id", "hs-1"}}));
  EXPECT_EQ(closes[1], (json{{"session_id", "hs-1"}}));
}

TEST_F(HelperRoutesEndToEnd, AFailedNativeTransferHereMovesLaterHiddenScansToTheChild) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}},
                       {"faults",
                        {{{"dat", "DAT_IMAGENATIVEXFER"},
                          {"occurrence", 2},
                          {"helper_mode", false},
                          {"unlockable_handle", true}}}}});
  const DWORD host = RunDriverCopy(
      folder_, "HelperRoutesDriver.DISABLED_AFailedNativeTransferMovesLaterHiddenScansToTheChild");
  EXPECT_EQ(CallersOf("MSG_ENABLEDS", host), (Callers{"child", "host", "host", "child"}));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
