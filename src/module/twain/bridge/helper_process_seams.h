// What tests may replace when child helpers are started: the system calls
// of the launch (the session-0 path cannot be reached otherwise) and the
// folder in which the helper executables are sought. The product never
// replaces either.
#pragma once

#include <windows.h>
#include <wtsapi32.h>

#include <string>

namespace editor::module::twain {

// The system calls that LaunchHelperProcess makes.
struct HelperLaunchApi {
  decltype(&::ProcessIdToSessionId) process_id_to_session_id;
  decltype(&::WTSEnumerateSessionsW) enumerate_sessions;
  decltype(&::WTSFreeMemory) free_memory;
  decltype(&::WTSGetActiveConsoleSessionId) active_console_session;
  decltype(&::WTSQueryUserToken) query_user_token;
  decltype(&::DuplicateTokenEx) duplicate_token;
  decltype(&::CreateProcessAsUserW) create_process_as_user;
  decltype(&::CreateProcessW) create_process;
  decltype(&::CloseHandle) close_handle;  // for the tokens
};

// The real calls.
HelperLaunchApi SystemHelperLaunchApi();

// Replaces the calls for the whole process; returns the previous set.
HelperLaunchApi SetHelperLaunchApi(const HelperLaunchApi& api);

// Seeks helper executables in `folder` instead of the program's folder
// (empty: the program's folder again); returns the previous setting.
// Clients created before the change keep their path.
std::wstring SetHelperFolderOverride(const std::wstring& folder);

}  // namespace editor::module::twain
