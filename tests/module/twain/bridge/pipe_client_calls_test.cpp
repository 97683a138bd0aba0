// Calls through a child helper: the reply read tolerantly or refused, and
// every way a reply can fail to come, with the fake child helper.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "test_host/unique_token.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using testing::FakeHelperFolder;
using testing::kOwnArch;
using testing::ScopedTwainTimeouts;
using namespace std::chrono_literals;

constexpr std::int32_t kLongTimeout = 60000;
// Far beyond what an answer that the fake sends at once takes to arrive.
constexpr std::int32_t kAnswerBound = 10000;

struct Answer {
  std::int32_t code = -1;
  std::string message;
  json data;
  HelperCallFate fate;
};

Answer CallClient(ScanmulePipeClient& client, const std::string& method,
                  std::int32_t timeout_ms = kLongTimeout, const json& params = json::object()) {
  Answer answer;
  answer.data =
      client.Call(method, params, timeout_ms, &answer.code, &answer.message, {}, &answer.fate);
  return answer;
}

// A call of the worker's clean-up, which goes through a raised stop.
Answer CallAtCleanUp(ScanmulePipeClient& client, const std::string& method) {
  Answer answer;
  HelperCallEnds ends;
  ends.clean_up = true;
  answer.data = client.Call(method, json::object(), kLongTimeout, &answer.code, &answer.message,
                            ends, &answer.fate);
  return answer;
}

// Calls `method` and raises `stop` once the fake has recorded `event`.
Answer CallStoppedOnceRecorded(ScanmulePipeClient& client, const std::string& method,
                               HelperCallSignal& stop, const FakeHelperFolder& folder,
                               const std::string& event) {
  std::future<void> trigger = std::async(std::launch::async, [&folder, event, &stop] {
    while (folder.Records(event).empty()) std::this_thread::sleep_for(10ms);
    stop.Raise();
  });
  const Answer answer = CallClient(client, method);
  trigger.get();
  return answer;
}

// "helper_pid=<pid>, exit_code=0x103" of the n-th child the fake started.
std::string RunningDiagnostics(const FakeHelperFolder& folder, std::size_t child = 0) {
  const auto starts = folder.Records("start");
  if (starts.size() <= child) return "no child " + std::to_string(child);
  return "helper_pid=" + std::to_string(starts[child].value("pid", 0)) + ", exit_code=0x103";
}

TEST(PipeClientCallsTest, RepliesAreReadTolerantlyAndTheChildServesEveryCall) {
  struct Case {
    const char* raw;
    std::int32_t code;
    const char* message;
    json data;
  };
  const Case cases[] = {
      {"{\"code\":0,\"data\":{\"a\":1},\"id\":\"helper-1\",\"message\":\"fine\"}\n", 0, "fine",
       json{{"a", 1}}},
      {"{\"code\":1714,\"data\":[1],\"id\":\"helper-2\",\"message\":\"busy\"}\r\n", 1714, "busy",
       json::array({1})},
      {"{\"id\":\"helper-3\"}\n", 0, "ok", json()},
      {"{\"code\":5.0,\"id\":\"helper-4\",\"message\":7}\n", 0, "ok", json()},
      {"{\"code\":\"7\",\"data\":\"text\",\"id\":\"helper-5\"}\n", 0, "ok", "text"},
  };
  json steps = json::array();
  for (const Case& c : cases) steps.push_back({{"raw", c.raw}});
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"t", steps}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  for (const Case& c : cases) {
    const Answer answer = CallClient(client, "t", kLongTimeout, json{{"n", c.code}});
    EXPECT_EQ(answer.code, c.code) << c.raw;
    EXPECT_EQ(answer.message, c.message) << c.raw;
    EXPECT_EQ(answer.data, c.data) << c.raw;
  }
  EXPECT_EQ(folder.Records("start").size(), 1u);
  const auto requests = folder.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0], (json{{"id", "helper-1"}, {"method", "t"}, {"params", {{"n", 0}}}}));
  EXPECT_EQ(requests[4]["id"], "helper-5");
  // Compact, keys in order, one line each.
  EXPECT_EQ(folder.Records("request")[1]["line"],
            "{\"id\":\"helper-2\",\"method\":\"t\",\"params\":{\"n\":1714}}");
}

TEST(PipeClientCallsTest, ALineThatIsNotAJsonObjectIsRefusedAndTheChildKeepsRunning) {
  struct Case {
    const char* raw;
    const char* line;
  };
  const Case cases[] = {{"not json\r\n", "not json"}, {"[1,2]\n", "[1,2]"}, {"42\n", "42"},
                        {"\"text\"\n", "\"text\""},   {"\n", ""},           {"{} {}\n", "{} {}"}};
  json steps = json::array();
  for (const Case& c : cases) steps.push_back({{"raw", c.raw}});
  steps.push_back(json::object());  // then the default answer
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"t", steps}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  for (const Case& c : cases) {
    const Answer answer = CallClient(client, "t");
    EXPECT_EQ(answer.code, 1902) << c.raw;
    EXPECT_EQ(answer.message, std::string("invalid TWAIN helper RPC t response: ") + c.line + "; " +
                                  RunningDiagnostics(folder))
        << c.raw;
    EXPECT_TRUE(answer.data.is_null());
  }
  EXPECT_EQ(CallClient(client, "t").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 1u);
}

// A reply is the line that names its request: a line left over from an
// earlier request is dropped and the wait goes on; a line naming any other
// request ends the call as an invalid reply and the child is replaced.
TEST(PipeClientCallsTest, RepliesAreMatchedToTheirRequestsById) {
  {
    SCOPED_TRACE("an extra line for an earlier request");
    FakeHelperFolder folder;
    folder.SetScript({{"requests",
                       {{"t",
                         {{{"raw", "{\"code\":0,\"id\":\"helper-1\",\"message\":\"first\"}\n"
                                   "{\"code\":0,\"id\":\"helper-1\",\"message\":\"extra\"}\n"}},
                          {{"delay_ms", 200}, {"reply", {{"code", 0}, {"message", "second"}}}}}}}}});
    ScanmulePipeClient client(kOwnArch, "private-2.5.1");
    EXPECT_EQ(CallClient(client, "t").message, "first");
    EXPECT_EQ(CallClient(client, "t").message, "second");
    EXPECT_EQ(CallClient(client, "t").message, "second");
    EXPECT_EQ(folder.Records("start").size(), 1u);
  }
  const char* const unknown[] = {
      "{\"code\":0,\"id\":\"helper-2\"}",  // a request not yet sent
      "{\"code\":0,\"id\":\"helper-01\"}",
      "{\"code\":0,\"id\":\"x\"}",
      "{\"code\":0,\"id\":1}",
      "{\"code\":0}",
  };
  for (const char* line : unknown) {
    SCOPED_TRACE(line);
    FakeHelperFolder folder;
    folder.SetScript({{"requests", {{"t", {{{"raw", std::string(line) + "\n"}}}}}}});
    ScanmulePipeClient client(kOwnArch, "private-2.5.1");
    // The fake answers at once: a line taken for an earlier one would leave
    // the call waiting, and it fails by this bound instead.
    const Answer answer = CallClient(client, "t", kAnswerBound);
    EXPECT_EQ(answer.code, 1902);
    EXPECT_EQ(answer.message, std::string("invalid TWAIN helper RPC t response: ") + line + "; " +
                                  RunningDiagnostics(folder));
    EXPECT_TRUE(answer.fate.child_gone);
    EXPECT_TRUE(folder.Records("pipe_closed").empty()) << "stopped gently";
    EXPECT_EQ(CallClient(client, "twain.status").code, 0);
    EXPECT_EQ(folder.Records("start").size(), 2u);
  }
}

// What the pipe and the child's process tell of a failed call: whether its
// request went out, and whether the child ended by itself.
TEST(PipeClientCallsTest, AFailedCallTellsWhetherItsRequestWentOutAndTheChildEnded) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests",
                     {{"works_then_ends", {{{"delay_ms", 300}, {"exit", 7}}}},
                      {"slow", {{{"hang", true}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer worked = CallClient(client, "works_then_ends");
  EXPECT_EQ(worked.code, 1902);
  EXPECT_TRUE(worked.fate.request_written);
  EXPECT_TRUE(worked.fate.child_ended);
  EXPECT_TRUE(worked.fate.child_gone);

  ASSERT_EQ(CallClient(client, "twain.status").code, 0);
  ASSERT_TRUE(folder.EndChild(1, 5));
  const Answer unread = CallClient(client, "twain.status");
  EXPECT_EQ(unread.code, 1902);
  EXPECT_FALSE(unread.fate.request_written);
  EXPECT_TRUE(unread.fate.child_ended);
  EXPECT_TRUE(unread.fate.child_gone);

  const Answer late = CallClient(client, "slow", 300);
  EXPECT_TRUE(late.fate.request_written);
  EXPECT_FALSE(late.fate.child_ended) << "stopped for its time-out";
  EXPECT_TRUE(late.fate.child_gone);
  // The unread request reached no child. (Whether the late one was read
  // before its child was ended is up to the machine's load.)
  std::vector<std::string> methods;
  for (const json& request : folder.Requests()) methods.push_back(request.value("method", ""));
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "twain.status"), 1);
}

// A stop while the child works on a request ends the call but keeps the
// child: a clean-up call goes through the raised stop to it, and the late
// reply of the stopped request is not taken for the clean-up's. A clean-up
// call never starts a child.
TEST(PipeClientCallsTest, AStopKeepsTheChildThatWorksForTheCleanUp) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests",
                     {{"t", {{{"delay_ms", 500}, {"reply", {{"code", 0}, {"message", "late"}}}}}},
                      {"u", {{{"reply", {{"code", 0}, {"message", "mine"}}}}}}}}});
  const auto stop = std::make_shared<HelperCallSignal>();
  ScanmulePipeClient client(kOwnArch, "private-2.5.1", stop);

  const Answer stopped = CallStoppedOnceRecorded(client, "t", *stop, folder, "request");
  EXPECT_EQ(stopped.message, "TWAIN helper RPC t ended because the TWAIN worker is stopping: " +
                                 RunningDiagnostics(folder));
  EXPECT_FALSE(stopped.fate.child_gone);
  EXPECT_EQ(client.ProcessDiagnostics(), RunningDiagnostics(folder));

  const Answer mine = CallAtCleanUp(client, "u");
  EXPECT_EQ(mine.code, 0) << mine.message;
  EXPECT_EQ(mine.message, "mine");
  EXPECT_EQ(CallClient(client, "u").message,
            "TWAIN helper RPC u ended because the TWAIN worker is stopping: " +
                RunningDiagnostics(folder));

  client.Terminate();
  const Answer none = CallAtCleanUp(client, "u");
  EXPECT_EQ(none.code, 1902);
  EXPECT_EQ(none.message, "TWAIN helper RPC u not sent: no helper is running");
  EXPECT_TRUE(none.fate.child_gone);
  EXPECT_EQ(folder.Records("start").size(), 1u);
  EXPECT_EQ(folder.Requests().size(), 2u);
}

// A stop that comes while a reply line is half read keeps the bytes read
// so far for the child, which the clean-up still speaks to: its call reads
// the rest of the stopped call's reply, drops that line, and gets its own.
// The part before the pause is larger than the pipe's buffer, so that it
// takes several reads.
TEST(PipeClientCallsTest, AStopHalfwayThroughAReplyLeavesTheLineWhole) {
  const std::string release = "Local\\pipe_client_release_" + tools::test_host::UniqueToken();
  const HANDLE released = CreateEventA(nullptr, TRUE, FALSE, release.c_str());
  ASSERT_NE(released, nullptr);
  const std::string before_pause =
      "{\"code\":0,\"id\":\"helper-1\",\"message\":\"" + std::string(256 * 1024, 'x');
  FakeHelperFolder folder;
  folder.SetScript({{"requests",
                     {{"t",
                       {{{"raw", before_pause + "\"}\n"},
                         {"pause_after", before_pause.size()},
                         {"pause_until", release}}}},
                      {"u", {{{"reply", {{"code", 0}, {"message", "mine"}}}}}}}}});
  const auto stop = std::make_shared<HelperCallSignal>();
  ScanmulePipeClient client(kOwnArch, "private-2.5.1", stop);

  const Answer stopped = CallStoppedOnceRecorded(client, "t", *stop, folder, "paused");
  EXPECT_EQ(stopped.message, "TWAIN helper RPC t ended because the TWAIN worker is stopping: " +
                                 RunningDiagnostics(folder));
  SetEvent(released);

  const Answer mine = CallAtCleanUp(client, "u");
  EXPECT_EQ(mine.code, 0);
  // Cut short: a failure names the rest of the long line.
  EXPECT_EQ(mine.message.substr(0, 200), "mine");
  EXPECT_EQ(folder.Records("start").size(), 1u);
  CloseHandle(released);
}

// Bytes that a stopped child left in the pipe never reach its successor's
// reply: here half a line after the reply.
TEST(PipeClientCallsTest, BytesOfAStoppedChildAreNotReadForTheNextOne) {
  FakeHelperFolder folder;
  folder.SetScript(
      {{"requests", {{"t", {{{"raw", "{\"code\":0,\"id\":\"helper-1\"}\n{\"code\":5,"}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  ASSERT_EQ(CallClient(client, "t").code, 0);
  client.Terminate();
  const Answer next = CallClient(client, "twain.status");
  EXPECT_EQ(next.code, 0) << next.message;
  EXPECT_EQ(folder.Records("start").size(), 2u);
}

TEST(PipeClientCallsTest, ATimeOutStopsTheChildByForceAndTheNumberingGoesOn) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"slow", {{{"hang", true}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer late = CallClient(client, "slow", 300);
  EXPECT_EQ(late.code, 1902);
  EXPECT_EQ(late.message,
            "TWAIN helper RPC slow timed out after 300 ms: " + RunningDiagnostics(folder));
  EXPECT_TRUE(late.data.is_null());
  EXPECT_TRUE(late.fate.child_gone);
  EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
  EXPECT_TRUE(folder.Records("pipe_closed").empty()) << "stopped gently";

  EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 2u);
  // The first child may be ended before it has read its request, which
  // is up to the machine's load; the next child's is numbered on.
  const auto requests = folder.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_LE(requests.size(), 2u);
  EXPECT_EQ(requests.back()["id"], "helper-2");
  EXPECT_EQ(requests.back()["method"], "twain.status");
}

// The time-out holds while bytes keep arriving without a line feed; the
// stream would end in a valid reply after 3 s.
TEST(PipeClientCallsTest, AChildStreamingWithoutALineFeedStillTimesOut) {
  FakeHelperFolder folder;
  folder.SetScript(
      {{"requests", {{"t", {{{"stream_ms", 3000}, {"reply", {{"code", 0}}}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer answer = CallClient(client, "t", 300);
  EXPECT_EQ(answer.code, 1902);
  EXPECT_EQ(answer.message,
            "TWAIN helper RPC t timed out after 300 ms: " + RunningDiagnostics(folder));
}

// A line beyond 64 MiB is a failed read (the line would end in a valid
// reply), and the child, still writing, is stopped by force.
TEST(PipeClientCallsTest, AnOverlongReplyLineIsAReadFailure) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests",
                     {{"t", {{{"fill_bytes", 64 * 1024 * 1024 + 1}, {"reply", {{"code", 0}}}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer answer = CallClient(client, "t");
  EXPECT_EQ(answer.code, 1902);
  EXPECT_EQ(answer.message,
            "TWAIN helper RPC t read response failed: " + RunningDiagnostics(folder));
  EXPECT_TRUE(folder.Records("pipe_closed").empty()) << "stopped gently";
}

// Each way a wait can end, while the reply is awaited (the fake has read
// the request) and while a request of 256 KiB is being written to a child
// that reads nothing. Only a stop that comes while the child works on a
// written request leaves the child running. A child that ends keeps its pipe open through a
// holder, so only its process's end can end the wait; its exit code has
// letters in it.
TEST(PipeClientCallsTest, EveryEndOfAWaitEndsTheCallAtOnce) {
  enum class Trigger { kNone, kCancel, kStop };
  struct Case {
    const char* name;
    json script;
    std::int32_t timeout_ms;
    Trigger trigger;
    const char* wait_for;  // the record after which the trigger comes
    std::string message;   // before the diagnostics
    const char* exit_code;
    bool closed_seen;      // the running child saw its pipe close: a gentle stop
    bool kept = false;     // the child still runs: the stop came while it worked
  };
  // Every case that waits for the reply wrote its request; no case that
  // waits for the write did, and only the child's end is its own.
  const json reading = {{"requests", {{"t", {{{"hang", true}}}}}}};
  // It ends after 20 s: a write that waited for it would fail then.
  const json not_reading = {{"after_connect", {{"delay_ms", 20000}, {"exit", 5}}}};
  const json ending = {{"requests", {{"t", {{{"hold_pipe", true}, {"exit", 0xAB}}}}}}};
  const json ending_unread = {{"after_connect", {{"hold_pipe", true}, {"exit", 0xAB}}}};
  const Case cases[] = {
      {"read, time-out", reading, 300, Trigger::kNone, "",
       "TWAIN helper RPC t timed out after 300 ms: ", "103", false},
      {"read, cancel", reading, kLongTimeout, Trigger::kCancel, "request",
       "TWAIN helper source open cancelled during RPC t: ", "103", false},
      {"read, stop", reading, kLongTimeout, Trigger::kStop, "request",
       "TWAIN helper RPC t ended because the TWAIN worker is stopping: ", "103", false, true},
      {"read, child ends", ending, kLongTimeout, Trigger::kNone, "",
       "TWAIN helper RPC t read response failed: ", "ab", false},
      {"write, time-out", not_reading, 300, Trigger::kNone, "",
       "TWAIN helper RPC t timed out after 300 ms: ", "103", false},
      {"write, cancel", not_reading, kLongTimeout, Trigger::kCancel, "connected",
       "TWAIN helper source open cancelled during RPC t: ", "103", false},
      {"write, stop", not_reading, kLongTimeout, Trigger::kStop, "connected",
       "TWAIN helper RPC t ended because the TWAIN worker is stopping: ", "103", false},
      {"write, child ends", ending_unread, kLongTimeout, Trigger::kNone, "",
       "TWAIN helper RPC t write failed: ", "ab", false},
  };
  const json big_params = {{"fill", std::string(256 * 1024, 'x')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHelperFolder folder;
    folder.SetScript(c.script);
    const auto stop = std::make_shared<HelperCallSignal>();
    HelperCallSignal cancel;
    ScanmulePipeClient client(kOwnArch, "private-2.5.1", stop);

    std::future<void> trigger = std::async(std::launch::async, [&] {
      if (c.trigger == Trigger::kNone) return;
      while (folder.Records(c.wait_for).empty()) std::this_thread::sleep_for(10ms);
      (c.trigger == Trigger::kCancel ? cancel : *stop).Raise();
    });
    Answer answer;
    HelperCallEnds ends;
    ends.cancel = &cancel;
    // The fake takes its requests byte by byte: only the writes need the big one.
    const bool writing = std::string(c.name).rfind("write", 0) == 0;
    answer.data = client.Call("t", writing ? big_params : json::object(), c.timeout_ms,
                              &answer.code, &answer.message, ends, &answer.fate);
    trigger.get();

    EXPECT_EQ(answer.fate.request_written, !writing);
    EXPECT_EQ(answer.fate.child_ended, std::string(c.name).find("child ends") != std::string::npos);
    EXPECT_EQ(answer.code, 1902);
    const auto starts = folder.Records("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(answer.message, c.message + "helper_pid=" +
                                  std::to_string(starts[0].value("pid", 0)) + ", exit_code=0x" +
                                  c.exit_code);
    EXPECT_TRUE(answer.data.is_null());
    EXPECT_EQ(client.ProcessDiagnostics(),
              c.kept ? RunningDiagnostics(folder) : std::string("helper_pid=unknown"));
    EXPECT_EQ(folder.Records("pipe_closed").size(), c.closed_seen ? 1u : 0u);
  }
}

// A cancel ends only the call it was given to: not a call that holds the
// client meanwhile (a status poll), and no call after its own. A call
// cancelled before its request went out leaves the child running.
TEST(PipeClientCallsTest, ACancelEndsOnlyItsOwnCall) {
  FakeHelperFolder folder;
  folder.SetScript(
      {{"requests", {{"twain.scan_get", {{{"delay_ms", 1500}, {"reply", {{"code", 0}}}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  std::future<Answer> poll =
      std::async(std::launch::async, [&] { return CallClient(client, "twain.scan_get"); });
  while (folder.Requests().empty()) std::this_thread::sleep_for(10ms);
  HelperCallSignal cancel;
  std::future<Answer> open = std::async(std::launch::async, [&] {
    Answer answer;
    HelperCallEnds ends;
    ends.cancel = &cancel;
    answer.data = client.Call("twain.open", json::object(), kLongTimeout, &answer.code,
                              &answer.message, ends);
    return answer;
  });
  cancel.Raise();
  const Answer polled = poll.get();
  EXPECT_EQ(polled.code, 0) << polled.message;
  const Answer cancelled = open.get();
  EXPECT_EQ(cancelled.code, 1902);
  EXPECT_EQ(cancelled.message, "TWAIN helper source open cancelled during RPC twain.open: " +
                                   RunningDiagnostics(folder));
  EXPECT_EQ(client.ProcessDiagnostics(), RunningDiagnostics(folder));

  // The raised cancel of an ended call reaches no later call.
  const Answer next = CallClient(client, "twain.status");
  EXPECT_EQ(next.code, 0) << next.message;
  EXPECT_EQ(folder.Records("start").size(), 1u);
  const auto requests = folder.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "twain.scan_get");
  EXPECT_EQ(requests[1]["method"], "twain.status");
}

// A call whose time is spent before it starts sends nothing and leaves the
// child running; so does a call made while the stop is raised.
TEST(PipeClientCallsTest, ACallWithoutTimeLeftOrStoppedSendsNothing) {
  FakeHelperFolder folder;
  const auto stop = std::make_shared<HelperCallSignal>();
  ScanmulePipeClient client(kOwnArch, "private-2.5.1", stop);
  ASSERT_EQ(CallClient(client, "twain.status").code, 0);

  Answer late;
  HelperCallEnds past;
  past.deadline = std::chrono::steady_clock::now();
  late.data = client.Call("t", json::object(), kLongTimeout, &late.code, &late.message, past,
                          &late.fate);
  EXPECT_EQ(late.code, 1902);
  EXPECT_EQ(late.message, "TWAIN helper RPC t timed out after 0 ms: " + RunningDiagnostics(folder));
  EXPECT_FALSE(late.fate.child_gone);

  stop->Raise();
  const Answer stopped = CallClient(client, "t");
  EXPECT_EQ(stopped.message, "TWAIN helper RPC t ended because the TWAIN worker is stopping: " +
                                 RunningDiagnostics(folder));
  EXPECT_FALSE(stopped.fate.child_gone);
  stop->Reset();
  EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 1u);
  EXPECT_EQ(folder.Requests().size(), 2u);
}

// A stopped child's first thread is gone for good: no handle of ours keeps
// it in existence.
TEST(PipeClientCallsTest, AStoppedChildLeavesNoThreadHandleBehind) {
  FakeHelperFolder folder;
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  ASSERT_EQ(CallClient(client, "twain.status").code, 0);
  const json start = folder.Records("start").at(0);
  client.Terminate();
  const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, start.value("tid", 0u));
  EXPECT_EQ(thread, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

TEST(PipeClientCallsTest, AChildEndingDuringACallIsAReadFailure) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"t", {{{"exit", 3}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer answer = CallClient(client, "t");
  EXPECT_EQ(answer.code, 1902);
  // The pipe may break before the child's exit code is set.
  const std::string failed = "TWAIN helper RPC t read response failed: helper_pid=" +
                             std::to_string(folder.Records("start").at(0).value("pid", 0));
  EXPECT_THAT(answer.message,
              ::testing::AnyOf(failed + ", exit_code=0x3", failed + ", exit_code=0x103"));
  EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
}

TEST(PipeClientCallsTest, AChildThatDiedBetweenCallsFailsOnceAndIsThenReplaced) {
  FakeHelperFolder folder;
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  ASSERT_EQ(CallClient(client, "twain.status").code, 0);
  // The child dies between the calls.
  ASSERT_TRUE(folder.EndChild(0, 5));
  const std::string pid = std::to_string(folder.Records("start").at(0).value("pid", 0u));
  const Answer failed = CallClient(client, "twain.status");
  EXPECT_EQ(failed.code, 1902);
  EXPECT_EQ(failed.message,
            "TWAIN helper RPC twain.status write failed: helper_pid=" + pid + ", exit_code=0x5");
  EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 2u);
  // The failed call wrote nothing: its request took no number.
  EXPECT_EQ(folder.Requests().back()["id"], "helper-2");
}

TEST(PipeClientCallsTest, TerminateStopsByForceAndTheDestructorGently) {
  FakeHelperFolder folder;
  {
    ScanmulePipeClient client(kOwnArch, "private-2.5.1");
    EXPECT_EQ(CallClient(client, "twain.status").code, 0);
    EXPECT_EQ(client.ProcessDiagnostics(), RunningDiagnostics(folder));
    client.Terminate();
    EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
    EXPECT_TRUE(folder.Records("pipe_closed").empty());
    EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  }
  EXPECT_EQ(folder.Records("start").size(), 2u);
  EXPECT_EQ(folder.Records("pipe_closed").size(), 1u);
}

}  // namespace
}  // namespace editor::module::twain
