// The overlapped I/O of a client's pipe: every wait of a call is one wait
// for the I/O, the child's process, the call's cancel and the stop signal,
// for no longer than the call's remaining time.
#include "module/twain/bridge/scanmule_pipe_client.h"

#include <chrono>

#include "module/twain/pipe_lines.h"

namespace editor::module::twain {
namespace {

// A reply line longer than this is taken for a child gone wrong.
constexpr std::size_t kMaxReplyLineBytes = 64 * 1024 * 1024;
// How many bytes a single read takes at most.
constexpr DWORD kReadChunkBytes = 64 * 1024;

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left.count());
}

}  // namespace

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
  add(stop_ != nullptr ? stop_->handle() : nullptr, CallEnd::kStopped);
  add(cancel != nullptr ? cancel->handle() : nullptr, CallEnd::kCancelled);
  add(io->hEvent, CallEnd::kOk);
  add(child_ended_ ? nullptr : process_, CallEnd::kChildEnded);

  const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, MillisecondsUntil(deadline));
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
  switch (result.end) {
    case CallEnd::kOk:
      if (result.error != ERROR_SUCCESS) return CallEnd::kReadFailed;
      read_ahead_.append(read_chunk_.data(), result.bytes);
      return CallEnd::kOk;
    case CallEnd::kChildEnded:
      // Bytes it wrote before it ended are still read.
      child_ended_ = true;
      return CallEnd::kOk;
    default:
      return result.end;
  }
}

bool ScanmulePipeClient::TakeLine(std::string* line) {
  bool complete = false;
  read_ahead_.erase(0, AppendLinePart(read_ahead_, line, &complete));
  return complete;
}

ScanmulePipeClient::CallEnd ScanmulePipeClient::ReadReplyLine(Clock::time_point deadline,
                                                              const HelperCallSignal* cancel,
                                                              std::string* line) {
  line->clear();
  for (;;) {
    const bool complete = TakeLine(line);
    if (line->size() > kMaxReplyLineBytes) {
      return CallEnd::kTooLong;
    }
    if (complete) {
      return CallEnd::kOk;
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

}  // namespace editor::module::twain
