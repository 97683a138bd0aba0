// Finding and starting a child helper and waiting for it to connect, with
// the fake child helper.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/bridge/helper_process_seams.h"
#include "module/twain/twain_paths.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using testing::FakeHelperFolder;
using testing::kOwnArch;
using testing::ScopedHelperFolder;
using testing::ScopedTwainTimeouts;
using ::testing::AnyOf;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

struct Answer {
  std::int32_t code = -1;
  std::string message;
  json data;
};

Answer CallStatus(ScanmulePipeClient& client) {
  Answer answer;
  answer.data = client.Call("twain.status", json::object(), 60000, &answer.code, &answer.message);
  return answer;
}

std::string Utf8(const std::filesystem::path& path) { return path.u8string(); }

TEST(PipeClientStartTest, ExecutablePathAndPipeName) {
  FakeHelperFolder folder;
  EXPECT_EQ(HelperExecutablePath("x86"), folder.path().wstring() + L"\\scanmule_x86.exe");
  {
    ScopedHelperFolder program_folder{std::filesystem::path()};
    EXPECT_EQ(HelperExecutablePath("x64"), ExecutableDirectory() + L"\\scanmule_x64.exe");
  }
  const std::wstring wide_name = MakeHelperPipeName("x_64 a");
  const std::string name(wide_name.begin(), wide_name.end());
  EXPECT_THAT(name, MatchesRegex("\\\\\\\\\\.\\\\pipe\\\\vexo_twain_" +
                                 std::to_string(GetCurrentProcessId()) + "_\\d+_x-64-a"));
}

// Architecture names can come from requests: anything but letters, digits
// and '_' gives an empty path, even when a file of that name exists.
TEST(PipeClientStartTest, AMissingExecutableIsNotFoundAndNothingStarts) {
  FakeHelperFolder folder;
  folder.PlaceFake("scanmule_a.b.exe");
  folder.PlaceFake("scanmule_x\\y.exe");
  std::filesystem::create_directories(folder.path() / "scanmule_dir.exe");
  struct Case {
    std::string arch;
    std::string path;
  };
  const Case cases[] = {{"arm64", Utf8(folder.path() / "scanmule_arm64.exe")},
                        {"dir", Utf8(folder.path()) + "\\scanmule_dir.exe"},
                        {"a.b", ""},
                        {"x\\y", ""},
                        {"", ""}};
  for (const Case& c : cases) {
    ScanmulePipeClient client(c.arch, "private-2.5.1");
    EXPECT_FALSE(client.IsExecutablePresent()) << c.arch;
    const Answer answer = CallStatus(client);
    EXPECT_EQ(answer.code, 1710) << c.arch;
    EXPECT_EQ(answer.message, "TWAIN helper not found for " + c.arch + ": " + c.path);
    EXPECT_TRUE(answer.data.is_null());
  }
  EXPECT_TRUE(folder.Records("start").empty());
}

TEST(PipeClientStartTest, TheChildGetsThePipeAndTheDsmProfile) {
  FakeHelperFolder folder;
  for (const std::string profile : {"compat-2.3.0", ""}) {
    ScanmulePipeClient client(kOwnArch, profile);
    EXPECT_TRUE(client.IsExecutablePresent());
    EXPECT_EQ(CallStatus(client).code, 0);
  }
  const auto starts = folder.Records("start");
  ASSERT_EQ(starts.size(), 2u);
  const std::string pipe = starts[0].value("pipe", "");
  EXPECT_THAT(pipe, MatchesRegex("\\\\\\\\\\.\\\\pipe\\\\vexo_twain_\\d+_\\d+_" + kOwnArch));
  EXPECT_EQ(starts[0]["args"],
            (json{"--pipe", pipe, "--bridge-child", "--dsm-profile", "compat-2.3.0"}));
  EXPECT_EQ(starts[1]["args"], (json{"--pipe", starts[1].value("pipe", ""), "--bridge-child"}));
}

TEST(PipeClientStartTest, AnExecutableThatCannotStartIsReported) {
  FakeHelperFolder folder;
  std::ofstream(folder.path() / "scanmule_bad.exe") << "not a program";
  ScanmulePipeClient client("bad", "private-2.5.1");
  const Answer answer = CallStatus(client);
  EXPECT_EQ(answer.code, 1710);
  EXPECT_THAT(answer.message,
              MatchesRegex("start TWAIN helper failed: .*scanmule_bad\\.exe, win32_error=\\d+"));
  EXPECT_EQ(answer.message.find(", win32_error=0"), std::string::npos);
  EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
}

// A child that ends while the bridge waits for it is a failed request; one
// that neither connects nor ends cannot be reached.
TEST(PipeClientStartTest, AChildThatDoesNotConnectIsStopped) {
  struct Case {
    json before_connect;
    std::chrono::milliseconds connect_wait;  // long enough for a cold start where it ends
    std::int32_t code;
    std::string ending;
  };
  const Case cases[] = {{{{"exit", 9}}, 20000ms, 1902, ", exit_code=0x9, win32_error=109"},
                        {{{"hang", true}}, 300ms, 1710, ", exit_code=0x103, win32_error=258"}};
  for (const Case& c : cases) {
    ScopedTwainTimeouts shortened([&c](TwainTimeouts* t) {
      t->helper_connect_wait = c.connect_wait;
      t->helper_gentle_stop_wait = 100ms;
    });
    FakeHelperFolder folder;
    folder.SetScript({{"before_connect", c.before_connect}});
    ScanmulePipeClient client(kOwnArch, "private-2.5.1");
    const Answer answer = CallStatus(client);
    EXPECT_EQ(answer.code, c.code) << c.ending;
    const auto starts = folder.Records("start");
    const std::string pid = starts.empty() ? "?" : std::to_string(starts[0].value("pid", 0));
    // A child that has not started yet when the wait ends has no record.
    if (!starts.empty() || c.code == 1902) {
      EXPECT_EQ(answer.message, "connect TWAIN helper named pipe failed: helper_pid=" + pid + c.ending);
    }
    EXPECT_EQ(client.ProcessDiagnostics(), "helper_pid=unknown");
  }
}

TEST(PipeClientStartTest, AChildThatEndsRightAfterConnectingFailsTheCall) {
  FakeHelperFolder folder;
  folder.SetScript({{"after_connect", {{"delay_ms", 200}, {"exit", 7}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  const Answer answer = CallStatus(client);
  EXPECT_EQ(answer.code, 1902);
  // The pipe may break before the child's exit code is set.
  const std::string failed = "TWAIN helper RPC twain.status read response failed: helper_pid=" +
                             std::to_string(folder.Records("start").at(0).value("pid", 0));
  EXPECT_THAT(answer.message, AnyOf(failed + ", exit_code=0x7", failed + ", exit_code=0x103"));
}

// Another process that connects first is dropped without being sent
// anything, and the started child is served.
TEST(PipeClientStartTest, OnlyTheStartedChildIsServed) {
  FakeHelperFolder folder;
  folder.SetScript({{"before_connect", {{"intruder", true}}}});
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  const Answer answer = CallStatus(client);
  EXPECT_EQ(answer.code, 0) << answer.message;
  const auto intruders = folder.Records("intruder");
  ASSERT_EQ(intruders.size(), 1u);
  EXPECT_EQ(intruders[0]["code"], 0);
  EXPECT_EQ(folder.Requests().size(), 1u);
}

// A system start that does not return (as Wine's can, for a child that
// freezes as it appears) until the test lets it go; then a real one.
HANDLE frozen_start_release = nullptr;
std::atomic<DWORD> late_child{0};
BOOL WINAPI FrozenStart(LPCWSTR application, LPWSTR command_line,
                        LPSECURITY_ATTRIBUTES process_security,
                        LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                        LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                        LPPROCESS_INFORMATION information) {
  WaitForSingleObject(frozen_start_release, INFINITE);
  const BOOL started = CreateProcessW(application, command_line, process_security,
                                      thread_security, inherit, flags, environment, folder,
                                      startup, information);
  if (started) late_child.store(information->dwProcessId);
  return started;
}

// Makes a call with a deadline on a thread of its own, and gives its
// answer, or nothing when it has not ended within a bound far beyond its
// deadline: the test then fails at once rather than hanging (the thread
// keeps the client).
std::optional<Answer> CallWithDeadline(const std::shared_ptr<ScanmulePipeClient>& client,
                                       std::chrono::milliseconds deadline) {
  const auto answered = std::make_shared<std::promise<Answer>>();
  std::future<Answer> answer = answered->get_future();
  std::thread([client, answered, deadline] {
    Answer result;
    HelperCallEnds ends;
    ends.deadline = std::chrono::steady_clock::now() + deadline;
    result.data = client->Call("twain.status", json::object(), 60000, &result.code,
                               &result.message, ends);
    answered->set_value(std::move(result));
  }).detach();
  if (answer.wait_for(deadline + 20s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// The start of a child ends by the call's deadline, however long the
// connect limit and the gentle stop: a system start that does not return
// is given up (and the child it makes later is ended, though it would
// never end by itself), and a child that does not connect is stopped.
TEST(PipeClientStartTest, AStartEndsByTheCallsDeadline) {
  ScopedTwainTimeouts long_limits([](TwainTimeouts* t) {
    t->helper_connect_wait = 10min;
    t->helper_gentle_stop_wait = 10min;
  });
  {
    SCOPED_TRACE("the system start does not return");
    FakeHelperFolder folder;
    folder.SetScript({{"before_connect", {{"hang", true}}}});
    frozen_start_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HelperLaunchApi frozen = SystemHelperLaunchApi();
    frozen.create_process = &FrozenStart;
    const HelperLaunchApi previous = SetHelperLaunchApi(frozen);
    const auto client = std::make_shared<ScanmulePipeClient>(kOwnArch, "private-2.5.1");
    const std::optional<Answer> answer = CallWithDeadline(client, 300ms);
    SetHelperLaunchApi(previous);
    SetEvent(frozen_start_release);
    ASSERT_TRUE(answer.has_value()) << "the call did not end";
    EXPECT_EQ(answer->code, 1710);
    EXPECT_EQ(answer->message, "start TWAIN helper failed: " + Utf8(folder.path()) +
                                   "\\scanmule_" + kOwnArch +
                                   ".exe; the start did not finish in time");
    EXPECT_EQ(client->ProcessDiagnostics(), "helper_pid=unknown");

    const auto until = std::chrono::steady_clock::now() + 20s;
    while (late_child.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(late_child.load(), 0u);
    const HANDLE late = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, late_child.load());
    if (late != nullptr) {
      const bool ended = WaitForSingleObject(late, 20000) == WAIT_OBJECT_0;
      EXPECT_TRUE(ended) << "the late child is ended";
      if (!ended) TerminateProcess(late, 1);
      CloseHandle(late);
    }
    folder.SetScript(json::object());
    EXPECT_EQ(CallStatus(*client).code, 0);
    CloseHandle(frozen_start_release);
  }
  {
    SCOPED_TRACE("the child does not connect");
    FakeHelperFolder folder;
    folder.SetScript({{"before_connect", {{"hang", true}}}});
    const auto client = std::make_shared<ScanmulePipeClient>(kOwnArch, "private-2.5.1");
    // Long enough for the start, which takes a second where 32-bit programs
    // are emulated, and several on a busy machine.
    const std::optional<Answer> answer = CallWithDeadline(client, 15s);
    ASSERT_TRUE(answer.has_value()) << "the call did not end";
    EXPECT_EQ(answer->code, 1710);
    EXPECT_THAT(answer->message,
                MatchesRegex("connect TWAIN helper named pipe failed: helper_pid=\\d+, "
                             "exit_code=0x103, win32_error=258"));
    EXPECT_EQ(client->ProcessDiagnostics(), "helper_pid=unknown");
  }
}

// A pipe name beyond the system's limit of 256 characters.
TEST(PipeClientStartTest, APipeThatCannotBeCreatedIsReported) {
  FakeHelperFolder folder;
  const std::string arch(230, 'a');
  folder.PlaceFake("scanmule_" + arch + ".exe");
  ScanmulePipeClient client(arch, "private-2.5.1");
  ASSERT_TRUE(client.IsExecutablePresent());
  const Answer answer = CallStatus(client);
  EXPECT_EQ(answer.code, 1710);
  EXPECT_EQ(answer.message, "create TWAIN helper named pipe failed");
  EXPECT_TRUE(folder.Records("start").empty());
}

}  // namespace
}  // namespace editor::module::twain
