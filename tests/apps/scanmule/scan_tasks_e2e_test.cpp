// Scan tasks end to end: "twain.scan" answers at once with a queued task,
// "twain.scan_get" follows it to its end, "twain.scan_cancel" ends it, and
// the DSM's journal shows how the source was enabled and returned to
// TWAIN state 4.
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"
#include "test_host/unique_token.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tools::test_host::HelperSession;

// The session id the helper is expected to hand back for the first open of the source; Open
// asserts it, and Scan sends it unless a caller gives another.
constexpr const char* kSession = "twain-session-1";

// A task with no "status" field reads as "" here and counts as not ended, so polling keeps going
// rather than stopping on a malformed answer.
bool IsTerminal(const json& task) {
  const std::string status = task.value("status", "");
  return status == "completed" || status == "failed" || status == "cancelled";
}

// A helper with one open session of the scenario's source "Camera" (id 1).
class ScanTasksEndToEnd : public ::testing::Test {
 protected:
  // source_fields is merged over the scenario's default source with json::update, so a key such as
  // "events" or "capabilities" replaces the default rather than adding to it. The scenario must be
  // written before Start, because the helper is started against it. The ASSERTs end only this
  // helper function, not the calling test.
  void Open(const json& source_fields = json::object(), const json& faults = json::array()) {
    json source = ScenarioSource("Camera", 1);
    source.update(source_fields);
    folder_->SetScenario({{"sources", {source}}, {"faults", faults}});
    session_ = folder_->Start();
    ASSERT_NE(session_, nullptr);
    const json opened = Request(*session_, "twain.open", {{"source_id", "twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    ASSERT_EQ(opened["data"]["session_id"], kSession);
  }

  // A caller's own session_id is kept (RefusesScansWithoutCreatingTasks sends an unknown one); any
  // other request gets kSession. Open must have run first, since session_ is dereferenced.
  json Scan(json params = json::object()) {
    params["session_id"] = params.value("session_id", kSession);
    return Request(*session_, "twain.scan", params);
  }

  json Get(const std::string& task_id) {
    return Request(*session_, "twain.scan_get", {{"task_id", task_id}});
  }

  // Polls the task until `done` holds for it (or 15 s pass); its last state.
  template <typename Done>
  json PollUntil(const std::string& task_id, Done done) {
    // Polls every 20 ms until the 15 s deadline, so a stuck task costs the test about 750 polls
    // before it fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    json task;
    while (std::chrono::steady_clock::now() < deadline) {
      const json answer = Get(task_id);
      // EXPECT rather than ASSERT: a bad answer is recorded and polling goes on, so one lost poll
      // does not end the wait.
      EXPECT_EQ(answer["code"], 0) << answer.dump();
      task = answer["data"]["task"];
      if (done(task)) return task;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last state seen is still returned after a timeout, so the caller's checks report what
    // the task looked like when it stalled.
    ADD_FAILURE() << "task " << task_id << " stopped at " << task.dump();
    return task;
  }

  // IsTerminal is passed as the predicate, so this waits for completed, failed or cancelled.
  json PollToEnd(const std::string& task_id) { return PollUntil(task_id, IsTerminal); }

  // The calls to the source from the first enable on, capability, event and
  // status calls left out.
  std::vector<std::string> EnableSequence() const {
    // The journal texts are filtered a second time because DAT_STATUS queries can fall between the
    // enable and the disable.
    std::vector<std::string> sequence;
    for (const std::string& text : CallTexts(folder_->JournalCalls(), "DAT_USERINTERFACE")) {
      // rfind with position 0 is a starts-with test: only texts that begin with "DAT_STATUS" are
      // dropped.
      if (text.rfind("DAT_STATUS", 0) != 0) sequence.push_back(text);
    }
    return sequence;
  }

  // The show_ui flag of each enable the helper sent, in order; checked
  // against the journal's count (a faulted call records no flags there).
  std::vector<int> EnableShowUi() const {
    std::vector<int> flags;
    // The trace is read once, so the flags reflect only the trace written so far.
    const std::string trace = Trace();
    const std::string begin = "worker.enable_ds.begin ";
    // Each search starts one character past the last match, so every "worker.enable_ds.begin "
    // line is visited once and in order.
    for (std::size_t at = trace.find(begin); at != std::string::npos;
         at = trace.find(begin, at + 1)) {
      const std::size_t flag = trace.find(" show_ui=", at);
      // flag points at the space of " show_ui=", which is 9 characters long, so flag + 9 is the
      // digit itself. "show_ui=1" gives 1; any other character gives 0.
      if (flag != std::string::npos) flags.push_back(trace[flag + 9] == '1' ? 1 : 0);
    }
    std::size_t journal_enables = 0;
    for (const json& call : folder_->JournalCalls()) {
      if (call.value("msg", "") == "MSG_ENABLEDS") ++journal_enables;
    }
    // If a begin line in the trace has no matching MSG_ENABLEDS in the journal, or the other way
    // round, the two records disagree and this fails. The flags are still returned, so the
    // caller's comparison also runs.
    EXPECT_EQ(journal_enables, flags.size());
    return flags;
  }

  // The trace file is named after the helper's process id and is reread on every call, so each
  // check sees what the helper has written up to that moment.
  std::string Trace() const { return ReadFileText(folder_->TracePath(session_->process().id())); }

  // Kept behind a unique_ptr so that tests looping over cases can give each case a fresh folder
  // and scenario.
  std::unique_ptr<ProgramFolder> folder_ = std::make_unique<ProgramFolder>("scanmule_scan");
  // Null until Open starts the helper; the looping tests reset it after CloseAndWait.
  std::unique_ptr<HelperSession> session_;
};

TEST_F(ScanTasksEndToEnd, AnswersAtOnceWithAQueuedTaskAndEndsWhenTheSourceCloses) {
  // MSG_CLOSEDSREQ is the source's only event, so the scan is ended by the source asking to close,
  // never by a transfer.
  Open({{"events", {"MSG_CLOSEDSREQ"}}});
  // A parent handle that names no window gives way to the helper's own window.
  const json accepted = Scan({{"connection_id", "conn-7"},
                              {"transfer_mechanism", "MEMORY"},
                              {"ui_parent_handle", 12345}});
  // The answer comes back while the task is still queued, before any work on the source has been
  // done.
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  EXPECT_EQ(accepted["message"], "ok");
  EXPECT_EQ(accepted["data"]["accepted"], true);
  EXPECT_EQ(accepted["data"]["task_id"], "twain-scan-1");
  const json queued = accepted["data"]["task"];
  EXPECT_EQ(queued["status"], "queued");
  EXPECT_EQ(queued["phase"], "queued");
  EXPECT_EQ(queued["progress"], 0);
  EXPECT_EQ(queued["message"], "TWAIN no-UI scan queued");
  EXPECT_EQ(queued["connection_id"], "conn-7");
  EXPECT_EQ(queued["session_id"], kSession);
  // The request's "MEMORY" is reported in lower case.
  EXPECT_EQ(queued["transfer_mechanism"], "memory");
  EXPECT_EQ(queued["export_type"], "multi-page");
  EXPECT_EQ(queued["output_type"], "images");
  // The default page folder is derived from the work folder and the task id:
  // tasks/twain/<task_id>/pages.
  const fs::path pages = folder_->WorkFolder() / "tasks" / "twain" / "twain-scan-1" / "pages";
  EXPECT_EQ(fs::path(fs::u8path(queued["output_dir"].get<std::string>())), pages);
  EXPECT_FALSE(queued["started_at"].get<std::string>().empty());
  // A task that has not moved on since it was queued has the same update time as start time.
  EXPECT_EQ(queued["updated_at"], queued["started_at"]);

  // The source closes itself before any transfer, so this ends cancelled rather than completed.
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "cancelled");
  EXPECT_EQ(task["phase"], "cancelled");
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["message"], "TWAIN scan closed by source");
  // The source's current mechanism wins over the request.
  EXPECT_EQ(task["transfer_mechanism"], "native");
  // The page folder exists even though no page was written.
  EXPECT_TRUE(fs::is_directory(pages));

  // Exactly one enable and one disable: the source went from state 5 back to state 4 once.
  EXPECT_THAT(EnableSequence(), ElementsAre("DAT_USERINTERFACE/MSG_ENABLEDS -> Camera",
                                            "DAT_USERINTERFACE/MSG_DISABLEDS -> Camera"));
  const std::string trace = Trace();
  // These phases appear in the trace in the order the task passes through them; each is looked for
  // separately.
  for (const char* phase : {"status=running phase=setting_capabilities",
                            "status=running phase=source_enabling",
                            "status=running phase=waiting_transfer_ready",
                            "status=cancelled phase=cancelled"}) {
    EXPECT_THAT(trace, HasSubstr("task=twain-scan-1 " + std::string(phase)));
  }
  EXPECT_THAT(trace, HasSubstr("worker.enable_ds.begin"));
  // 12345 names no window, so the trace shows the no-UI enable parented to the helper.
  EXPECT_THAT(trace, HasSubstr("show_ui=0 ui_parent=helper"));

  // The source is back in state 4: the session closes normally.
  const json closed = Request(*session_, "twain.close", {{"session_id", kSession}});
  EXPECT_EQ(closed["code"], 0) << closed.dump();
  EXPECT_EQ(closed["data"]["closed"], true);
}

TEST_F(ScanTasksEndToEnd, ScansEveryPageAndCompletes) {
  // One page entry with repeat 2 gives two pages; MSG_XFERREADY lets the transfer begin.
  Open({{"pages", {{{"width", 40}, {"height", 20}, {"bit_depth", 24}, {"repeat", 2}}}},
        {"events", {"MSG_XFERREADY"}}});
  // Scan's params are empty, so the helper applies its defaults, including the native mechanism
  // seen below.
  ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "completed");
  EXPECT_EQ(task["phase"], "completed");
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["message"], "TWAIN scan completed");
  EXPECT_EQ(task["page_count"], 2);
  EXPECT_EQ(task["error"], "");
  const fs::path pages = folder_->WorkFolder() / "tasks" / "twain" / "twain-scan-1" / "pages";
  // ASSERT stops the test here, because the checks that follow index both paths.
  ASSERT_EQ(task["output_paths"].size(), 2u) << task.dump();
  // Page files are numbered from 1 with three digits: page 2 becomes twain-page-002.bmp.
  EXPECT_EQ(fs::u8path(task["output_paths"][0].get<std::string>()), pages / "twain-page-001.bmp");
  EXPECT_EQ(fs::u8path(task["output_paths"][1].get<std::string>()), pages / "twain-page-002.bmp");
  for (const json& path : task["output_paths"]) {
    EXPECT_GT(fs::file_size(fs::u8path(path.get<std::string>())), 0u);
  }
  // With two pages, the last page path is output_paths[1].
  EXPECT_EQ(task["last_page_path"], task["output_paths"][1]);
  EXPECT_EQ(task["assets"].size(), 2u);

  const std::vector<std::string> sequence = EnableSequence();
  ASSERT_FALSE(sequence.empty());
  EXPECT_EQ(sequence.front(), "DAT_USERINTERFACE/MSG_ENABLEDS -> Camera");
  EXPECT_EQ(sequence.back(), "DAT_USERINTERFACE/MSG_DISABLEDS -> Camera");
  const std::string trace = Trace();
  // No mechanism was requested, and the trace records native as the mechanism asked for.
  EXPECT_THAT(trace, HasSubstr("worker.transfer_mechanism source=twain:Camera:1 "
                               "task=twain-scan-1 requested=native"));
  EXPECT_THAT(trace, HasSubstr("task=twain-scan-1 status=running phase=transferring"));
  // The source is back in state 4 and free for the next scan.
  EXPECT_EQ(Scan()["data"]["task_id"], "twain-scan-2");
}

// The mechanism requested is native in both cases; what the source reports as current before the
// enable decides the outcome.
TEST_F(ScanTasksEndToEnd, TheSourcesCurrentMechanismDecidesBeforeTheEnable) {
  struct Case {
    const char* current;
    const char* status;
    const char* mechanism;
    const char* message;
  };
  // TWSX_MEMORY is among the source's values, so the task adopts "memory" and carries on.
  // TWSX_MEMFILE is rejected: the task fails and still reports native.
  const std::vector<Case> cases = {
      {"TWSX_MEMORY", "running", "memory", "waiting TWAIN transfer ready"},
      {"TWSX_MEMFILE", "failed", "native", "invalid TWAIN transfer mechanism capability"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    // A new folder per case; the previous case's helper was closed at the end of its iteration.
    folder_ = std::make_unique<ProgramFolder>("scanmule_scan");
    // With no events the source never reports a transfer, so a running task stops at
    // waiting_transfer_ready.
    Open({{"capabilities",
           {{{"cap", "ICAP_XFERMECH"}, {"container", "enumeration"},
             {"values", {"TWSX_NATIVE", "TWSX_MEMORY", "TWSX_MEMFILE"}},
             {"current", c.current}}}},
          {"events", json::array()}});
    ASSERT_EQ(Scan({{"transfer_mechanism", "native"}})["code"], 0);
    // Polling stops at waiting_transfer_ready as well as at an end, because the running case never
    // ends by itself.
    const json task = PollUntil("twain-scan-1", [](const json& t) {
      return IsTerminal(t) || t["phase"] == "waiting_transfer_ready";
    });
    EXPECT_EQ(task["status"], c.status);
    EXPECT_EQ(task["transfer_mechanism"], c.mechanism);
    EXPECT_THAT(task["message"].get<std::string>(), StartsWith(c.message));
    // The helper must exit with code 0 before the next case replaces the folder.
    EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
    session_.reset();
  }
}

TEST_F(ScanTasksEndToEnd, RefusesScansWithoutCreatingTasks) {
  Open({{"events", json::array()}});
  // A path that Windows would end at its NUL.
  for (const char* key : {"output_path", "output_dir"}) {
    // The length 16 keeps the embedded NUL and "b.bmp" in the string; the const char* constructor
    // would stop at the NUL and give "C:\scans\a".
    const json refused = Scan({{key, std::string("C:\\scans\\a\0b.bmp", 16)}});
    EXPECT_EQ(refused["code"], 1002) << key;
    EXPECT_EQ(refused["message"], std::string(key) + " must not contain a NUL character");
    EXPECT_EQ(refused["data"]["accepted"], false);
  }
  // Refused before any task is made: the answer carries an empty task_id.
  const json unknown = Scan({{"session_id", "twain-session-9"}});
  EXPECT_EQ(unknown["code"], 1711);
  EXPECT_EQ(unknown["message"], "TWAIN source session not found");
  EXPECT_EQ(unknown["data"]["accepted"], false);
  EXPECT_EQ(unknown["data"]["task_id"], "");

  // With no events, the first scan stays running in state 5, which makes the next two requests
  // meet a busy source.
  ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
  const json second = Scan();
  EXPECT_EQ(second["code"], 1712);
  EXPECT_EQ(second["message"], "TWAIN source is scanning");
  const json close = Request(*session_, "twain.close", {{"session_id", kSession}});
  // Closing is refused while a scan runs; the message says the scan must be cancelled first.
  EXPECT_EQ(close["code"], 1712);
  EXPECT_EQ(close["message"], "TWAIN source is scanning; cancel the scan before closing source");

  // twain-scan-2 was never created: none of the refused scans above took a task number.
  const json missing = Get("twain-scan-2");
  EXPECT_EQ(missing["code"], 1714);
  EXPECT_EQ(missing["message"], "TWAIN scan task not found");
  const json cancel_missing = Request(*session_, "twain.scan_cancel", {{"task_id", "nope"}});
  EXPECT_EQ(cancel_missing["code"], 1714);
  EXPECT_EQ(cancel_missing["message"], "TWAIN scan task not found");
}

TEST_F(ScanTasksEndToEnd, CancelEndsAWaitingScanAndFreesTheSource) {
  // With no events the task can only end by the cancel below.
  Open({{"events", json::array()}});  // the source never reports a transfer
  ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
  // Waiting for this phase ensures the source has been enabled, so the cancel must disable it.
  PollUntil("twain-scan-1",
            [](const json& task) { return task["phase"] == "waiting_transfer_ready"; });

  // The answer already holds the final cancelled task: no polling is needed.
  const json cancelled = Request(*session_, "twain.scan_cancel", {{"task_id", "twain-scan-1"}});
  ASSERT_EQ(cancelled["code"], 0) << cancelled.dump();
  EXPECT_EQ(cancelled["data"]["accepted"], true);
  const json task = cancelled["data"]["task"];
  EXPECT_EQ(task["status"], "cancelled");
  EXPECT_EQ(task["phase"], "cancelled");
  EXPECT_EQ(task["progress"], 100);
  EXPECT_EQ(task["message"], "cancelled");
  EXPECT_EQ(task["cancel_requested"], true);
  // Reading the task again returns the same object, so the cancel's answer was final.
  EXPECT_EQ(Get("twain-scan-1")["data"]["task"], task);
  // The cancel sent one MSG_DISABLEDS for the one enable, returning the source to state 4.
  EXPECT_THAT(EnableSequence(), ElementsAre("DAT_USERINTERFACE/MSG_ENABLEDS -> Camera",
                                            "DAT_USERINTERFACE/MSG_DISABLEDS -> Camera"));

  // Cancelling a finished task changes nothing.
  const json again = Request(*session_, "twain.scan_cancel", {{"task_id", "twain-scan-1"}});
  // A finished task is cancelled again with success code 0 and stays unchanged.
  EXPECT_EQ(again["code"], 0);
  EXPECT_EQ(again["data"]["task"], task);
  // The next scan may start, and it takes the next number.
  EXPECT_EQ(Scan()["data"]["task_id"], "twain-scan-2");
}

TEST_F(ScanTasksEndToEnd, AFailedOrCancelledEnableFailsTheTaskAndTheNextScanRuns) {
  struct Case {
    const char* rc;
    const char* message_start;
  };
  // Both rc values fail the task; the expected message also includes the status call's own result,
  // TWRC_SUCCESS(0).
  const Case cases[] = {
      {"TWRC_FAILURE", "enable TWAIN source failed: enable_rc=TWRC_FAILURE, status_rc=TWRC_SUCCESS(0)"},
      {"TWRC_CANCEL", "enable TWAIN source cancelled: enable_rc=TWRC_CANCEL, status_rc=TWRC_SUCCESS(0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    folder_ = std::make_unique<ProgramFolder>("scanmule_scan");
    // The fault hits only the first MSG_ENABLEDS. The second scan's enable succeeds, and
    // MSG_CLOSEDSREQ then ends it.
    Open({{"events", {"MSG_CLOSEDSREQ"}}},
         {{{"source", "Camera"}, {"msg", "MSG_ENABLEDS"}, {"occurrence", 1}, {"rc", c.rc},
           {"cc", "TWCC_BUMMER"}}});
    // Without permission for the vendor UI there is no retry.
    ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
    const json task = PollToEnd("twain-scan-1");
    EXPECT_EQ(task["status"], "failed");
    EXPECT_EQ(task["phase"], "failed");
    EXPECT_EQ(task["progress"], 100);
    // The source stayed in state 4: nothing was sent to undo the enable, and
    // the message carries the enable's own detail only.
    const std::string message = task["message"];
    EXPECT_THAT(message, StartsWith(c.message_start));
    // The condition code from the fault appears with its number: TWCC_BUMMER(1).
    EXPECT_THAT(message, HasSubstr(", condition=TWCC_BUMMER(1)"));
    EXPECT_THAT(message, ::testing::Not(HasSubstr("state_after")));
    // The error field holds the same text as the message.
    EXPECT_EQ(task["error"], message);
    // One enable, sent without the UI; a failed enable gets no retry here.
    EXPECT_THAT(EnableShowUi(), ElementsAre(0));

    // A user who presses Scan again gets a scan.
    ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-2");
    // The second scan is ended by the source's close request, not by a failure.
    EXPECT_EQ(PollToEnd("twain-scan-2")["message"], "TWAIN scan closed by source");
    // Two enables but only one disable: the failed enable left the source in state 4, so only the
    // second needed undoing.
    EXPECT_THAT(EnableSequence(), ElementsAre("DAT_USERINTERFACE/MSG_ENABLEDS -> Camera",
                                              "DAT_USERINTERFACE/MSG_ENABLEDS -> Camera",
                                              "DAT_USERINTERFACE/MSG_DISABLEDS -> Camera"));
    EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
    session_.reset();
  }
}

TEST_F(ScanTasksEndToEnd, EnableOutcomesWithVendorUiFallback) {
  struct Case {
    const char* name;
    json fault;
    const char* status;
    const char* message_start;
    std::vector<int> enables;
    bool ui_required;
  };
  // Every fault below targets the first MSG_ENABLEDS to Camera. `with` merges a case's rc and cc
  // into this template.
  const json first_enable = {{"source", "Camera"}, {"msg", "MSG_ENABLEDS"}, {"occurrence", 1}};
  const auto with = [&first_enable](json fields) {
    json fault = first_enable;
    fault.update(fields);
    return fault;
  };
  // The last case's fault has no occurrence field; that case expects both the no-UI and the UI
  // enable to have been tried and the task to fail with the vendor UI message.
  const std::vector<Case> cases = {
      {"retry with the UI after a failed no-UI enable",
       with({{"rc", "TWRC_FAILURE"}, {"cc", "TWCC_BUMMER"}}), "cancelled",
       "TWAIN scan closed by source", {0, 1}, true},
      {"no retry for a device that is offline",
       with({{"rc", "TWRC_FAILURE"}, {"cc", "TWCC_CHECKDEVICEONLINE"}}), "failed",
       "enable TWAIN source failed: enable_rc=TWRC_FAILURE", {0}, false},
      {"no retry after the source cancelled", with({{"rc", "TWRC_CANCEL"}}), "failed",
       "enable TWAIN source cancelled: enable_rc=TWRC_CANCEL", {0}, false},
      {"a failed retry ends the task",
       {{"source", "Camera"}, {"msg", "MSG_ENABLEDS"}, {"rc", "TWRC_FAILURE"}}, "failed",
       "enable TWAIN source with vendor UI failed: enable_rc=TWRC_FAILURE", {0, 1}, true},
  };
  // Each case gets its own folder, scenario and helper, closed at the end of the iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folder_ = std::make_unique<ProgramFolder>("scanmule_scan");
    // Both event lists hold MSG_CLOSEDSREQ, so whichever enable succeeds, the scan ends "closed by
    // source".
    Open({{"events", {"MSG_CLOSEDSREQ"}}, {"ui_events", {"MSG_CLOSEDSREQ"}}},
         json::array({c.fault}));
    // The fallback must be allowed in the request; the refusals checked in the earlier test had no
    // such permission.
    ASSERT_EQ(Scan({{"allow_vendor_ui_fallback", true}})["code"], 0);
    const json task = PollToEnd("twain-scan-1");
    EXPECT_EQ(task["status"], c.status);
    EXPECT_THAT(task["message"].get<std::string>(), StartsWith(c.message_start));
    EXPECT_EQ(task["ui_required"], c.ui_required);
    // The show_ui flag of each enable in order: {0, 1} means a no-UI try and then a retry with the
    // UI.
    EXPECT_EQ(EnableShowUi(), c.enables);
    if (c.ui_required) {
      EXPECT_THAT(Trace(), HasSubstr("task=twain-scan-1 status=running phase=ui_fallback"));
    }
    EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
    session_.reset();
  }
}

TEST_F(ScanTasksEndToEnd, UiScansSkipTheOfflineCheckAndDeferCapabilities) {
  // The source reports itself offline, and its current mechanism is native.
  Open({{"capabilities",
         {{{"cap", "CAP_DEVICEONLINE"}, {"type", "TWTY_BOOL"}, {"current", false}},
          {{"cap", "ICAP_XFERMECH"}, {"container", "enumeration"},
           {"values", {"TWSX_NATIVE", "TWSX_MEMORY"}}, {"current", "TWSX_NATIVE"}}}},
        {"ui_events", {"MSG_CLOSEDSOK"}}});
  // A no-UI scan checks CAP_DEVICEONLINE and is refused with 1714 before any task is made.
  const json offline = Scan();
  EXPECT_EQ(offline["code"], 1714);
  EXPECT_EQ(offline["message"], "TWAIN_DEVICE_OFFLINE: CAP_DEVICEONLINE=false");

  // A UI scan skips the offline check and asks to set the mechanism to memory.
  const json accepted =
      Scan({{"show_ui", true},
            {"capabilities", {{{"cap", "ICAP_XFERMECH"}, {"value", "memory"}}}}});
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  EXPECT_EQ(accepted["data"]["task_id"], "twain-scan-1");  // the refusal took no number
  EXPECT_EQ(accepted["data"]["task"]["message"], "TWAIN UI scan queued");
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "cancelled");
  EXPECT_EQ(task["message"], "TWAIN scan closed by source");
  // One enable, and it was sent with the UI.
  EXPECT_THAT(EnableShowUi(), ElementsAre(1));
  const std::string trace = Trace();
  EXPECT_THAT(trace, HasSubstr("worker.vendor_ui.defer_capabilities source=twain:Camera:1 "
                               "task=twain-scan-1 reason=vendor_ui_before_enable"));
  EXPECT_THAT(trace, HasSubstr("task=twain-scan-1 status=running phase=ui_opening"));
  // The deferred setting was never sent: no MSG_SET on ICAP_XFERMECH appears in the journal.
  for (const json& call : folder_->JournalCalls()) {
    EXPECT_FALSE(call.value("cap", "") == "ICAP_XFERMECH" && call.value("msg", "") == "MSG_SET")
        << call.dump();
  }
}

TEST_F(ScanTasksEndToEnd, AnUnreadableMechanismLeavesTheRequestedOne) {
  // A text that is not UTF-8 cannot be reported: both reads (before the
  // enable and at transfer-ready) count as not read, and the helper lives on.
  Open({{"capabilities",
         {{{"cap", "ICAP_XFERMECH"}, {"type", "TWTY_STR32"}, {"current", {{"hex", "ff"}}}}}},
        {"events", {"MSG_XFERREADY"}}});
  // The scan still completes with one page, by the mechanism requested.
  ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["transfer_mechanism"], "native");
  EXPECT_EQ(task["page_count"], 1);
  // The trace shows the read failed (source_current_read=0), so the requested native mechanism is
  // kept.
  EXPECT_THAT(Trace(), HasSubstr("task=twain-scan-1 requested=native source_current=unavailable "
                                 "source_current_read=0 resolved=native"));
  EXPECT_EQ(session_->CloseAndWait(), std::optional<DWORD>(0));
}

TEST_F(ScanTasksEndToEnd, TheMechanismIsReadAgainWhenTheTransferIsReady) {
  // A UI scan asks nothing before the enable: the source's mechanism is
  // learnt only when it reports the transfer ready.
  Open({{"capabilities",
         {{{"cap", "ICAP_XFERMECH"}, {"container", "enumeration"},
           {"values", {"TWSX_NATIVE", "TWSX_MEMORY"}}, {"current", "TWSX_MEMORY"}}}},
        {"ui_events", {"MSG_XFERREADY"}}});
  // The request asks for native; the source's current value is memory.
  ASSERT_EQ(Scan({{"show_ui", true}, {"transfer_mechanism", "native"}})["code"], 0);
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "completed") << task.dump();
  // The task reports memory: the mechanism read at transfer-ready replaced the one requested.
  EXPECT_EQ(task["transfer_mechanism"], "memory");
  // At least one memory transfer call in the journal shows that memory was in fact used, not only
  // reported.
  bool memory_transfer = false;
  for (const json& call : folder_->JournalCalls()) {
    memory_transfer = memory_transfer || call.value("dat", "") == "DAT_IMAGEMEMXFER";
  }
  EXPECT_TRUE(memory_transfer);
}

TEST_F(ScanTasksEndToEnd, ACancelRunBeforeTheFirstImageStopsTheTransfer) {
  // The transfer-ready read of the mechanism waits until the cancel is
  // queued; it then runs in the host work before the first image.
  const std::string release_name =
      "Local\\scanmule_first_drain_" + tools::test_host::UniqueToken();
  // Manual reset (TRUE) and not set at first (FALSE): the hung call waits until SetEvent below,
  // and the event stays set after that.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(release, nullptr);
  // The fault makes the first MSG_GETCURRENT on ICAP_XFERMECH wait for the named event.
  Open({{"events", {"MSG_XFERREADY"}}},
       {{{"cap", "ICAP_XFERMECH"}, {"msg", "MSG_GETCURRENT"}, {"occurrence", 1},
         {"hang_event", release_name}}});
  ASSERT_EQ(Scan()["data"]["task_id"], "twain-scan-1");
  // Waits up to 15 s for the journal to record the hang; there is no failure on timeout, because
  // the later checks catch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (ReadFileText(folder_->JournalPath()).find("\"action\":\"hang\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The cancel's hand-off is traced as it is queued.
  const auto hand_offs = [this] {
    const std::string trace = Trace();
    std::size_t count = 0;
    for (std::size_t at = trace.find("worker.invoke "); at != std::string::npos;
         at = trace.find("worker.invoke ", at + 1)) {
      ++count;
    }
    return count;
  };
  // The count before the cancel is the baseline that a new hand-off must exceed.
  const std::size_t before_cancel = hand_offs();
  json cancelled;
  // The cancel request runs on its own thread, so this thread can watch the trace for the hand-off
  // and then release the hung call; the thread is joined only after the release.
  std::thread cancel([this, &cancelled] {
    cancelled = Request(*session_, "twain.scan_cancel", {{"task_id", "twain-scan-1"}});
  });
  // A longer limit than the other waits; the loop exits as soon as the count rises.
  const auto queued_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hand_offs() == before_cancel && std::chrono::steady_clock::now() < queued_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(hand_offs(), before_cancel) << "the cancel was not handed to the host thread";
  // Releasing the hang lets the mechanism read return, and the queued cancel then runs before the
  // first image.
  SetEvent(release);
  cancel.join();
  // Closed after the join, so the handle outlives every use by the cancel thread.
  CloseHandle(release);
  // The cancel request succeeded.
  EXPECT_EQ(cancelled["code"], 0) << cancelled.dump();
  const json task = PollToEnd("twain-scan-1");
  EXPECT_EQ(task["status"], "cancelled") << task.dump();
  // No page was written before the cancel took effect.
  EXPECT_EQ(task["page_count"], 0);
  // No native image was requested, so the transfer stopped before its first image.
  for (const json& call : folder_->JournalCalls()) {
    EXPECT_NE(call.value("dat", ""), "DAT_IMAGENATIVEXFER") << call.dump();
  }
  // The task had reached the transferring phase, so the cancel ended a transfer in progress, not a
  // waiting scan.
  EXPECT_THAT(Trace(), HasSubstr("task=twain-scan-1 status=running phase=transferring"));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
