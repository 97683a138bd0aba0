// Starting a child helper: directly, or from session 0 in the active user's
// session. Session 0 cannot be had here, so the system calls are replaced.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/bridge/helper_process_seams.h"
#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {
namespace {

using testing::FakeHelperFolder;
using testing::kOwnArch;

// These are made-up handle values that the fakes only compare and record, never use. They show
// which token was duplicated, which one the user start got, and in what order both were closed.
HANDLE const kUserToken = reinterpret_cast<HANDLE>(0x1001);
HANDLE const kPrimaryToken = reinterpret_cast<HANDLE>(0x1002);

// What the replaced calls return, and what they were called with.
struct FakeSystem {
  // When FALSE, the session lookup fails. The first test shows that the launch then starts
  // directly, even though own_session stays 0.
  BOOL session_known = TRUE;
  // Zero by default, which puts every fixture test in session zero and so on the user-session
  // path.
  DWORD own_session = 0;
  BOOL enumerated = TRUE;
  std::vector<WTS_SESSION_INFOW> sessions;
  // With this default and no active session listed, the launch fails with the no-session message,
  // as the first failure case shows.
  DWORD console_session = 0xFFFFFFFF;
  DWORD query_error = 0;
  DWORD duplicate_error = 0;
  DWORD start_error = 0;
  // Start the process for real (as CreateProcessW) when the user start
  // succeeds.
  bool really_start = false;

  // The order of the recorded calls, which the tests compare as a whole. The session lookup, the
  // free and the close record nothing here.
  std::vector<std::string> calls;
  std::vector<HANDLE> closed;
  std::wstring command_line;
  std::wstring desktop;
  DWORD creation_flags = 0;
  BOOL inherit = TRUE;
  WORD show_window = SW_SHOW;
  bool freed = false;
};
// A single global, because the replaced calls are plain function pointers with no context of their
// own. Each fixture construction and each loop pass resets it.
FakeSystem fake;

BOOL WINAPI FakeSessionOf(DWORD, DWORD* session) {
  *session = fake.own_session;
  if (!fake.session_known) SetLastError(ERROR_ACCESS_DENIED);
  return fake.session_known;
}
// Hands out the vector's own buffer, so FakeFree can tell whether exactly that buffer was given
// back. The return value is set apart from the list, so a failed enumeration can still hand out
// sessions.
BOOL WINAPI FakeEnumerate(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW* sessions, DWORD* count) {
  fake.calls.push_back("enumerate");
  *sessions = fake.sessions.data();
  *count = static_cast<DWORD>(fake.sessions.size());
  return fake.enumerated;
}
void WINAPI FakeFree(PVOID memory) { fake.freed = memory == fake.sessions.data(); }
DWORD WINAPI FakeConsoleSession() {
  fake.calls.push_back("console");
  return fake.console_session;
}
// Either fails with query_error or gives the made-up user token.
BOOL WINAPI FakeQueryToken(ULONG session, PHANDLE token) {
  fake.calls.push_back("query " + std::to_string(session));
  if (fake.query_error != 0) {
    SetLastError(fake.query_error);
    return FALSE;
  }
  *token = kUserToken;
  return TRUE;
}
// The recorded label says whether the user token, the impersonation level and the primary type
// were passed. Any other argument shows as "?" and breaks the compared call list.
BOOL WINAPI FakeDuplicate(HANDLE token, DWORD, LPSECURITY_ATTRIBUTES,
                          SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, PHANDLE primary) {
  fake.calls.push_back(std::string("duplicate") + (token == kUserToken ? " user" : " ?") +
                       (level == SecurityImpersonation ? " impersonation" : " ?") +
                       (type == TokenPrimary ? " primary" : " ?"));
  if (fake.duplicate_error != 0) {
    SetLastError(fake.duplicate_error);
    return FALSE;
  }
  *primary = kPrimaryToken;
  return TRUE;
}
// Keeps what a start was given. A null desktop is kept as an empty string, and show_window stays
// SW_SHOW unless STARTF_USESHOWWINDOW was set, so an expected SW_HIDE proves that both were set.
void Note(LPWSTR command_line, BOOL inherit, DWORD flags, LPSTARTUPINFOW startup) {
  fake.command_line = command_line;
  fake.inherit = inherit;
  fake.creation_flags = flags;
  fake.desktop = startup->lpDesktop != nullptr ? startup->lpDesktop : L"";
  fake.show_window = (startup->dwFlags & STARTF_USESHOWWINDOW) ? startup->wShowWindow : SW_SHOW;
}
BOOL WINAPI FakeStartAsUser(HANDLE token, LPCWSTR application, LPWSTR command_line,
                            LPSECURITY_ATTRIBUTES process_security,
                            LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                            LPVOID environment, LPCWSTR folder, LPSTARTUPINFOW startup,
                            LPPROCESS_INFORMATION information) {
  fake.calls.push_back(std::string("start as user") + (token == kPrimaryToken ? " primary" : " ?"));
  Note(command_line, inherit, flags, startup);
  if (fake.start_error != 0) {
    SetLastError(fake.start_error);
    return FALSE;
  }
  // Without really_start, a success starts nothing and leaves the process information unfilled.
  // Only the client test turns it on, so that a real child answers.
  if (!fake.really_start) return TRUE;
  return CreateProcessW(application, command_line, process_security, thread_security, inherit,
                        flags, environment, folder, startup, information);
}
BOOL WINAPI FakeStart(LPCWSTR, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                      BOOL inherit, DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION) {
  fake.calls.push_back("start");
  Note(command_line, inherit, flags, startup);
  return TRUE;
}
BOOL WINAPI FakeClose(HANDLE handle) {
  fake.closed.push_back(handle);
  return TRUE;
}

class HelperLaunchTest : public ::testing::Test {
 protected:
  // Installs the fakes and keeps the table they replace; the destructor puts that table back so
  // that no fake outlives the test. The fake state is reset once the fakes are in place.
  HelperLaunchTest()
      : previous_(SetHelperLaunchApi(HelperLaunchApi{
            &FakeSessionOf, &FakeEnumerate, &FakeFree, &FakeConsoleSession, &FakeQueryToken,
            &FakeDuplicate, &FakeStartAsUser, &FakeStart, &FakeClose})) {
    fake = FakeSystem();
  }
  ~HelperLaunchTest() override { SetHelperLaunchApi(previous_); }

  static WTS_SESSION_INFOW Session(DWORD id, WTS_CONNECTSTATE_CLASS state) {
    WTS_SESSION_INFOW session{};
    session.SessionId = id;
    session.State = state;
    return session;
  }

  // Launches a fixed helper command line with an empty second argument, as every fixture test
  // does.
  bool Launch(std::string* message) {
    PROCESS_INFORMATION information{};
    return LaunchHelperProcess(L"\"C:\\h\\scanmule_x86.exe\" --pipe \"p\"", L"", &information,
                               message);
  }

  HelperLaunchApi previous_;
};

TEST_F(HelperLaunchTest, OutsideSessionZeroTheChildIsStartedDirectlyAndHidden) {
  // A known session other than zero and a failed session lookup both lead to a direct start. The
  // child gets no window and no handle inheritance, is hidden, and gets no desktop.
  for (const bool known : {true, false}) {
    fake = FakeSystem();
    fake.session_known = known;
    fake.own_session = known ? 1 : 0;
    std::string message = "untouched";
    EXPECT_TRUE(Launch(&message));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(fake.calls, std::vector<std::string>{"start"});
    EXPECT_EQ(fake.command_line, L"\"C:\\h\\scanmule_x86.exe\" --pipe \"p\"");
    EXPECT_EQ(fake.creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
    EXPECT_FALSE(fake.inherit);
    EXPECT_EQ(fake.show_window, SW_HIDE);
    EXPECT_EQ(fake.desktop, L"");
  }
  // An empty command line or a null process information makes the launch fail.
  PROCESS_INFORMATION information{};
  EXPECT_FALSE(LaunchHelperProcess(L"", L"", &information, nullptr));
  EXPECT_FALSE(LaunchHelperProcess(L"x", L"", nullptr, nullptr));
}

TEST_F(HelperLaunchTest, InSessionZeroTheChildStartsInTheFirstActiveSession) {
  // Sessions are taken in list order. Session 0 is disconnected and 2 is only connected, so 3 is
  // queried before 4, and the console session 1 is never asked for.
  fake.sessions = {Session(0, WTSDisconnected), Session(2, WTSConnected), Session(3, WTSActive),
                   Session(4, WTSActive)};
  fake.console_session = 1;
  std::string message;
  EXPECT_TRUE(Launch(&message));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enumerate", "query 3",
                                                  "duplicate user impersonation primary",
                                                  "start as user primary"}));
  EXPECT_TRUE(fake.freed);
  // Both tokens are closed after the start, the user token first, and the session list is freed.
  EXPECT_EQ(fake.closed, (std::vector<HANDLE>{kUserToken, kPrimaryToken}));
  EXPECT_EQ(fake.desktop, L"winsta0\\default");
  EXPECT_EQ(fake.creation_flags, static_cast<DWORD>(CREATE_NO_WINDOW));
  EXPECT_EQ(fake.show_window, SW_HIDE);
  EXPECT_EQ(message, "");
}

TEST_F(HelperLaunchTest, WithoutAnActiveSessionTheConsoleSessionIsTaken) {
  // Whether enumeration succeeds or fails, a list without an active session leads to the console
  // session. That session is asked for right after enumeration and is then queried.
  for (const BOOL enumerated : {TRUE, FALSE}) {
    fake = FakeSystem();
    fake.enumerated = enumerated;
    fake.sessions = {Session(5, WTSDisconnected)};
    fake.console_session = 7;
    std::string message;
    EXPECT_TRUE(Launch(&message));
    EXPECT_EQ(fake.calls[1], "console");
    EXPECT_EQ(fake.calls[2], "query 7");
  }
}

TEST_F(HelperLaunchTest, EachFailureInSessionZeroIsExplainedAndItsTokensClosed) {
  struct Case {
    const char* name;
    void (*arrange)();
    std::string message;
    std::vector<HANDLE> closed;
  };
  // Each case closes only the tokens it got before its failing step: none when the query fails,
  // the user token when duplication fails, and both when the user start fails. The comma in each
  // arrange sets both fields.
  const Case cases[] = {
      {"no session", [] {},
       "no active interactive Windows session is available for the TWAIN helper", {}},
      {"query", [] { fake.console_session = 6, fake.query_error = 1008; },
       "query active interactive user token failed, session=6, error=1008", {}},
      {"duplicate", [] { fake.console_session = 6, fake.duplicate_error = 5; },
       "duplicate active interactive user token failed, session=6, error=5", {kUserToken}},
      {"start", [] { fake.console_session = 6, fake.start_error = 740; },
       "start TWAIN helper in active interactive session failed, session=6, error=740",
       {kUserToken, kPrimaryToken}},
  };
  for (const Case& c : cases) {
    fake = FakeSystem();
    c.arrange();
    std::string message;
    EXPECT_FALSE(Launch(&message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(fake.closed, c.closed) << c.name;
  }
}

// Through the client: a launch failure carries the launch message, and a
// launch in the user's session gives a working child.
TEST_F(HelperLaunchTest, TheClientStartsItsChildFromSessionZero) {
  // The default fake is in session zero with no active session, so the first client's launch
  // fails. The call returns null with code 1710 and a message that names the helper path and then
  // gives the launch message.
  FakeHelperFolder folder;
  {
    ScanmulePipeClient client(kOwnArch, "private-2.5.1");
    std::int32_t code = -1;
    std::string message;
    EXPECT_TRUE(client.Call("twain.status", nlohmann::json::object(), 60000, &code, &message)
                    .is_null());
    EXPECT_EQ(code, 1710);
    EXPECT_EQ(message, "start TWAIN helper failed: " + folder.path().u8string() + "\\scanmule_" +
                           kOwnArch +
                           ".exe; no active interactive Windows session is available for the "
                           "TWAIN helper");
  }
  // A console session plus real starting let the user start run CreateProcessW, so a real child
  // answers with code 0. The folder records one start, since the first client's launch started
  // nothing.
  fake = FakeSystem();
  fake.console_session = 1;
  fake.really_start = true;
  ScanmulePipeClient client(kOwnArch, "private-2.5.1");
  std::int32_t code = -1;
  client.Call("twain.status", nlohmann::json::object(), 60000, &code, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(fake.calls.back(), "start as user primary");
  EXPECT_EQ(folder.Records("start").size(), 1u);
}

}  // namespace
}  // namespace editor::module::twain
