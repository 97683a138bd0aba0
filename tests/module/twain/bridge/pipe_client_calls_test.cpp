// Calls through a child helper: the reply read tolerantly or refused, and
// every way a reply can fail to come, with the fake child helper.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using testing::FakeHelperFolder;
using testing::kOwnArch;
using testing::ScopedTwainTimeouts;
using namespace std::chrono_literals;

constexpr std::int32_t kLongTimeout = 60000;

struct Answer {
  std::int32_t code = -1;
  std::string message;
  json data;
};

Answer CallClient(ScanmulePipeClient& client, const std::string& method,
                  std::int32_t timeout_ms = kLongTimeout, const json& params = json::object()) {
  Answer answer;
  answer.data = client.Call(method, params, timeout_ms, &answer.code, &answer.message);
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
      {"{\"code\":0,\"data\":{\"a\":1},\"id\":\"x\",\"message\":\"fine\"}\n", 0, "fine",
       json{{"a", 1}}},
      {"{\"code\":1714,\"data\":[1],\"message\":\"busy\"}\r\n", 1714, "busy", json::array({1})},
      {"{}\n", 0, "ok", json()},
      {"{\"code\":5.0,\"message\":7}\n", 0, "ok", json()},
      {"{\"code\":\"7\",\"data\":\"text\"}\n", 0, "ok", "text"},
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

TEST(PipeClientCallsTest, ATimeOutStopsTheChildByForceAndTheNumberingGoesOn) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"slow", {{{"hang", true}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  const Answer late = CallClient(client, "slow", 300);
  EXPECT_EQ(late.code, 1902);
  EXPECT_EQ(late.message,
            "TWAIN helper RPC slow timed out after 300 ms: " + RunningDiagnostics(folder));
  EXPECT_TRUE(late.data.is_null());
  EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
  EXPECT_TRUE(folder.Records("pipe_closed").empty()) << "stopped gently";

  EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 2u);
  const auto requests = folder.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["id"], "helper-1");
  EXPECT_EQ(requests[1]["id"], "helper-2");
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

TEST(PipeClientCallsTest, ACancelEndsTheCallItHitsOnly) {
  FakeHelperFolder folder;
  folder.SetScript({{"requests", {{"twain.open", {{{"hang", true}}}}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");

  std::future<void> canceller = std::async(std::launch::async, [&] {
    while (folder.Requests().empty()) std::this_thread::sleep_for(10ms);
    client.cancel_requested.exchange(true);
  });
  const Answer cancelled = CallClient(client, "twain.open");
  canceller.get();
  EXPECT_EQ(cancelled.code, 1902);
  EXPECT_EQ(cancelled.message, "TWAIN helper source open cancelled during RPC twain.open: " +
                                   RunningDiagnostics(folder));
  EXPECT_TRUE(folder.Records("pipe_closed").empty()) << "stopped gently";

  EXPECT_FALSE(client.cancel_requested.load());
  const Answer next = CallClient(client, "twain.status");
  EXPECT_EQ(next.code, 0) << next.message;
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
  const DWORD child = folder.Records("start").at(0).value("pid", 0u);
  const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 5);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  const std::string pid = std::to_string(child);
  const Answer failed = CallClient(client, "twain.status");
  EXPECT_EQ(failed.code, 1902);
  EXPECT_EQ(failed.message,
            "TWAIN helper RPC twain.status write failed: helper_pid=" + pid + ", exit_code=0x5");
  EXPECT_EQ(CallClient(client, "twain.status").code, 0);
  EXPECT_EQ(folder.Records("start").size(), 2u);
  EXPECT_EQ(folder.Requests().back()["id"], "helper-3");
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
