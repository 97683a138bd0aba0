// Calls to a child helper: one request line out, one reply line back.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <utility>

#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

// Each of these builders joins the RPC method and a diagnostics text, taken from
// ProcessDiagnostics or from the start's message, into one fixed sentence.
std::string CancelledMessage(const std::string& method, const std::string& diagnostics) {
  return "TWAIN helper source open cancelled during RPC " + method + ": " + diagnostics;
}

std::string StoppedMessage(const std::string& method, const std::string& diagnostics) {
  return "TWAIN helper RPC " + method + " ended because the TWAIN worker is stopping: " +
         diagnostics;
}

std::string ChildEndedMessage(const std::string& method, const std::string& diagnostics) {
  return "TWAIN helper RPC " + method + " not sent: the helper it was for has ended: " +
         diagnostics;
}

std::string TimedOutMessage(const std::string& method, std::int64_t limit_ms,
                            const std::string& diagnostics) {
  return "TWAIN helper RPC " + method + " timed out after " + std::to_string(limit_ms) +
         " ms: " + diagnostics;
}

}  // namespace

// The executable path is worked out once here, so a later folder override does not move an
// existing client.
ScanmulePipeClient::ScanmulePipeClient(std::string arch, std::string dsm_profile_id,
                                       std::shared_ptr<const HelperCallSignal> stop)
    : arch_(std::move(arch)),
      dsm_profile_id_(std::move(dsm_profile_id)),
      executable_path_(HelperExecutablePath(arch_)),
      stop_(std::move(stop)) {}

// Taking the mutex waits out any call in progress. The I/O event is closed only after StopLocked
// has ended the child and its pipe.
ScanmulePipeClient::~ScanmulePipeClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(false);
  if (io_event_ != nullptr) CloseHandle(io_event_);
}

void ScanmulePipeClient::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(true);
}

// try_to_lock keeps this from blocking: while a call holds the client, it answers false. For
// example, asking about child 3 while child 4 runs gives true.
bool ScanmulePipeClient::ChildHasEnded(std::uint64_t child) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  return child_number_ != child || process_ == nullptr || ChildProcessEnded();
}

bool ScanmulePipeClient::IsExecutablePresent() const {
  if (executable_path_.empty()) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(executable_path_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ScanmulePipeClient::IsStopRaised() const {
  return !clean_up_call_ && stop_ != nullptr && stop_->IsRaised();
}

bool ScanmulePipeClient::ChildProcessEnded() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

nlohmann::json ScanmulePipeClient::Call(const std::string& method, const nlohmann::json& params,
                                        std::int32_t timeout_ms, std::int32_t* code,
                                        std::string* message, const HelperCallEnds& ends,
                                        HelperCallFate* fate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This is set before any check, so IsStopRaised lets a clean-up call through. Every return goes
  // through `answer`, which clears it again.
  clean_up_call_ = ends.clean_up;
  HelperCallFate outcome;
  // Every return passes through here. child_gone is read from the handles at return time, after
  // any StopLocked the failure caused.
  const auto answer = [this, code, message, fate, &outcome](std::int32_t answer_code,
                                                             std::string text,
                                                             nlohmann::json data = nullptr) {
    clean_up_call_ = false;
    if (code != nullptr) {
      *code = answer_code;
    }
    if (message != nullptr) {
      *message = std::move(text);
    }
    if (fate != nullptr) {
      *fate = outcome;
      fate->child_gone = process_ == nullptr || pipe_ == nullptr;
    }
    return data;
  };
  // The time the call has left once its child runs: its own time-out,
  // within the deadline of the operation it is made for.
  const auto time_left = [&ends, timeout_ms](Clock::time_point from) {
    std::int64_t left = timeout_ms;
    if (ends.deadline) {
      const auto until =
          std::chrono::duration_cast<std::chrono::milliseconds>(*ends.deadline - from);
      if (until.count() < left) left = until.count();
    }
    return left;
  };

  // Nothing has been sent in these cases: the child is left as it is.
  if (IsStopRaised()) {
    return answer(1902, StoppedMessage(method, ProcessDiagnostics()));
  }
  if (ends.cancel != nullptr && ends.cancel->IsRaised()) {
    return answer(1902, CancelledMessage(method, ProcessDiagnostics()));
  }
  // These checks run in order, stop then cancel then time, and each answers 1902 before any child
  // is started.
  if (time_left(Clock::now()) <= 0) {
    return answer(1902, TimedOutMessage(method, 0, ProcessDiagnostics()));
  }
  if (ends.clean_up && (process_ == nullptr || pipe_ == nullptr)) {
    return answer(1902, "TWAIN helper RPC " + method + " not sent: no helper is running");
  }

  // The diagnostics come from ended_children_ while that child is still recorded there, and
  // otherwise read "helper_pid=unknown".
  if (ends.only_child != 0 &&
      (process_ == nullptr || pipe_ == nullptr || child_number_ != ends.only_child)) {
    const auto ended = ended_children_.find(ends.only_child);
    return answer(1902, ChildEndedMessage(method, ended != ended_children_.end()
                                                      ? ended->second
                                                      : "helper_pid=unknown"));
  }

  std::string start_message;
  CallEnd interrupted = CallEnd::kOk;
  if (!StartLocked(ends, &start_message, &interrupted)) {
    if (interrupted == CallEnd::kCancelled) {
      return answer(1902, CancelledMessage(method, start_message));
    }
    if (interrupted == CallEnd::kStopped) {
      return answer(1902, StoppedMessage(method, start_message));
    }
    outcome.child_ended = interrupted == CallEnd::kChildEnded;
    // A new child that ended before connecting gives 1902. Any other failed start gives 1710.
    return answer(outcome.child_ended ? 1902 : 1710, start_message);
  }
  // A child that ended since the last call is not written to: nothing
  // would read the request.
  if (ChildProcessEnded()) {
    const std::string diagnostics = ProcessDiagnostics();
    outcome.child_ended = true;
    // A gentle stop is enough here, since the process has already ended.
    StopLocked(false);
    return answer(1902, "TWAIN helper RPC " + method + " write failed: " + diagnostics);
  }
  outcome.child = child_number_;
  const Clock::time_point sending = Clock::now();
  // The limit is worked out again after the start, which may have used up the deadline. A start
  // that took all the time gives a 0 ms time-out message.
  const std::int64_t limit_ms = time_left(sending);
  if (limit_ms <= 0) {
    return answer(1902, TimedOutMessage(method, 0, ProcessDiagnostics()));
  }
  const Clock::time_point deadline = sending + std::chrono::milliseconds(limit_ms);

  // Ids run "helper-1", "helper-2" and so on for each request built. ReadReply matches the reply
  // by this number.
  request_counter_ += 1;
  const nlohmann::json request = {{"id", "helper-" + std::to_string(request_counter_)},
                                  {"method", method},
                                  {"params", params}};
  std::string line;
  nlohmann::json reply;
  CallEnd end = WriteRequest(DumpJson(request), deadline, ends.cancel);
  outcome.request_written = end == CallEnd::kOk;
  // A reply is read only after the whole line went out, so a failed write never waits for an
  // answer.
  if (outcome.request_written) {
    end = ReadReply(request_counter_, deadline, ends.cancel, &line, &reply);
  }
  if (end == CallEnd::kOk) {
    const auto data = reply.find("data");
    // A reply without code reads as 0 and without message as "ok". A missing data member gives
    // null.
    return answer(ReadJsonInt(reply, "code", 0), ReadJsonString(reply, "message", "ok"),
                  data != reply.end() ? *data : nlohmann::json());
  }
  const std::string diagnostics = ProcessDiagnostics();
  const std::string invalid =
      "invalid TWAIN helper RPC " + method + " response: " + line + "; " + diagnostics;
  // This returns before any StopLocked, so a reply that is not an object leaves the child running.
  if (end == CallEnd::kNotObject) {
    return answer(1902, invalid);
  }

  // Only broken pipe I/O counts as the child letting go. A cancel, time-out, too-long line or
  // unknown id is this side's doing.
  outcome.child_ended = end == CallEnd::kWriteFailed || end == CallEnd::kReadFailed;
  // A child that may still be busy with the request, or that answers what
  // was never asked, is stopped by force; one that failed the pipe is let
  // end by itself. A stop while the child works on the request leaves it
  // running: the worker's clean-up still speaks to it.
  if (!(end == CallEnd::kStopped && outcome.request_written)) {
    // A cancel, time-out, over-long line or unknown id stops the child by force. A write or read
    // failure, or a stop before the request went out, stops it gently.
    StopLocked(end == CallEnd::kCancelled || end == CallEnd::kTimedOut ||
               end == CallEnd::kTooLong || end == CallEnd::kUnknownId);
  }
  switch (end) {
    case CallEnd::kCancelled:
      return answer(1902, CancelledMessage(method, diagnostics));
    case CallEnd::kStopped:
      return answer(1902, StoppedMessage(method, diagnostics));
    case CallEnd::kTimedOut:
      return answer(1902, TimedOutMessage(method, limit_ms, diagnostics));
    case CallEnd::kWriteFailed:
      return answer(1902, "TWAIN helper RPC " + method + " write failed: " + diagnostics);
    case CallEnd::kUnknownId:
      return answer(1902, invalid);
    // This covers kReadFailed, kTooLong and kChildEnded, which all answer with the read-failed
    // text.
    default:
      return answer(1902, "TWAIN helper RPC " + method + " read response failed: " + diagnostics);
  }
}

}  // namespace editor::module::twain
