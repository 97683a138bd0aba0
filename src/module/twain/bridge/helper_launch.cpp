// Starting a child helper hidden: directly, or in the active user's session
// when this process runs in session 0 (as a service), where a child of its
// own would have no desktop.
#include <mutex>
#include <string>
#include <vector>

#include "module/twain/bridge/helper_process_seams.h"
#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {
namespace {

// The same "none" marker serves the enumeration result and the console fallback, so one comparison
// in LaunchInUserSession covers both.
constexpr DWORD kNoSession = 0xFFFFFFFF;

std::mutex launch_api_mutex;
// The launch functions can be replaced through SetHelperLaunchApi; the mutex guards only the copy,
// so a launch keeps the table it copied even if another thread swaps it mid-launch.
HelperLaunchApi launch_api = SystemHelperLaunchApi();

HelperLaunchApi CurrentLaunchApi() {
  std::lock_guard<std::mutex> lock(launch_api_mutex);
  return launch_api;
}

// The first active session of this server; the console's when none is
// active or the sessions cannot be listed. kNoSession when there is none.
DWORD ActiveUserSession(const HelperLaunchApi& api) {
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  DWORD target = kNoSession;
  // The reserved argument must be 0 and the version 1.
  if (api.enumerate_sessions(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
    for (DWORD i = 0; i < count; ++i) {
      if (sessions[i].State == WTSActive) {
        target = sessions[i].SessionId;
        break;
      }
    }
    // The session list is freed only when the enumeration succeeded, since only then was memory
    // allocated.
    api.free_memory(sessions);
  }
  if (target == kNoSession) {
    target = api.active_console_session();
  }
  return target;
}

bool LaunchInUserSession(const HelperLaunchApi& api, std::vector<wchar_t>* command_line,
                         const wchar_t* working_folder, STARTUPINFOW* startup,
                         PROCESS_INFORMATION* process_information, std::string* message) {
  // SetLastError restores the failing step's error after the handle cleanup calls, so a caller's
  // GetLastError reports that step and not the cleanup.
  const auto fail = [message](const std::string& text, DWORD session, DWORD error) {
    if (message != nullptr) {
      *message = text + ", session=" + std::to_string(session) + ", error=" +
                 std::to_string(error);
    }
    SetLastError(error);
    return false;
  };

  const DWORD session = ActiveUserSession(api);
  if (session == kNoSession) {
    if (message != nullptr) {
      *message = "no active interactive Windows session is available for the TWAIN helper";
    }
    // This path fails without setting a last error.
    return false;
  }
  HANDLE user_token = nullptr;
  if (!api.query_user_token(session, &user_token)) {
    return fail("query active interactive user token failed", session, GetLastError());
  }
  HANDLE primary_token = nullptr;
  const BOOL duplicated = api.duplicate_token(user_token, MAXIMUM_ALLOWED, nullptr,
                                              SecurityImpersonation, TokenPrimary, &primary_token);
  // The error is read before close_handle, which could overwrite it.
  const DWORD duplicate_error = GetLastError();
  api.close_handle(user_token);
  if (!duplicated) {
    return fail("duplicate active interactive user token failed", session, duplicate_error);
  }
  // lpDesktop is a non-const pointer, hence a writable local array; it is reset to null after the
  // call so startup never keeps a pointer into this frame.
  wchar_t desktop[] = L"winsta0\\default";
  startup->lpDesktop = desktop;
  const BOOL started = api.create_process_as_user(
      primary_token, nullptr, command_line->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
      nullptr, working_folder, startup, process_information);
  const DWORD start_error = GetLastError();
  startup->lpDesktop = nullptr;
  api.close_handle(primary_token);
  if (!started) {
    return fail("start TWAIN helper in active interactive session failed", session, start_error);
  }
  return true;
}

}  // namespace

HelperLaunchApi SystemHelperLaunchApi() {
  // The order must match the HelperLaunchApi fields, since this is aggregate initialisation.
  return HelperLaunchApi{&::ProcessIdToSessionId, &::WTSEnumerateSessionsW,  &::WTSFreeMemory,
                         &::WTSGetActiveConsoleSessionId, &::WTSQueryUserToken,
                         &::DuplicateTokenEx,       &::CreateProcessAsUserW, &::CreateProcessW,
                         &::CloseHandle};
}

HelperLaunchApi SetHelperLaunchApi(const HelperLaunchApi& api) {
  std::lock_guard<std::mutex> lock(launch_api_mutex);
  // The previous table is returned so that a caller can restore it.
  const HelperLaunchApi previous = launch_api;
  launch_api = api;
  return previous;
}

bool LaunchHelperProcess(const std::wstring& command_line, const std::wstring& working_folder,
                         PROCESS_INFORMATION* process_information, std::string* message) {
  if (process_information == nullptr || command_line.empty()) {
    // A null out-parameter or an empty command line fails without writing a message.
    return false;
  }
  const HelperLaunchApi api = CurrentLaunchApi();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  // CreateProcessW may write into its command-line buffer, so it gets a writable copy that ends in
  // a nul.
  std::vector<wchar_t> writable(command_line.begin(), command_line.end());
  writable.push_back(L'\0');
  // An empty folder passes null, so the child starts in this process's current directory.
  const wchar_t* folder = working_folder.empty() ? nullptr : working_folder.c_str();

  DWORD session = 0;
  // The direct launch is taken when the session lookup fails or the session is nonzero; only a
  // confirmed session 0 goes through the user's token, and the direct path never writes a message.
  if (!api.process_id_to_session_id(GetCurrentProcessId(), &session) || session != 0) {
    return api.create_process(nullptr, writable.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW, nullptr, folder, &startup,
                              process_information) != FALSE;
  }
  return LaunchInUserSession(api, &writable, folder, &startup, process_information, message);
}

}  // namespace editor::module::twain
