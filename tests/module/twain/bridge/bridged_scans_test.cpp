// Bridged scans against the fake child helper: the public task follows the
// child's task through the status polls, failed polls fail it, cancels
// reach the child, and the child's session is restarted, recycled or
// forgotten as the task's end asks. Timings are shortened in-process.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridged_scan_fixture.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const kPublicId = "twain-bridge-scan-1";

bool AnyEvent(const std::vector<TwainScanTaskEvent>& events,
              const std::function<bool(const TwainScanTaskEvent&)>& matches) {
  return std::any_of(events.begin(), events.end(), matches);
}

TEST(BridgedScansTest, PollsFollowTheChildTaskToItsEndReadingRepliesTolerantly) {
  BridgeRig rig;
  const json asset = {{"asset_id", "page-1"}, {"kind", "page"}, {"path", "C:\\pages\\p1.bmp"}};
  rig.Script({{"twain.open", {OpenStep()}},
              // No "task" member: the public task starts from a default task.
              {"twain.scan", {Reply({{"accepted", true}, {"task_id", "ht-1"}})}},
              {"twain.scan_get",
               {GetStep(ChildTask("running", "transferring", 0)),
                // Only some members: the others take their defaults.
                GetStep({{"status", "running"}, {"phase", "transferring"}, {"page_count", 1},
                         {"assets", {asset}}}),
                GetStep(ChildTask("completed", "completed", 2, {{"progress", 100}}))}}});
  const std::string session = rig.Open();

  const TwainScanResult started = rig.Scan(session);
  ASSERT_EQ(started.code, 0) << started.message;
  EXPECT_TRUE(started.accepted);
  EXPECT_EQ(started.task_id, kPublicId);
  EXPECT_EQ(started.task.task_id, kPublicId);
  EXPECT_EQ(started.task.session_id, session);
  EXPECT_EQ(started.task.status, "queued");

  const TwainScanTaskSnapshot ended = rig.WaitForEnd(kPublicId);
  EXPECT_EQ(ended.status, "completed");
  EXPECT_EQ(ended.page_count, 2);
  EXPECT_EQ(ended.task_id, kPublicId);
  EXPECT_EQ(ended.session_id, session);

  // A request without a folder sends the child to the public task's own.
  const std::vector<json> scans = rig.Requests("twain.scan");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0]["params"], (json{{"allow_vendor_ui_fallback", false},
                                      {"capabilities", json::array()},
                                      {"connection_id", ""},
                                      {"export_type", "multi-page"},
                                      {"output_dir", TwainTaskDirectory(kPublicId, "pages")},
                                      {"output_format", ""},
                                      {"output_path", ""},
                                      {"output_type", "images"},
                                      {"page_names_file", TwainTaskDirectory(kPublicId, "page-names.txt")},
                                      {"session_id", "hs-1"},
                                      {"show_ui", false},
                                      {"transfer_mechanism", "native"},
                                      {"ui_parent_handle", 0}}));
  // A finished task is never polled again.
  std::this_thread::sleep_for(500ms);
  const std::vector<json> polls = rig.Requests("twain.scan_get");
  ASSERT_EQ(polls.size(), 3u);
  for (const json& poll : polls) EXPECT_EQ(poll["params"], (json{{"task_id", "ht-1"}}));

  const auto events = rig.Events(kPublicId);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().task.status, "queued");
  EXPECT_EQ(events.back().task.status, "completed");
  EXPECT_EQ(events.back().code, 0);
  EXPECT_TRUE(AnyEvent(events, [](const TwainScanTaskEvent& e) {
    return e.task.page_count == 1 && e.task.assets.size() == 1 &&
           e.task.assets[0].path == "C:\\pages\\p1.bmp" && e.task.progress == 0;
  }));

  const std::string trace = rig.Trace();
  const std::string names =
      "public_task=twain-bridge-scan-1 arch=" + kOtherArch + " helper_task=ht-1";
  EXPECT_THAT(trace, HasSubstr("bridge_scan_accepted " + names));
  EXPECT_THAT(trace, HasSubstr("bridge_poll_scheduled " + names));
  EXPECT_THAT(trace, HasSubstr("bridge_poll_call_begin " + names));
  EXPECT_THAT(trace,
              HasSubstr("bridge_poll_call_end public_task=twain-bridge-scan-1 code=0 message=ok"));
}

// The folders below the work folder's task folders, by name.
std::vector<std::string> TaskFolderNames() {
  std::vector<std::string> names;
  const std::filesystem::path tasks = ProcessWorkFolder() / "tasks" / "twain";
  if (!std::filesystem::exists(tasks)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    names.push_back(entry.path().filename().u8string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BridgedScansTest, AScanTheChildRefusesLeavesNoTaskAndNoFolder) {
  BridgeRig rig;
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {Reply({{"accepted", false}}, 1712, "TWAIN source is scanning")}}});
  const std::string session = rig.Open();
  const std::vector<std::string> folders_before = TaskFolderNames();
  const TwainScanResult refused = rig.Scan(session);
  EXPECT_EQ(TaskFolderNames(), folders_before);
  const std::vector<json> scans = rig.Requests("twain.scan");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_THAT(scans[0]["params"].value("output_dir", ""), HasSubstr("twain-bridge-scan-1"));
  EXPECT_EQ(refused.code, 1712);
  EXPECT_EQ(refused.message, "TWAIN source is scanning");
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(rig.store().GetTask(kPublicId).code, 1714);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(rig.Requests("twain.scan_get").empty());
}

// A poll that fails ends the task with the call's code and message, and the
// child's session is forgotten: the next scan reopens it in a new child.
TEST(BridgedScansTest, FailedPollsFailTheTaskAndTheNextScanReopensTheSession) {
  const json running = GetStep(ChildTask("running", "transferring", 0));
  struct Case {
    const char* name;
    json polls;
    std::chrono::milliseconds poll_limit;
    std::int32_t code;
    std::string message_start;
  };
  const Case cases[] = {
      // The shortened limit bounds only the answer that must not come in
      // time: the first poll is the one that fails.
      {"status call times out",
       json::array({{{"delay_ms", 3000}, {"reply", running["reply"]}}}),
       1000ms,
       1714,
       "TWAIN_SOURCE_COMMUNICATION_FAILURE: helper scan status timed out after 1000 ms; "
       "TWAIN helper RPC twain.scan_get timed out after 1000 ms: helper_pid="},
      {"child dies between polls", json::array({running, {{"exit", 3}}}), 20000ms, 1902,
       "TWAIN scan did not finish: its helper is gone; "
       "TWAIN helper RPC twain.scan_get read response failed: helper_pid="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    ScopedTwainTimeouts poll_limit([&c](TwainTimeouts* t) { t->helper_poll_call = c.poll_limit; });
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", c.polls}});
    const std::string session = rig.Open();
    ASSERT_TRUE(rig.Scan(session).accepted);

    const TwainScanTaskSnapshot failed = rig.WaitForEnd(kPublicId);
    EXPECT_EQ(failed.status, "failed");
    EXPECT_EQ(failed.phase, "failed");
    EXPECT_EQ(failed.progress, 100);
    EXPECT_THAT(failed.message, StartsWith(c.message_start));
    EXPECT_EQ(failed.error, failed.message);
    const auto events = rig.Events(kPublicId);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, c.code);

    ASSERT_TRUE(rig.Scan(session).accepted);
    EXPECT_EQ(rig.Requests("twain.open").size(), 2u);
    EXPECT_EQ(rig.ChildStarts(), 2u);
  }
}

// Ends the first child the rig started, as a crash would, with exit code 9.
void KillFirstChild(const BridgeRig& rig) {
  const std::vector<json> starts = rig.folder().Records("start");
  ASSERT_FALSE(starts.empty());
  const HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   starts[0].value("pid", 0u));
  ASSERT_NE(child, nullptr);
  TerminateProcess(child, 9);
  WaitForSingleObject(child, INFINITE);
  CloseHandle(child);
}

// A session runs one scan at a time, as a direct one does: a new scan is
// refused while the last one still runs in its child, and accepted once the
// child says it has ended or once that child is gone, which ends the last
// task failed, naming the child.
TEST(BridgedScansTest, ASessionRunsOneBridgedScanAtATime) {
  struct Case {
    const char* name;
    json poll;
    bool kill_child;
    std::int32_t code;
    std::string first_status;
  };
  const Case cases[] = {
      {"still running", GetStep(ChildTask("running", "transferring", 1)), false, 1712, "running"},
      {"ended meanwhile", GetStep(ChildTask("completed", "completed", 1)), false, 0, "completed"},
      {"its child ended", GetStep(ChildTask("running", "transferring", 1)), true, 0, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    // One poll after the start, then none until the second scan asks.
    ScopedTwainTimeouts rare_polls([](TwainTimeouts* t) { t->bridge_poll_interval = 60s; });
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", {GetStep(ChildTask("running", "transferring", 0)), c.poll}}});
    const std::string session = rig.Open();
    ASSERT_TRUE(rig.Scan(session).accepted);
    rig.WaitForRequests("twain.scan_get", 1);
    if (c.kill_child) KillFirstChild(rig);

    const TwainScanResult second = rig.Scan(session);
    EXPECT_EQ(second.code, c.code) << second.message;
    if (c.code == 0) {
      EXPECT_EQ(second.task_id, "twain-bridge-scan-2");
    } else {
      EXPECT_EQ(second.message, "TWAIN source is scanning");
      EXPECT_EQ(rig.Requests("twain.scan").size(), 1u);
    }
    const TwainScanTaskSnapshot first = rig.Task(kPublicId);
    EXPECT_EQ(first.status, c.first_status) << first.message;
    if (c.kill_child) {
      EXPECT_THAT(first.message, StartsWith("TWAIN scan did not finish: its helper is gone; "));
      EXPECT_THAT(first.message, HasSubstr("exit_code=0x9"));
      EXPECT_EQ(first.page_count, 0);
      EXPECT_EQ(rig.ChildStarts(), 2u);
    }
  }
}

// Every child numbers its tasks alike: once the child of a task has ended,
// a cancel of that task reaches no other child, even one that runs in its
// place, and ends the task failed with what it had.
TEST(BridgedScansTest, TheCancelOfATaskWhoseChildEndedReachesNoOtherChild) {
  BridgeRig rig;
  ScopedTwainTimeouts rare_polls([](TwainTimeouts* t) { t->bridge_poll_interval = 60s; });
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(ChildTask("running", "transferring", 1))}},
              {"twain.scan_cancel",
               {Reply({{"accepted", true}, {"task", ChildTask("cancelled", "cancelled", 0)}})}}});
  const std::string session = rig.Open();
  ASSERT_TRUE(rig.Scan(session).accepted);
  rig.WaitForTask(kPublicId, [](const TwainScanTaskSnapshot& t) { return t.page_count == 1; });
  KillFirstChild(rig);
  // The session's next use runs it in a new child.
  const TwainGetCapabilitiesResult read = rig.worker()->Invoke<TwainGetCapabilitiesResult>(
      [&rig, &session] { return rig.worker()->GetCapabilities(session); });
  ASSERT_EQ(read.code, 0) << read.message;
  ASSERT_EQ(rig.ChildStarts(), 2u);

  const TwainScanResult cancelled = rig.Cancel(kPublicId);
  EXPECT_EQ(cancelled.code, 0) << cancelled.message;
  EXPECT_EQ(cancelled.task.status, "failed");
  EXPECT_EQ(cancelled.task.page_count, 1);
  EXPECT_THAT(cancelled.task.message,
              StartsWith("TWAIN scan did not finish: its helper is gone; TWAIN helper RPC "
                         "twain.scan_cancel not sent: the helper it was for has ended: "
                         "helper_pid="));
  EXPECT_THAT(cancelled.task.message, HasSubstr("exit_code=0x9"));
  EXPECT_EQ(rig.WaitForEnd(kPublicId).status, "failed");
  EXPECT_TRUE(rig.Requests("twain.scan_cancel").empty());
  EXPECT_EQ(rig.ChildStarts(), 2u);
}

// A session whose scan runs in its child is not closed, as a direct one is
// not: the child would refuse and keep its session. Once the scan has
// ended the close goes through.
TEST(BridgedScansTest, ASessionIsNotClosedWhileItsBridgedScanRuns) {
  BridgeRig rig;
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(ChildTask("running", "transferring", 1))}},
              {"twain.scan_cancel",
               {Reply({{"accepted", true}, {"task", ChildTask("cancelled", "cancelled", 1)}})}}});
  const std::string session = rig.Open();
  ASSERT_TRUE(rig.Scan(session).accepted);
  rig.WaitForTask(kPublicId, [](const TwainScanTaskSnapshot& t) { return t.page_count == 1; });

  const TwainCloseResult refused = rig.Close(session);
  EXPECT_EQ(refused.code, 1712);
  EXPECT_EQ(refused.message, "TWAIN source is scanning; cancel the scan before closing source");
  EXPECT_FALSE(refused.closed);
  EXPECT_TRUE(refused.was_opened);
  EXPECT_TRUE(rig.HasSession(session));
  EXPECT_TRUE(rig.Requests("twain.close").empty());

  EXPECT_EQ(rig.Cancel(kPublicId).task.status, "cancelled");
  const TwainCloseResult closed = rig.Close(session);
  EXPECT_EQ(closed.code, 0) << closed.message;
  EXPECT_TRUE(closed.closed);
  EXPECT_FALSE(rig.HasSession(session));
  EXPECT_EQ(rig.Requests("twain.close").size(), 1u);
}

// The worker stops while a bridged scan runs: the scan is cancelled in its
// child and the session closed there, also when the child holds a status
// poll at the stop (the stop ends the poll but keeps its child), and only
// then is the child let go. A child that does not answer the cancel in
// time is ended, and no new child is started to close the session that
// went with it.
TEST(BridgedScansTest, StoppingTheWorkerCancelsARunningBridgedScanInItsChild) {
  const json running = GetStep(ChildTask("running", "transferring", 1));
  // Held until the stop's next request comes, however long the stop takes.
  json held_poll = running;
  held_poll["await_next_request"] = true;
  struct Case {
    const char* name;
    json cancel_step;
    bool poll_held;  // the stop comes while the child holds a status poll
    std::vector<std::string> events;
  };
  const std::vector<std::string> cancelled_and_closed = {
      "start", "connected", "twain.open", "twain.scan", "twain.scan_cancel", "twain.close",
      "pipe_closed"};
  const Case cases[] = {
      {"the child cancels",
       Reply({{"accepted", true}, {"task", ChildTask("cancelled", "cancelled", 1)}}), false,
       cancelled_and_closed},
      {"the child holds a poll, then cancels",
       Reply({{"accepted", true}, {"task", ChildTask("cancelled", "cancelled", 1)}}), true,
       cancelled_and_closed},
      {"the child does not answer",
       {{"hang", true}},
       false,
       {"start", "connected", "twain.open", "twain.scan", "twain.scan_cancel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    ScopedTwainTimeouts patient([](TwainTimeouts* t) {
      // Long enough for a busy child to read the cancel, and to answer the
      // poll it holds first; one that does not answer keeps the stop
      // waiting for all of it, since its reading the cancel is part of
      // what is checked.
      t->bridge_shutdown_call = 10000ms;
      // Only the stop ends a held poll, not its own limit; a child let go
      // gently is waited for until it has ended, however slowly.
      t->helper_poll_call = 60000ms;
      t->helper_gentle_stop_wait = 60000ms;
    });
    json get = json::array({running});
    if (c.poll_held) get.push_back(held_poll);
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", get},
                {"twain.scan_cancel", {c.cancel_step}}});
    ASSERT_TRUE(rig.Scan(rig.Open()).accepted);
    rig.WaitForTask(kPublicId, [](const TwainScanTaskSnapshot& t) { return t.page_count == 1; });
    if (c.poll_held) rig.WaitForRequests("twain.scan_get", 2);
    rig.worker()->Stop();

    const std::vector<json> cancels = rig.Requests("twain.scan_cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0]["params"], (json{{"task_id", "ht-1"}}));
    EXPECT_EQ(rig.ChildStarts(), 1u);
    // The polls are left out: how many come before the stop varies.
    std::vector<std::string> events;
    for (const json& record : rig.folder().Records()) {
      const std::string event = record.value("event", "");
      const std::string method =
          event == "request" ? json::parse(record.value("line", "")).value("method", "") : event;
      if (method != "twain.scan_get") events.push_back(method);
    }
    EXPECT_EQ(events, c.events);
  }
}

// A cancel that the child could not serve leaves the public task as it was
// (its status and its pages); the polls go on.
TEST(BridgedScansTest, AFailedCancelKeepsTheTask) {
  BridgeRig rig;
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get", {GetStep(ChildTask("running", "transferring", 1))}},
              {"twain.scan_cancel", {Reply(nullptr, 1714, "TWAIN source is busy")}}});
  ASSERT_TRUE(rig.Scan(rig.Open()).accepted);
  rig.WaitForTask(kPublicId, [](const TwainScanTaskSnapshot& t) { return t.page_count == 1; });

  const TwainScanResult cancelled = rig.Cancel(kPublicId);
  EXPECT_EQ(cancelled.code, 1714);
  EXPECT_EQ(cancelled.message, "TWAIN source is busy");
  EXPECT_FALSE(cancelled.accepted);
  EXPECT_EQ(cancelled.task_id, kPublicId);
  EXPECT_EQ(cancelled.task.status, "running");
  EXPECT_EQ(cancelled.task.page_count, 1);
  const TwainScanTaskSnapshot kept = rig.Task(kPublicId);
  EXPECT_EQ(kept.status, "running");
  EXPECT_EQ(kept.page_count, 1);
  EXPECT_EQ(kept.session_id, "twain-session-1");

  const std::size_t polls = rig.Requests("twain.scan_get").size();
  rig.WaitForRequests("twain.scan_get", polls + 1);
}

// Once the public task has ended, nothing changes it again: not the result
// of a poll that was out when a cancel ended it, not a later cancel, and not
// the polls of a task that the child reported as ended when it accepted it.
TEST(BridgedScansTest, AnEndedTaskStaysAsItEnded) {
  // Waits until the poll thread has the answer of the task's first poll,
  // then makes a round trip through the worker's queue, which the poll's
  // result joined first.
  const auto first_poll_applied = [](BridgeRig& rig) {
    const std::string line = "bridge_poll_call_end public_task=" + std::string(kPublicId);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (rig.Trace().find(line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_THAT(rig.Trace(), HasSubstr(line));
    rig.worker()->Invoke<TwainWatchResult>([&rig] { return rig.worker()->UnwatchSources("sync"); });
  };
  {
    SCOPED_TRACE("poll out while a cancel ends the task");
    BridgeRig rig;
    // The poll answers well within its limit; the cancel waits for it, as
    // a child takes one call at a time.
    ScopedTwainTimeouts patient_polls([](TwainTimeouts* t) { t->helper_poll_call = 20s; });
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get",
                 {{{"delay_ms", 1200},
                   {"reply", GetStep(ChildTask("running", "transferring", 1))["reply"]}}}},
                {"twain.scan_cancel",
                 {Reply({{"accepted", true},
                         {"task", ChildTask("cancelled", "cancelled", 0, {{"progress", 100}})}})}}});
    ASSERT_TRUE(rig.Scan(rig.Open()).accepted);
    rig.WaitForRequests("twain.scan_get", 1);

    const TwainScanResult cancelled = rig.Cancel(kPublicId);
    EXPECT_EQ(cancelled.code, 0);
    EXPECT_EQ(cancelled.task.status, "cancelled");
    first_poll_applied(rig);  // its "running" came back before the cancel went out
    EXPECT_EQ(rig.Task(kPublicId).status, "cancelled");
    EXPECT_EQ(rig.Task(kPublicId).page_count, 0);

    const TwainScanResult again = rig.Cancel(kPublicId);
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.task.status, "cancelled");
    EXPECT_EQ(rig.Requests("twain.scan_cancel").size(), 1u);
    EXPECT_EQ(rig.Requests("twain.scan_get").size(), 1u);
  }
  {
    SCOPED_TRACE("accepted as already failed");
    BridgeRig rig;
    rig.Script({{"twain.open", {OpenStep()}},
                {"twain.scan", {ScanStep(ChildTask("failed", "failed", 0,
                                                   {{"message", "enable TWAIN source failed"}}))}},
                {"twain.scan_get", {Reply(nullptr, 1714, "TWAIN scan task not found")}}});
    ASSERT_TRUE(rig.Scan(rig.Open()).accepted);
    // Once that poll's answer is in, no other poll can follow.
    first_poll_applied(rig);
    const TwainScanTaskSnapshot task = rig.Task(kPublicId);
    EXPECT_EQ(task.status, "failed");
    EXPECT_EQ(task.message, "enable TWAIN source failed");
    EXPECT_EQ(rig.Requests("twain.scan_get").size(), 1u);
  }
}

// How a task's end treats the child, whether a poll reported it, a poll
// failed or a cancel ended it: a source that closed the scan by itself
// restarts the child's session; the devices that need it get a new x86
// child after every task; other ends keep the child.
TEST(BridgedScansTest, TaskEndsRestartOrRecycleTheChildSessionAsTheyNeed) {
  const json completed = ChildTask("completed", "completed", 1, {{"progress", 100}});
  const json closed_by_source =
      ChildTask("cancelled", "cancelled", 0, {{"message", "TWAIN scan closed by source"}});
  const json cancelled = ChildTask("cancelled", "cancelled", 0, {{"progress", 100}});
  enum class Ending { kPolled, kPollFailed, kCancelled };
  struct Case {
    const char* name;
    std::string arch;
    std::string manufacturer;
    std::string product;
    Ending ending;
    json end;  // the child's task at the end (not for a failed poll)
    bool restarted;
    bool recycled;
  };
  const Case cases[] = {
      {"recycle device, x86, completed", "x86", "Aurora Co., Ltd", "Aurora AD220MC Series TWAIN",
       Ending::kPolled, completed, false, true},
      {"recycle device, x64, completed", "x64", "Aurora Co., Ltd", "Aurora AD220MC Series TWAIN",
       Ending::kPolled, completed, false, false},
      {"recycle device, x86, closed by source", "x86", "Aurora Co., Ltd",
       "Aurora AD220MC Series TWAIN", Ending::kPolled, closed_by_source, true, false},
      {"recycle device, x86, failed poll", "x86", "Aurora Co., Ltd",
       "Aurora AD220MC Series TWAIN", Ending::kPollFailed, nullptr, false, true},
      {"recycle device, x86, cancelled", "x86", "Aurora Co., Ltd", "Aurora AD220MC Series TWAIN",
       Ending::kCancelled, cancelled, false, true},
      {"other device, x86, completed", "x86", "Virtual Devices", "Fake Scanner", Ending::kPolled,
       completed, false, false},
      {"other device, x64, closed by source", "x64", "Virtual Devices", "Fake Scanner",
       Ending::kPolled, closed_by_source, true, false},
      {"other device, x64, closed by source, cancelled", "x64", "Virtual Devices", "Fake Scanner",
       Ending::kCancelled, closed_by_source, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig rig;
    rig.AddChildArch(c.arch);
    json poll = GetStep(c.end);
    if (c.ending == Ending::kPollFailed) poll = Reply(nullptr, 1714, "TWAIN scan task not found");
    if (c.ending == Ending::kCancelled) poll = GetStep(ChildTask("running", "ui_opening", 0));
    rig.Script({{"twain.open", {OpenStep(c.manufacturer, c.product)}},
                {"twain.scan", {ScanStep()}},
                {"twain.scan_get", {poll}},
                {"twain.scan_cancel", {Reply({{"accepted", true}, {"task", c.end}})}}});
    const std::string session = rig.Open(c.arch);
    // With the source's UI every scan of a bridged session runs in the child.
    ASSERT_TRUE(rig.Scan(session, true).accepted);
    if (c.ending == Ending::kCancelled) {
      rig.WaitForRequests("twain.scan_get", 1);
      EXPECT_EQ(rig.Cancel(kPublicId).code, 0);
    }
    const std::string status =
        c.ending == Ending::kPollFailed ? std::string("failed") : c.end.value("status", "");
    EXPECT_EQ(rig.WaitForEnd(kPublicId).status, status);
    ASSERT_TRUE(rig.Scan(session, true).accepted);

    const bool new_child = c.restarted || c.recycled;
    EXPECT_EQ(rig.ChildStarts(), new_child ? 2u : 1u);
    EXPECT_EQ(rig.Requests("twain.open").size(), new_child ? 2u : 1u);
    // The first child was ended by force: it never saw its pipe close.
    EXPECT_EQ(rig.folder().Records("pipe_closed").size(), 0u);
    const std::string trace = rig.Trace();
    const std::string restart = "bridge_session_restart_after_source_close source_session=" +
                                session + " arch=" + c.arch + " helper_task=ht-1";
    const std::string recycle =
        "bridge_session_recycle compatibility_route=terminal_task_session_recycle "
        "source_session=" + session + " manufacturer=" + c.manufacturer + " product=" +
        c.product + " arch=x86 task_status=" + status + " helper_task=ht-1";
    EXPECT_EQ(trace.find(restart) != std::string::npos, c.restarted) << restart;
    EXPECT_EQ(trace.find(recycle) != std::string::npos, c.recycled) << recycle;
  }
}

// Polls of one task are queued the poll interval apart, however often the
// host timer ticks. The interval here is longer than the shipped one, so
// only the setting can account for the gaps.
TEST(BridgedScansTest, PollsOfATaskAreTheIntervalApart) {
  BridgeRig rig;
  static constexpr auto kInterval = 1300ms;
  ScopedTwainTimeouts spaced([](TwainTimeouts* t) { t->bridge_poll_interval = kInterval; });
  const json running = ChildTask("running", "ui_opening", 0);
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get",
               {GetStep(running), GetStep(running),
                GetStep(ChildTask("completed", "completed", 1, {{"progress", 100}}))}}});
  ASSERT_TRUE(rig.Scan(rig.Open(), true).accepted);
  EXPECT_EQ(rig.WaitForEnd(kPublicId).status, "completed");

  // Each trace line begins with the tick count in milliseconds.
  std::vector<long long> queued;
  std::istringstream lines(rig.Trace());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("bridge_poll_scheduled public_task=" + std::string(kPublicId)) == std::string::npos) {
      continue;
    }
    queued.push_back(std::stoll(line));
  }
  ASSERT_EQ(queued.size(), 3u);
  // Less a little for the tick count's granularity.
  const long long least = std::chrono::milliseconds(kInterval).count() - 50;
  EXPECT_GE(queued[1] - queued[0], least);
  EXPECT_GE(queued[2] - queued[1], least);
}

// The worker goes away (without a Stop) while a poll is out: the poll
// thread drops the result and ends, and the process goes on.
TEST(BridgedScansTest, DestroyingTheWorkerWhileAPollIsOutEndsThePollThread) {
  BridgeRig rig;
  rig.Script({{"twain.open", {OpenStep()}},
              {"twain.scan", {ScanStep()}},
              {"twain.scan_get",
               {{{"delay_ms", 1000},
                 {"reply", GetStep(ChildTask("running", "transferring", 0))["reply"]}}}}});
  ASSERT_TRUE(rig.Scan(rig.Open()).accepted);
  rig.WaitForRequests("twain.scan_get", 1);
  rig.worker().reset();
  EXPECT_EQ(rig.Requests("twain.scan_get").size(), 1u);
}

}  // namespace
}  // namespace editor::module::twain::testing
