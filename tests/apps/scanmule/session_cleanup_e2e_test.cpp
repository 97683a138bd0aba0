// The return of a session to TWAIN state 4 before it is closed, against the
// virtual DSM, with the journal showing the calls of each clean-up.
//
// Sessions reach the enabled states only through a scan, so the clean-up is
// driven in-process: the test starts a copy of this program in a folder
// that holds the virtual DSM, running one of the (otherwise disabled)
// driver tests below. The driver runs a worker as a host application
// would, enables the source itself on the worker's host thread, and closes
// it through the worker; the test then reads the DSM's journal.
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"
#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using module::twain::TwainCloseResult;
using module::twain::TwainOpenRequest;
using module::twain::TwainSourceSession;
using module::twain::TwainTaskSnapshotStore;
using module::twain::TwainWorker;
using ::testing::ElementsAre;
namespace tw = module::twain;

const std::string kSourceId = "twain:Virtual-Scanner:1";

// ---------------------------------------------------------------------------
// Driver side: runs in the copy, beside the DSM.

// The outcome of one step run on the host thread.
struct HostStep {
  std::int32_t code = 0;
  std::string message = "ok";
  bool ok = false;
  std::string text;
};

class Driver {
 public:
  Driver() : worker_(TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>())) {}
  ~Driver() { worker_->Stop(); }

  template <typename F>
  HostStep OnHost(F step) {
    return worker_->Invoke<HostStep>([step]() {
      HostStep result;
      step(&result);
      return result;
    });
  }

  TwainWorker& worker() { return *worker_; }

  // Opens the scenario's source and enables it without its UI, with a
  // window of this thread as parent, so that the source's events reach
  // this thread and not the worker's event handling.
  std::string OpenAndEnable() {
    window_ = CreateWindowExW(0, L"STATIC", L"driver", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(window_, nullptr);
    TwainWorker* worker = worker_.get();
    HWND parent = window_;
    const HostStep opened = OnHost([worker, parent](HostStep* result) {
      TwainOpenRequest request;
      request.source_id = kSourceId;
      const tw::TwainOpenResult open = worker->OpenSource(request);
      result->code = open.code;
      result->message = open.message;
      result->text = open.session_id;
      TwainSourceSession* session = worker->FindSession(open.session_id, nullptr, nullptr);
      if (session == nullptr) return;
      session->user_interface = tw::TW_USERINTERFACE{0, 0, parent};
      session->enable_requested = true;
      session->enabled =
          worker->DsmEntry(&session->identity, tw::DG_CONTROL, tw::DAT_USERINTERFACE,
                           tw::MSG_ENABLEDS, &session->user_interface) == tw::TWRC_SUCCESS;
      result->ok = session->enabled;
    });
    EXPECT_EQ(opened.code, 0) << opened.message;
    EXPECT_TRUE(opened.ok);
    return opened.text;
  }

  // Waits for the source's transfer-ready event on this thread's window and
  // hands it to the source: TWAIN state 6, a transfer pending.
  void AcceptTransferReady(const std::string& session_id) {
    MSG message{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool received = false;
    while (!received && std::chrono::steady_clock::now() < deadline) {
      received = PeekMessageW(&message, window_, 0, 0, PM_REMOVE) != 0;
      if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(received) << "no event from the source";
    TwainWorker* worker = worker_.get();
    const HostStep ready = OnHost([worker, session_id, message](HostStep* result) {
      TwainSourceSession* session = worker->FindSession(session_id, nullptr, nullptr);
      if (session == nullptr) return;
      MSG event_message = message;
      tw::TW_EVENT event{&event_message, tw::MSG_NULL};
      const tw::TW_UINT16 rc = worker->DsmEntry(&session->identity, tw::DG_CONTROL, tw::DAT_EVENT,
                                                tw::MSG_PROCESSEVENT, &event);
      result->ok = rc == tw::TWRC_DSEVENT && event.TWMessage == tw::MSG_XFERREADY;
      session->transfer_pending = result->ok;
    });
    EXPECT_TRUE(ready.ok);
  }

  TwainCloseResult Close(const std::string& session_id) {
    TwainWorker* worker = worker_.get();
    TwainCloseResult closed;
    OnHost([worker, session_id, &closed](HostStep*) { closed = worker->CloseSource(session_id); });
    return closed;
  }

  bool HasSession(const std::string& session_id) {
    TwainWorker* worker = worker_.get();
    return OnHost([worker, session_id](HostStep* result) {
             result->ok = worker->FindSession(session_id, nullptr, nullptr) != nullptr;
           })
        .ok;
  }

 private:
  std::shared_ptr<TwainWorker> worker_;
  HWND window_ = nullptr;
};

TEST(SessionCleanupDriver, DISABLED_EnabledSession) {
  Driver driver;
  const std::string session_id = driver.OpenAndEnable();
  const TwainCloseResult closed = driver.Close(session_id);
  EXPECT_EQ(closed.code, 0) << closed.message;
  EXPECT_TRUE(closed.closed);
  EXPECT_TRUE(closed.was_opened);
}

TEST(SessionCleanupDriver, DISABLED_TransferPendingAtClose) {
  Driver driver;
  const std::string session_id = driver.OpenAndEnable();
  driver.AcceptTransferReady(session_id);
  const TwainCloseResult closed = driver.Close(session_id);
  EXPECT_EQ(closed.code, 0) << closed.message;
  EXPECT_TRUE(closed.closed);
}

TEST(SessionCleanupDriver, DISABLED_EndTransfersAfterAScan) {
  Driver driver;
  const std::string session_id = driver.OpenAndEnable();
  driver.AcceptTransferReady(session_id);
  TwainWorker* worker = &driver.worker();
  const HostStep cleanup = driver.OnHost([worker, session_id](HostStep* result) {
    TwainSourceSession* session = worker->FindSession(session_id, nullptr, nullptr);
    result->ok = worker->CleanupTwainSession(session, true, &result->text);
    result->message = session->enabled || session->transfer_pending ? "flags left" : "flags clear";
  });
  EXPECT_TRUE(cleanup.ok);
  EXPECT_EQ(cleanup.message, "flags clear");
  const std::string ok_report =
      " rc=TWRC_SUCCESS(0) status_rc=TWRC_SUCCESS(0) condition=TWCC_SUCCESS(0)";
  EXPECT_EQ(cleanup.text, "MSG_ENDXFER" + ok_report + "; MSG_RESET" + ok_report +
                              "; MSG_DISABLEDS" + ok_report + "; state_after=4");
  EXPECT_TRUE(driver.Close(session_id).closed);
}

TEST(SessionCleanupDriver, DISABLED_FailingDisableRefusesTheClose) {
  Driver driver;
  const std::string session_id = driver.OpenAndEnable();
  const TwainCloseResult refused = driver.Close(session_id);
  EXPECT_EQ(refused.code, 1714);
  EXPECT_EQ(refused.message, "TWAIN source cannot return to State 4 before close");
  EXPECT_FALSE(refused.closed);
  EXPECT_TRUE(refused.was_opened);
  EXPECT_TRUE(driver.HasSession(session_id));
  // The worker's end closes the session before the DSM.
}

TEST(SessionCleanupDriver, DISABLED_EnabledSessionLeftToTheEnd) {
  Driver driver;
  driver.OpenAndEnable();
  // The worker's end closes the session.
}

// A cancel and a new scan both wait in the host queue while the first page
// of a transfer ends (its MSG_ENDXFER is slow); both run between the images.
// The first scan's end must leave the second scan's source enabled.
TEST(SessionCleanupDriver, DISABLED_ScanStartedWhileATransferEnds) {
  auto store = std::make_shared<TwainTaskSnapshotStore>();
  auto worker = TwainWorker::Create(store);
  worker->Start();
  std::string session_id;
  const HostStep opened = worker->Invoke<HostStep>([worker, &session_id]() {
    HostStep result;
    TwainOpenRequest request;
    request.source_id = kSourceId;
    const tw::TwainOpenResult open = worker->OpenSource(request);
    session_id = open.session_id;
    tw::TwainScanRequest scan;
    scan.session_id = open.session_id;
    const tw::TwainScanResult started = worker->StartScan(scan);
    result.code = open.code != 0 ? open.code : started.code;
    result.text = started.task_id;
    return result;
  });
  ASSERT_EQ(opened.code, 0) << opened.message;
  ASSERT_EQ(opened.text, "twain-scan-1");

  const auto wait_for = [&store](const std::string& task_id, auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    tw::TwainScanTaskSnapshot task;
    while (std::chrono::steady_clock::now() < deadline) {
      task = store->GetTask(task_id).task;
      if (done(task)) return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << task_id << " stopped at " << task.status << "/" << task.phase;
    return task;
  };
  wait_for("twain-scan-1", [](const tw::TwainScanTaskSnapshot& task) { return task.page_count >= 1; });
  worker->PostToHost([worker]() { worker->CancelScan("twain-scan-1"); });
  worker->PostToHost([worker, session_id]() {
    tw::TwainScanRequest scan;
    scan.session_id = session_id;
    worker->StartScan(scan);
  });
  const auto terminal = [](const tw::TwainScanTaskSnapshot& task) {
    return tw::IsTerminalTaskStatus(task);
  };
  EXPECT_EQ(wait_for("twain-scan-1", terminal).status, "cancelled");
  const tw::TwainScanTaskSnapshot second = wait_for("twain-scan-2", terminal);
  EXPECT_EQ(second.status, "completed") << second.message;
  EXPECT_EQ(second.page_count, 3);
  worker->Stop();
}

// Late ends of a task that has already ended change nothing: not the task,
// and not the source, which by then serves the next scan.
TEST(SessionCleanupDriver, DISABLED_AnEndedTaskStaysAsItEnded) {
  auto store = std::make_shared<TwainTaskSnapshotStore>();
  auto worker = TwainWorker::Create(store);
  const HostStep ended = worker->Invoke<HostStep>([worker, store]() {
    HostStep result;
    TwainOpenRequest request;
    request.source_id = kSourceId;
    const tw::TwainOpenResult open = worker->OpenSource(request);
    tw::TwainScanRequest scan;
    scan.session_id = open.session_id;
    const std::string first = worker->StartScan(scan).task_id;
    worker->DrainHostTasks();  // the scan body: enabled, waiting for the source
    const tw::TwainScanTaskSnapshot cancelled = worker->CancelScan(first).task;
    const std::string second = worker->StartScan(scan).task_id;
    worker->DrainHostTasks();

    worker->FailScanTask(first, 1714, "late failure");
    worker->FinishTransferTask(first, true);
    tw::TwainScanTaskSnapshot changed = cancelled;
    changed.status = "running";
    worker->UpdateTask(changed, 0);

    const std::string unchanged = tw::ScanTaskSignature(cancelled, 0);
    const TwainSourceSession* session = worker->FindSession(open.session_id, nullptr, nullptr);
    const tw::TwainScanTaskSnapshot next = store->GetTask(second).task;
    result.ok = cancelled.status == "cancelled" &&
                tw::ScanTaskSignature(store->GetTask(first).task, 0) == unchanged &&
                session != nullptr && session->enabled && next.phase == "waiting_transfer_ready";
    result.text = store->GetTask(first).task.status + ", next " + next.phase +
                  (session != nullptr && session->enabled ? ", enabled" : ", disabled");
    return result;
  });
  EXPECT_TRUE(ended.ok) << ended.text;
  worker->Stop();
}

// ---------------------------------------------------------------------------
// Test side.

class SessionCleanupEndToEnd : public ::testing::Test {
 protected:
  // Runs the named driver test in a copy of this program inside the
  // program folder and expects it to pass.
  void RunDriver(const std::string& name, const json& scenario) {
    folder_.SetScenario(scenario);
    RunDriverCopy(folder_, "SessionCleanupDriver.DISABLED_" + name);
  }

  std::vector<std::string> CallsFromOpen() const {
    return CallTexts(folder_.JournalCalls(), "DAT_IDENTITY/MSG_OPENDS");
  }

  ProgramFolder folder_{"scanmule_cleanup"};
};

json OneSource(int pages, const json& faults = json::array()) {
  json source = {{"product_name", "Virtual Scanner"},
                 {"id", 1},
                 {"events", {"MSG_XFERREADY"}},
                 {"pages", json::array()}};
  for (int page = 0; page < pages; ++page) source["pages"].push_back(json::object());
  return {{"sources", {source}}, {"faults", faults}};
}

const char* const kOpen = "DAT_IDENTITY/MSG_OPENDS -> Virtual Scanner";
const char* const kEnable = "DAT_USERINTERFACE/MSG_ENABLEDS -> Virtual Scanner";
const char* const kDisable = "DAT_USERINTERFACE/MSG_DISABLEDS -> Virtual Scanner";
const char* const kReset = "DAT_PENDINGXFERS/MSG_RESET -> Virtual Scanner";
const char* const kEndTransfer = "DAT_PENDINGXFERS/MSG_ENDXFER -> Virtual Scanner";
const char* const kStatus = "DAT_STATUS/MSG_GET -> Virtual Scanner";
const char* const kCloseSource = "DAT_IDENTITY/MSG_CLOSEDS -> Virtual Scanner";
const char* const kCloseDsm = "DAT_PARENT/MSG_CLOSEDSM";

TEST_F(SessionCleanupEndToEnd, EnabledSessionIsDisabledBeforeItCloses) {
  RunDriver("EnabledSession", OneSource(1));
  EXPECT_THAT(CallsFromOpen(),
              ElementsAre(kOpen, kEnable, kDisable, kStatus, kCloseSource, kCloseDsm));
}

TEST_F(SessionCleanupEndToEnd, PendingTransferIsResetWithoutEndingIt) {
  RunDriver("TransferPendingAtClose", OneSource(2));
  EXPECT_THAT(CallsFromOpen(), ElementsAre(kOpen, kEnable, kReset, kStatus, kDisable, kStatus,
                                           kCloseSource, kCloseDsm));
}

TEST_F(SessionCleanupEndToEnd, ScanCleanupEndsTransfersResetsWhatRemainsAndDisables) {
  RunDriver("EndTransfersAfterAScan", OneSource(2));
  EXPECT_THAT(CallsFromOpen(), ElementsAre(kOpen, kEnable, kEndTransfer, kStatus, kReset, kStatus,
                                           kDisable, kStatus, kCloseSource, kCloseDsm));
}

TEST_F(SessionCleanupEndToEnd, FailingDisableRefusesTheCloseUntilTheWorkerEnds) {
  RunDriver("FailingDisableRefusesTheClose", OneSource(1, {{{"msg", "MSG_DISABLEDS"},
                                                            {"occurrence", 1},
                                                            {"rc", "TWRC_FAILURE"},
                                                            {"cc", "TWCC_OPERATIONERROR"}}}));
  // The refused close sends no MSG_CLOSEDS. At the end the state is unknown,
  // so the clean-up resets (refused in state 5) before it disables, and the
  // source is closed before the DSM.
  EXPECT_THAT(CallsFromOpen(), ElementsAre(kOpen, kEnable, kDisable, kStatus, kReset, kStatus,
                                           kDisable, kStatus, kCloseSource, kCloseDsm));
}

TEST_F(SessionCleanupEndToEnd, ASourceInStateSixIsResetAndDisabledAgain) {
  // The source posts its transfer-ready (and so enters state 6) to the
  // driver's window, which never hands it on. The refused disable
  // (TWCC_SEQERROR) is followed by a reset of the pending transfers and a
  // second disable, at a close and at the worker's end.
  for (const char* driver : {"EnabledSession", "EnabledSessionLeftToTheEnd"}) {
    SCOPED_TRACE(driver);
    fs::remove(folder_.JournalPath());
    json scenario = OneSource(2);
    scenario["sources"][0]["ready_on_post"] = true;
    RunDriver(driver, scenario);
    EXPECT_THAT(CallsFromOpen(), ElementsAre(kOpen, kEnable, kDisable, kStatus, kReset, kStatus,
                                             kDisable, kStatus, kCloseSource, kCloseDsm));
    const std::vector<json> calls = folder_.JournalCalls();
    bool refused = false;
    for (const json& call : calls) {
      refused = refused || (call.value("msg", "") == "MSG_DISABLEDS" &&
                            call.value("cc", "") == "TWCC_SEQERROR");
    }
    EXPECT_TRUE(refused);
  }
}

TEST_F(SessionCleanupEndToEnd, TheEndOfAnInterruptedScanLeavesTheNextScanAlone) {
  json scenario = OneSource(3, {{{"msg", "MSG_ENDXFER"}, {"occurrence", 1}, {"delay_ms", 1500}}});
  RunDriver("ScanStartedWhileATransferEnds", scenario);
}

TEST_F(SessionCleanupEndToEnd, AnEndedTaskIsNeitherChangedNorCleanedUpAgain) {
  RunDriver("AnEndedTaskStaysAsItEnded", OneSource(1, json::array()));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
