// One child helper process of one architecture, as the worker sees it: the
// TWAIN helper program built for that architecture, started hidden beside
// this program and served a named pipe of our own. Traffic is one request
// line and one reply line at a time, serialised by the client's mutex.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace editor::module::twain {

class ScanmulePipeClient {
 public:
  // Nothing is started until the first Call.
  ScanmulePipeClient(std::string arch, std::string dsm_profile_id);
  // Stops the child gently (it ends by itself once its pipe closes).
  ~ScanmulePipeClient();

  ScanmulePipeClient(const ScanmulePipeClient&) = delete;
  ScanmulePipeClient& operator=(const ScanmulePipeClient&) = delete;

  // Makes sure the child runs, sends one request and returns the reply's
  // "data" (null on every failure). `code` and `message` are written when
  // given: the reply's own, or 1710 when the child cannot be started or
  // reached and 1902 for every failure of the request itself.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                      std::int32_t timeout_ms, std::int32_t* code = nullptr,
                      std::string* message = nullptr);
  // Stops the child by force (waits for a call in progress to end).
  void Terminate();
  // The executable path is not empty and names an existing file.
  bool IsExecutablePresent() const;
  // "helper_pid=<pid>, exit_code=0x<hex>", "…, exit_code=unknown" or
  // "helper_pid=unknown".
  std::string ProcessDiagnostics() const;

  const std::string& arch() const { return arch_; }
  const std::string& dsm_profile_id() const { return dsm_profile_id_; }
  const std::wstring& executable_path() const { return executable_path_; }

  // Set from another thread to abandon the reply being awaited.
  std::atomic<bool> cancel_requested{false};

 private:
  // How the wait for a reply line ended.
  enum class ReplyOutcome { kLine, kCancelled, kTimedOut, kReadFailed, kTooLong };

  bool StartLocked(std::string* message);
  void StopLocked(bool force);
  bool WaitForConnection(DWORD* error);
  bool HasChildEnded() const;
  ReplyOutcome ReadReplyLine(std::int32_t timeout_ms, std::string* line);

  std::string arch_;
  std::string dsm_profile_id_;
  std::wstring executable_path_;
  std::wstring pipe_name_;
  std::mutex mutex_;
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE pipe_ = nullptr;
  DWORD process_id_ = 0;
  std::int32_t request_counter_ = 0;
};

// "<program folder>\scanmule_<arch>.exe"; empty when the folder is unknown
// or the architecture name holds anything but ASCII letters, digits and '_'.
std::wstring HelperExecutablePath(const std::string& arch);
// "\\.\pipe\vexo_twain_<pid>_<tick count>_<arch slug>".
std::wstring MakeHelperPipeName(const std::string& arch);
// Starts a hidden child with the command line (in the active user's session
// when this process runs in session 0). `message` explains a failure when
// there is more to say than the system error.
bool LaunchHelperProcess(const std::wstring& command_line, const std::wstring& working_folder,
                         PROCESS_INFORMATION* process_information, std::string* message);

// True when a diagnostics text shows a helper that has ended.
bool DiagnosticsShowHelperExited(const std::string& diagnostics);

}  // namespace editor::module::twain
