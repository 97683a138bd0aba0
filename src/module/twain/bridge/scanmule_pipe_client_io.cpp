// The overlapped I/O of a client's pipe: every wait of a call is one wait
// for the I/O, the child's process, the call's cancel and the stop signal,
// for no longer than the call's remaining time.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <chrono>
#include <string>
#include <string_view>

#include "module/twain/pipe_lines.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"

namespace editor::module::twain {
namespace {

// A reply line longer than this is taken for a child gone wrong.
constexpr std::size_t kMaxReplyLineBytes = 64 * 1024 * 1024;
// How many bytes a single read takes at most.
constexpr DWORD kReadChunkBytes = 64 * 1024;

// The number of the request that a reply names ("helper-N"); 0 for any
// other id.
std::int32_t HelperRequestNumber(const nlohmann::json& reply) {
  const auto id = reply.find("id");
  if (id == reply.end() || !id->is_string()) return 0;
  const std::string& text = id->get_ref<const std::string&>();
  constexpr std::string_view kPrefix = "helper-";
  if (text.size() <= kPrefix.size() || text.size() > kPrefix.size() + 9 ||
      text.compare(0, kPrefix.size(), kPrefix) != 0 || text[kPrefix.size()] == '0') {
    return 0;
  }
  std::int32_t number = 0;
  for (std::size_t at = kPrefix.size(); at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return 0;
    number = number * 10 + (text[at] - '0');
  }
  return number;
}

}  // namespace

DWORD WaitMillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
}

ScanmulePipeClient::IoResult ScanmulePipeClient::AwaitIo(BOOL started, OVERLAPPED* io,
                                                         Clock::time_point deadline,
                                                         const HelperCallSignal* cancel) {
  IoResult result;
  if (started) {  // done at once: there is nothing to wait for
    if (!GetOverlappedResult(pipe_, io, &result.bytes, FALSE)) result.error = GetLastError();
    return result;
  }
  const DWORD start_error = GetLastError();
  if (start_error != ERROR_IO_PENDING) {
    result.error = start_error;
    return result;
  }

  // When several are signalled, the first one listed wins: a stop or a
  // cancel over the I/O, and the I/O (the child's last bytes) over its end.
  HANDLE handles[4];
  CallEnd meanings[4];
  DWORD count = 0;
  const auto add = [&](HANDLE handle, CallEnd meaning) {
    if (handle == nullptr) return;
    handles[count] = handle;
    meanings[count] = meaning;
    ++count;
  };
  add(stop_ != nullptr && !clean_up_call_ ? stop_->handle() : nullptr, CallEnd::kStopped);
  add(cancel != nullptr ? cancel->handle() : nullptr, CallEnd::kCancelled);
  add(io->hEvent, CallEnd::kOk);
  add(child_ended_ ? nullptr : process_, CallEnd::kChildEnded);

  const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, WaitMillisecondsUntil(deadline));
  const DWORD wait_error = wait == WAIT_FAILED ? GetLastError() : ERROR_SUCCESS;
  const bool signalled = wait - WAIT_OBJECT_0 < count;
  if (signalled && handles[wait - WAIT_OBJECT_0] == io->hEvent) {
    if (!GetOverlappedResult(pipe_, io, &result.bytes, FALSE)) result.error = GetLastError();
    return result;
  }

  // Abandoned: the I/O must be over before `io` and its buffer go away.
  CancelIoEx(pipe_, io);
  const bool completed = GetOverlappedResult(pipe_, io, &result.bytes, TRUE) != FALSE;
  if (signalled) {
    result.end = meanings[wait - WAIT_OBJECT_0];
    // The I/O was done as the child ended: it counts.
    if (result.end == CallEnd::kChildEnded && completed) result.end = CallEnd::kOk;
  } else if (wait == WAIT_TIMEOUT) {
    result.end = CallEnd::kTimedOut;
  } else {
    result.error = wait_error;  // the wait itself failed: a failed I/O
  }
  return result;
}

ScanmulePipeClient::CallEnd ScanmulePipeClient::WriteRequest(const std::string& text,
                                                             Clock::time_point deadline,
                                                             const HelperCallSignal* cancel) {
  std::string framed = text;
  framed.push_back('\n');
  OVERLAPPED io{};
  io.hEvent = io_event_;
  const IoResult result = AwaitIo(
      WriteFile(pipe_, framed.data(), static_cast<DWORD>(framed.size()), nullptr, &io), &io,
      deadline, cancel);
  if (result.end == CallEnd::kOk) {
    return result.error == ERROR_SUCCESS && result.bytes == framed.size() ? CallEnd::kOk
                                                                          : CallEnd::kWriteFailed;
  }
  return result.end == CallEnd::kChildEnded ? CallEnd::kWriteFailed : result.end;
}

ScanmulePipeClient::CallEnd ScanmulePipeClient::ReadMore(Clock::time_point deadline,
                                                         const HelperCallSignal* cancel) {
  if (child_ended_) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
      return CallEnd::kReadFailed;
    }
  }
  read_chunk_.resize(kReadChunkBytes);
  OVERLAPPED io{};
  io.hEvent = io_event_;
  const IoResult result = AwaitIo(
      ReadFile(pipe_, read_chunk_.data(), kReadChunkBytes, nullptr, &io), &io, deadline, cancel);
  // Bytes that came before a read was abandoned are kept: a child left
  // running after a stop may still be asked again.
  read_ahead_.append(read_chunk_.data(), result.bytes);
  switch (result.end) {
    case CallEnd::kOk:
      if (result.error != ERROR_SUCCESS) return CallEnd::kReadFailed;
      return CallEnd::kOk;
    case CallEnd::kChildEnded:
      // Bytes it wrote before it ended are still read.
      child_ended_ = true;
      return CallEnd::kOk;
    default:
      return result.end;
  }
}

void ScanmulePipeClient::TakeLine(std::string* line) {
  bool complete = false;
  read_ahead_.erase(0, AppendLinePart(read_ahead_, line, &complete));
}

ScanmulePipeClient::CallEnd ScanmulePipeClient::ReadReplyLine(Clock::time_point deadline,
                                                              const HelperCallSignal* cancel,
                                                              std::string* line) {
  line->clear();
  // A line's bytes stay in read_ahead_ until its line feed has come: a read
  // that a stop ends halfway leaves the whole line to the next read from
  // this child.
  std::size_t searched = 0;
  for (;;) {
    if (read_ahead_.find('\n', searched) != std::string::npos) {
      TakeLine(line);
      return line->size() > kMaxReplyLineBytes ? CallEnd::kTooLong : CallEnd::kOk;
    }
    searched = read_ahead_.size();
    if (searched > kMaxReplyLineBytes) {
      return CallEnd::kTooLong;
    }
    // Tested on every pass, also while bytes keep arriving, so that a child
    // that streams without a line feed cannot hold the caller.
    if (std::chrono::steady_clock::now() >= deadline) {
      return CallEnd::kTimedOut;
    }
    const CallEnd more = ReadMore(deadline, cancel);
    if (more != CallEnd::kOk) {
      return more;
    }
  }
}

ScanmulePipeClient::CallEnd ScanmulePipeClient::ReadReply(std::int32_t number,
                                                          Clock::time_point deadline,
                                                          const HelperCallSignal* cancel,
                                                          std::string* line,
                                                          nlohmann::json* reply) {
  for (;;) {
    const CallEnd end = ReadReplyLine(deadline, cancel, line);
    if (end != CallEnd::kOk) return end;
    if (!TryParseJson(*line, reply, nullptr) || !reply->is_object()) return CallEnd::kNotObject;
    const std::int32_t answered = HelperRequestNumber(*reply);
    if (answered == number) return CallEnd::kOk;
    if (answered <= 0 || answered > number) return CallEnd::kUnknownId;
    // The late reply of an earlier call that ended without it.
    TWAIN_LOG_WARN("[twain] dropped a late TWAIN helper reply expected=helper-{} line={}", number,
                   *line);
  }
}

}  // namespace editor::module::twain
