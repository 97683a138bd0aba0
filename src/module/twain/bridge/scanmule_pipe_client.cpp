// Calls to a child helper: one request line out, one reply line back.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <utility>

#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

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

ScanmulePipeClient::ScanmulePipeClient(std::string arch, std::string dsm_profile_id,
                                       std::shared_ptr<const HelperCallSignal> stop)
    : arch_(std::move(arch)),
      dsm_profile_id_(std::move(dsm_profile_id)),
      executable_path_(HelperExecutablePath(arch_)),
      stop_(std::move(stop)) {}

ScanmulePipeClient::~ScanmulePipeClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(false);
  if (io_event_ != nullptr) CloseHandle(io_event_);
}

void ScanmulePipeClient::Terminate() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked(true);
}

bool ScanmulePipeClient::IsExecutablePresent() const {
  if (executable_path_.empty()) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(executable_path_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool ScanmulePipeClient::IsStopRaised() const { return stop_ != nullptr && stop_->IsRaised(); }

nlohmann::json ScanmulePipeClient::Call(const std::string& method, const nlohmann::json& params,
                                        std::int32_t timeout_ms, std::int32_t* code,
                                        std::string* message, const HelperCallEnds& ends,
                                        bool* child_gone, std::uint64_t* child) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t reached = 0;
  const auto answer = [this, code, message, child_gone, child, &reached](
                          std::int32_t answer_code, std::string text,
                          nlohmann::json data = nullptr) {
    if (code != nullptr) {
      *code = answer_code;
    }
    if (message != nullptr) {
      *message = std::move(text);
    }
    if (child_gone != nullptr) {
      *child_gone = process_ == nullptr || pipe_ == nullptr;
    }
    if (child != nullptr) {
      *child = reached;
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
  if (time_left(Clock::now()) <= 0) {
    return answer(1902, TimedOutMessage(method, 0, ProcessDiagnostics()));
  }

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
    return answer(DiagnosticsShowHelperExited(start_message) ? 1902 : 1710, start_message);
  }
  reached = child_number_;
  const Clock::time_point sending = Clock::now();
  const std::int64_t limit_ms = time_left(sending);
  if (limit_ms <= 0) {
    return answer(1902, TimedOutMessage(method, 0, ProcessDiagnostics()));
  }
  const Clock::time_point deadline = sending + std::chrono::milliseconds(limit_ms);

  request_counter_ += 1;
  const nlohmann::json request = {{"id", "helper-" + std::to_string(request_counter_)},
                                  {"method", method},
                                  {"params", params}};
  std::string line;
  CallEnd end = WriteRequest(DumpJson(request), deadline, ends.cancel);
  if (end == CallEnd::kOk) {
    end = ReadReplyLine(deadline, ends.cancel, &line);
  }
  if (end == CallEnd::kOk) {
    nlohmann::json reply;
    if (!TryParseJson(line, &reply, nullptr) || !reply.is_object()) {
      return answer(1902, "invalid TWAIN helper RPC " + method + " response: " + line + "; " +
                              ProcessDiagnostics());
    }
    const auto data = reply.find("data");
    return answer(ReadJsonInt(reply, "code", 0), ReadJsonString(reply, "message", "ok"),
                  data != reply.end() ? *data : nlohmann::json());
  }

  // A child that may still be busy with the request is stopped by force;
  // one that failed the pipe, or whose worker stops, is let end by itself.
  const std::string diagnostics = ProcessDiagnostics();
  StopLocked(end == CallEnd::kCancelled || end == CallEnd::kTimedOut || end == CallEnd::kTooLong);
  switch (end) {
    case CallEnd::kCancelled:
      return answer(1902, CancelledMessage(method, diagnostics));
    case CallEnd::kStopped:
      return answer(1902, StoppedMessage(method, diagnostics));
    case CallEnd::kTimedOut:
      return answer(1902, TimedOutMessage(method, limit_ms, diagnostics));
    case CallEnd::kWriteFailed:
      return answer(1902, "TWAIN helper RPC " + method + " write failed: " + diagnostics);
    default:
      return answer(1902, "TWAIN helper RPC " + method + " read response failed: " + diagnostics);
  }
}

}  // namespace editor::module::twain
