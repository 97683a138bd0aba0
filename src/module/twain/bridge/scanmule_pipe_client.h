// One child helper process of one architecture, as the worker sees it: the
// TWAIN helper program built for that architecture, started hidden beside
// this program and served a named pipe of our own. Traffic is one request
// line and one reply line at a time, serialised by the client's mutex.
//
// The pipe is used with overlapped I/O: each wait of a call (the child's
// connection, the request's write, the reply's read) is one wait for the
// I/O, the child's process, the call's cancel and the client's stop signal,
// for no longer than the call's remaining time. Whichever comes first ends
// the wait at once.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/twain_bridge.h"

namespace editor::module::twain {

// What ends a call besides its reply and its time-out.
struct HelperCallEnds {
  // The whole call, the start of a child included, ends by then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Raised to cancel this call and no other; may be null.
  const HelperCallSignal* cancel = nullptr;
  // A call of the worker's clean-up after its stop: it goes through the
  // raised stop, and only to a child that runs; none is started for it.
  bool clean_up = false;
  // When not 0, the call is for the child of this start (see
  // HelperCallFate::child) and no other: once that child is no longer the
  // running one, nothing is sent and no child is started.
  std::uint64_t only_child = 0;
};

// What the pipe and the child's process tell of a call, whatever it
// answered.
struct HelperCallFate {
  // The whole request line went into the pipe: the child may have acted on it.
  bool request_written = false;
  // The child let go by itself (its process ended or its pipe broke), not
  // stopped by this side for a time-out, a cancel or an invalid reply.
  bool child_ended = false;
  // The call left no child running: whatever session a child held is gone.
  bool child_gone = false;
  // The number of the child's start that the call was made to (every start
  // of a child in this process gets a new number, from 1), 0 when it
  // reached none.
  std::uint64_t child = 0;
};

class ScanmulePipeClient {
 public:
  // Nothing is started until the first Call. A raised `stop` ends every
  // call of this client (the one waiting included) until it is reset.
  ScanmulePipeClient(std::string arch, std::string dsm_profile_id,
                     std::shared_ptr<const HelperCallSignal> stop = nullptr);
  // Stops the child gently (it ends by itself once its pipe closes).
  ~ScanmulePipeClient();

  ScanmulePipeClient(const ScanmulePipeClient&) = delete;
  ScanmulePipeClient& operator=(const ScanmulePipeClient&) = delete;

  // Makes sure the child runs, sends one request and returns the reply's
  // "data" (null on every failure). `code` and `message` are written when
  // given: the reply's own, or 1710 when the child cannot be started or
  // reached and 1902 for every failure of the request itself. The time-out
  // counts from the start of the write. A call that is cancelled, stopped
  // or out of time before its request goes out leaves the child as it is;
  // so does a stop while the child works on the request (the worker's
  // clean-up still has to reach it). The reply is the line that carries
  // the request's id: a line for an earlier request is dropped, and one
  // with any other id is an invalid reply that replaces the child. `fate`,
  // when given, tells what became of the request and the child.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params,
                      std::int32_t timeout_ms, std::int32_t* code = nullptr,
                      std::string* message = nullptr, const HelperCallEnds& ends = {},
                      HelperCallFate* fate = nullptr);
  // Stops the child by force (waits for a call in progress to end).
  void Terminate();
  // Whether the child of start `child` (see HelperCallFate::child) is known
  // to be gone: it is not the running child, or its process has ended.
  // Never waits: false while a call holds the client.
  bool ChildHasEnded(std::uint64_t child);
  // The executable path is not empty and names an existing file.
  bool IsExecutablePresent() const;
  // "helper_pid=<pid>, exit_code=0x<hex>", "…, exit_code=unknown" or
  // "helper_pid=unknown".
  std::string ProcessDiagnostics() const;

  const std::string& arch() const { return arch_; }
  const std::string& dsm_profile_id() const { return dsm_profile_id_; }
  const std::wstring& executable_path() const { return executable_path_; }

 private:
  using Clock = std::chrono::steady_clock;

  // How a step of a call (the connection, the write, the read) ended.
  enum class CallEnd {
    kOk,
    kChildEnded,  // the child ended first; the I/O was abandoned
    kCancelled,
    kStopped,
    kTimedOut,
    kWriteFailed,
    kReadFailed,
    kTooLong,    // a reply line beyond the limit
    kNotObject,  // a reply line that is not a JSON object; the child goes on
    kUnknownId,  // a reply to no request of ours
  };
  struct IoResult {
    CallEnd end = CallEnd::kOk;  // kOk: the I/O completed, with `error` when it failed
    DWORD bytes = 0;
    DWORD error = ERROR_SUCCESS;
  };

  // On a false return, `interrupted` is kCancelled or kStopped when a
  // cancel or the stop ended the start (the message is then the child's
  // diagnostics), kChildEnded when the new child ended before it
  // connected, else kOk.
  bool StartLocked(const HelperCallEnds& ends, std::string* message, CallEnd* interrupted);
  // Ends the child: gently (it ends once its pipe closes) or by force. The
  // waits for its end are cut short at `deadline` when one is given.
  void StopLocked(bool force,
                  std::optional<Clock::time_point> deadline = std::nullopt);
  bool WaitForConnection(Clock::time_point deadline, const HelperCallSignal* cancel,
                         DWORD* error, CallEnd* interrupted);
  // The end of the overlapped I/O just started on the pipe; `started` is
  // what the call that started it returned. An I/O that is still pending is
  // waited for; one that is abandoned is cancelled and waited for, so `io`
  // and its buffer may go away afterwards.
  IoResult AwaitIo(BOOL started, OVERLAPPED* io, Clock::time_point deadline,
                   const HelperCallSignal* cancel);
  CallEnd WriteRequest(const std::string& text, Clock::time_point deadline,
                       const HelperCallSignal* cancel);
  CallEnd ReadReplyLine(Clock::time_point deadline, const HelperCallSignal* cancel,
                        std::string* line);
  // Reads lines until the reply to request `number` (an object, in
  // `reply`); lines for earlier requests are dropped. `line` is the last
  // line read.
  CallEnd ReadReply(std::int32_t number, Clock::time_point deadline,
                    const HelperCallSignal* cancel, std::string* line, nlohmann::json* reply);
  // Appends the next bytes of the pipe to read_ahead_. After the child has
  // ended, only the bytes already waiting are read.
  CallEnd ReadMore(Clock::time_point deadline, const HelperCallSignal* cancel);
  // Moves read_ahead_ up to and including its first line feed into the
  // line (without carriage returns or the line feed).
  void TakeLine(std::string* line);
  // False during a clean-up call, which goes through the stop.
  bool IsStopRaised() const;
  // The child's process has ended (its handle is signalled).
  bool ChildProcessEnded() const;

  std::string arch_;
  std::string dsm_profile_id_;
  std::wstring executable_path_;
  std::shared_ptr<const HelperCallSignal> stop_;
  std::wstring pipe_name_;
  std::mutex mutex_;
  HANDLE io_event_ = nullptr;  // for the one overlapped I/O in flight
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
  HANDLE pipe_ = nullptr;
  DWORD process_id_ = 0;
  // The number of the child's start, unique in the process (0 before the
  // first).
  std::uint64_t child_number_ = 0;
  // The diagnostics of the children stopped last, by their numbers.
  std::map<std::uint64_t, std::string> ended_children_;
  bool child_ended_ = false;  // seen during a read of the running child
  // Bytes read but not yet taken: the start of the next line, or more.
  std::string read_ahead_;
  std::string read_chunk_;
  std::int32_t request_counter_ = 0;
  bool clean_up_call_ = false;  // the call in progress is one of the clean-up's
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

// The time to wait from now until `deadline`, for a system wait: 0 when it
// has passed, never INFINITE.
DWORD WaitMillisecondsUntil(std::chrono::steady_clock::time_point deadline);

// Starts the child as LaunchHelperProcess does, on a thread of its own, and
// waits for that start until `deadline` or one of `ends` is signalled,
// whichever comes first: WAIT_OBJECT_0 when the start finished (`started`
// tells how, GetLastError its error), WAIT_OBJECT_0 + 1 + i when ends[i]
// came first, WAIT_TIMEOUT when the deadline did. A start given up ends
// the child it makes, whenever that comes.
DWORD LaunchHelperProcessWithin(const std::wstring& command_line,
                                std::chrono::steady_clock::time_point deadline,
                                const std::vector<HANDLE>& ends,
                                PROCESS_INFORMATION* process_information, std::string* message,
                                bool* started);

// True when a diagnostics text shows a helper that has ended.
bool DiagnosticsShowHelperExited(const std::string& diagnostics);

}  // namespace editor::module::twain
