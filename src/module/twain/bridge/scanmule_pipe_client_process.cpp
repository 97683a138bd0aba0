// Starting and stopping a client's child helper: its pipe, its process and
// the wait for it to connect.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {
namespace {

// The pipe's outgoing and incoming buffer sizes, passed to CreateNamedPipeW in StartLocked.
constexpr DWORD kPipeBufferBytes = 65536;
// How many ended children's diagnostics a client keeps.
constexpr std::size_t kEndedChildrenKept = 8;
// Full access for the local system, the administrators and interactive
// users; nobody else.
constexpr wchar_t kPipeSecurity[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;IU)";

// Numbers are unique across the clients of the process, so that a number
// names one child even after its client was replaced.
std::uint64_t NextChildNumber() {
  // Atomic, so clients on different threads never draw the same number; the first call returns 1,
  // so 0 never names a child.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Narrows a configured limit to the DWORD that the wait calls take; StopLocked then caps the
// result by the time left to a deadline.
DWORD Milliseconds(std::chrono::milliseconds duration) {
  return static_cast<DWORD>(duration.count());
}

}  // namespace

// Returns at once when a child and its pipe already exist. Otherwise it creates the I/O event
// once, makes a fresh pipe, launches the child and waits for that child to connect. On failure,
// message gets the reason and interrupted tells whether a stop, a cancel or the child's own end
// caused it; kOk there means a plain failure.
bool ScanmulePipeClient::StartLocked(const HelperCallEnds& ends, std::string* message,
                                     CallEnd* interrupted) {
  *interrupted = CallEnd::kOk;
  const auto started = std::chrono::steady_clock::now();
  TWAIN_LOG_INFO("[ScanTiming][twain] event=scanmule_start arch={} profile_id={}", arch_,
                 dsm_profile_id_);
  // Every return goes through here, so each start logs exactly one end event. The message is
  // written only on failure, and only when the caller gave one.
  const auto finish = [&](bool success, std::string text = std::string()) {
    if (!success && message != nullptr) {
      *message = std::move(text);
    }
    TWAIN_LOG_INFO("[ScanTiming][twain] event=scanmule_end arch={} success={} elapsed_ms={}",
                   arch_, success, ElapsedMilliseconds(started));
    return success;
  };

  // Both handles present means the child is still up, so no second child is started.
  if (process_ != nullptr && pipe_ != nullptr) {
    return finish(true);
  }
  if (!IsExecutablePresent()) {
    return finish(false, "TWAIN helper not found for " + arch_ + ": " +
                             WideToUtf8(executable_path_));
  }
  if (io_event_ == nullptr) {
    // The event is kept across restarts and shared by every overlapped call of this client. It is
    // manual-reset and starts unsignalled.
    io_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (io_event_ == nullptr) {
      return finish(false, "create TWAIN helper pipe event failed, error=" +
                               std::to_string(GetLastError()));
    }
  }
  // Each start gets a new name, cleared again by StopLocked or by a failed create.
  pipe_name_ = MakeHelperPipeName(arch_);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return finish(false, "create TWAIN helper pipe security descriptor failed, error=" +
                             std::to_string(GetLastError()));
  }
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // The name can be guessed: a pipe that someone else created under it
  // first must never be ours.
  const HANDLE pipe = CreateNamedPipeW(
      pipe_name_.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBufferBytes, kPipeBufferBytes, 0,
      &security);
  // The descriptor from the conversion must be freed with LocalFree. The pipe was created with it
  // already, so it is not needed past this point.
  LocalFree(descriptor);
  // pipe_ stays null here, so the next call tries the whole start again.
  if (pipe == INVALID_HANDLE_VALUE) {
    pipe_name_.clear();
    return finish(false, "create TWAIN helper named pipe failed");
  }
  pipe_ = pipe;

  // For example, with profile p this is "exe" --pipe "name" --bridge-child --dsm-profile "p", with
  // each value quoted so that spaces survive.
  std::wstring command_line =
      L"\"" + executable_path_ + L"\" --pipe \"" + pipe_name_ + L"\" --bridge-child";
  if (!dsm_profile_id_.empty()) {
    command_line += L" --dsm-profile \"" + WidenUtf8(dsm_profile_id_) + L"\"";
  }
  // The launch, and then the child's connection, each end by the connect
  // limit and by the call's deadline, and on its cancel and the stop.
  const auto within_limits = [&ends] {
    // For example, a 10 s connect wait with 3 s left to the deadline gives 3 s. The lambda is
    // called once for the launch and again for the connection, so each gets its own window capped
    // by the deadline.
    Clock::time_point until = Clock::now() + CurrentTwainTimeouts().helper_connect_wait;
    if (ends.deadline && *ends.deadline < until) until = *ends.deadline;
    return until;
  };
  std::vector<HANDLE> launch_ends;
  std::vector<CallEnd> launch_end_meanings;
  // The order here sets the indices that the launch result is matched against below: the stop
  // first, then the cancel.
  if (!clean_up_call_ && stop_ != nullptr && stop_->handle() != nullptr) {
    launch_ends.push_back(stop_->handle());
    launch_end_meanings.push_back(CallEnd::kStopped);
  }
  if (ends.cancel != nullptr && ends.cancel->handle() != nullptr) {
    launch_ends.push_back(ends.cancel->handle());
    launch_end_meanings.push_back(CallEnd::kCancelled);
  }
  PROCESS_INFORMATION process_information{};
  std::string launch_message;
  bool launched = false;
  // Judged by the checks below, the result is WAIT_OBJECT_0 when the launch finished,
  // WAIT_OBJECT_0 + 1 + i when launch_ends[i] ended it, or WAIT_TIMEOUT.
  const DWORD launch = LaunchHelperProcessWithin(command_line, within_limits(), launch_ends,
                                                 &process_information, &launch_message, &launched);
  if (launch != WAIT_OBJECT_0 || !launched) {
    // Read before StopLocked, whose own system calls can replace the last error.
    const DWORD error = GetLastError();
    StopLocked(false);
    // The unsigned subtraction wraps results below WAIT_OBJECT_0 + 1 to huge values, so one test
    // checks both bounds. With a stop and a cancel, a result of WAIT_OBJECT_0 + 2 gives index 1,
    // which is kCancelled.
    if (launch - (WAIT_OBJECT_0 + 1) < launch_ends.size()) {
      *interrupted = launch_end_meanings[launch - (WAIT_OBJECT_0 + 1)];
      return finish(false, ProcessDiagnostics());
    }
    std::string text = "start TWAIN helper failed: " + WideToUtf8(executable_path_);
    if (launch == WAIT_TIMEOUT) {
      text += "; the start did not finish in time";
    } else {
      text += launch_message.empty() ? ", win32_error=" + std::to_string(error)
                                     : "; " + launch_message;
    }
    return finish(false, text);
  }
  // From here StopLocked owns these handles and closes them.
  process_ = process_information.hProcess;
  thread_ = process_information.hThread;
  process_id_ = process_information.dwProcessId;
  // A number is drawn only for a child that actually launched.
  child_number_ = NextChildNumber();

  const Clock::time_point deadline = within_limits();
  DWORD connect_error = 0;
  if (!WaitForConnection(deadline, ends.cancel, &connect_error, interrupted)) {
    const std::string diagnostics = ProcessDiagnostics();
    // A plain failure with the child already gone is reported as the child's end.
    if (*interrupted == CallEnd::kOk && ChildProcessEnded()) *interrupted = CallEnd::kChildEnded;
    // A stop of a child that has not connected is within the call's
    // deadline too.
    StopLocked(*interrupted == CallEnd::kCancelled, ends.deadline);
    // A stop or a cancel carries only the diagnostics, without the connect-failure wording.
    if (*interrupted == CallEnd::kCancelled || *interrupted == CallEnd::kStopped) {
      return finish(false, diagnostics);
    }
    return finish(false, "connect TWAIN helper named pipe failed: " + diagnostics +
                             ", win32_error=" + std::to_string(connect_error));
  }
  return finish(true);
}

// Loops until the process that connects is our own child. It returns false with a Win32-style code
// in error, and sets interrupted only for a stop or a cancel.
bool ScanmulePipeClient::WaitForConnection(Clock::time_point deadline,
                                           const HelperCallSignal* cancel, DWORD* error,
                                           CallEnd* interrupted) {
  const auto fail = [error](DWORD code) {
    *error = code;
    return false;
  };
  *error = 0;
  for (;;) {
    OVERLAPPED io{};
    io.hEvent = io_event_;
    IoResult connected = AwaitIo(ConnectNamedPipe(pipe_, &io), &io, deadline, cancel);
    // An overlapped ConnectNamedPipe fails with ERROR_PIPE_CONNECTED when the client connected
    // before the call. AwaitIo passes that through as an error with end kOk.
    if (connected.error == ERROR_PIPE_CONNECTED) {
      connected.error = ERROR_SUCCESS;  // it was connected before we asked
    }
    switch (connected.end) {
      case CallEnd::kOk:
        break;
      case CallEnd::kChildEnded:
        return fail(ERROR_BROKEN_PIPE);
      case CallEnd::kTimedOut:
        return fail(WAIT_TIMEOUT);
      default:
        *interrupted = connected.end;
        return fail(ERROR_OPERATION_ABORTED);
    }
    if (connected.error != ERROR_SUCCESS) {
      return fail(connected.error);
    }
    ULONG client_process_id = 0;
    // The name can be guessed, so another process may connect first. Each retry keeps the same
    // deadline, so intruders cannot stretch the wait.
    if (GetNamedPipeClientProcessId(pipe_, &client_process_id) &&
        client_process_id == process_id_) {
      return true;
    }
    // Someone else got in first: drop them and wait for our child.
    DisconnectNamedPipe(pipe_);
  }
}

// Closes the pipe first, then ends the process, gently unless force is set and otherwise by
// termination, then closes the handles. Finally it resets the per-child state, so the next
// StartLocked begins from nothing.
void ScanmulePipeClient::StopLocked(bool force, std::optional<Clock::time_point> deadline) {
  if (pipe_ != nullptr) {
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    pipe_ = nullptr;
  }
  if (process_ != nullptr) {
    const TwainTimeouts timeouts = CurrentTwainTimeouts();
    // For example, a 2000 ms gentle wait with 500 ms left to the deadline waits 500 ms. Past the
    // deadline the wait is 0, which only polls the process.
    const auto within = [&deadline](std::chrono::milliseconds limit) {
      const DWORD wait = Milliseconds(limit);
      return deadline ? std::min(wait, WaitMillisecondsUntil(*deadline)) : wait;
    };
    const bool ended = !force && WaitForSingleObject(
                                     process_, within(timeouts.helper_gentle_stop_wait)) ==
                                     WAIT_OBJECT_0;
    if (!ended) {
      // Reached on force, or when the gentle wait ran out.
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, within(timeouts.helper_terminate_wait));
    }
    // Kept for the calls still meant for it; a few children back suffice.
    ended_children_[child_number_] = ProcessDiagnostics();
    if (ended_children_.size() > kEndedChildrenKept) ended_children_.erase(ended_children_.begin());
  }
  if (thread_ != nullptr) {
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  if (process_ != nullptr) {
    CloseHandle(process_);
    process_ = nullptr;
  }
  // child_ended_ is reset so that AwaitIo waits on the next child's process again. read_ahead_ is
  // cleared so that bytes from this child are never read as a reply from the next one.
  process_id_ = 0;
  child_ended_ = false;
  read_ahead_.clear();
  pipe_name_.clear();
}

}  // namespace editor::module::twain
