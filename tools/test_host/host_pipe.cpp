/*
 * Implements the server end of a single-instance named pipe with overlapped I/O, so every connect,
 * write and read is bounded by a time-out. One manual-reset event serves each operation in turn
 * and is reset before each; FinishOverlapped waits on it and cancels at the deadline. ReadLine
 * keeps bytes past a line feed in pending_ for the next call, and Close sets the handle to
 * INVALID_HANDLE_VALUE, which the operations check first.
 */
#include "test_host/host_pipe.h"

#include <utility>

#include "test_host/unique_token.h"

namespace editor::tools::test_host {
namespace {

constexpr DWORD kBufferSize = 64 * 1024;

std::wstring WidenAscii(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::unique_ptr<HostPipe> HostPipe::Create(std::string* error) {
  // The unique token keeps names distinct; FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail
  // rather than join a pipe of the same name, and only one instance is allowed.
  const std::string name = "\\\\.\\pipe\\scanmule_test_host_" + UniqueToken();
  const HANDLE pipe = CreateNamedPipeW(
      WidenAscii(name).c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kBufferSize, kBufferSize, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    *error = "CreateNamedPipeW failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    *error = "CreateEventW failed, error " + std::to_string(GetLastError());
    CloseHandle(pipe);
    return nullptr;
  }
  return std::unique_ptr<HostPipe>(new HostPipe(name, pipe, event));
}

HostPipe::HostPipe(std::string name, HANDLE pipe, HANDLE event)
    : name_(std::move(name)), pipe_(pipe), event_(event) {}

HostPipe::~HostPipe() {
  Close();
  CloseHandle(event_);
}

bool HostPipe::FinishOverlapped(OVERLAPPED* overlapped, DWORD timeout_ms, DWORD* transferred) {
  if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
    CancelIoEx(pipe_, overlapped);
  }
  // Waits for the cancellation too, so the OVERLAPPED and the buffer are
  // free again when this returns; data that raced the cancel is kept.
  return GetOverlappedResult(pipe_, overlapped, transferred, TRUE) != FALSE;
}

bool HostPipe::WaitForClient(DWORD timeout_ms, HANDLE abort_handle) {
  if (pipe_ == INVALID_HANDLE_VALUE) {
    return false;
  }
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event_;
  ResetEvent(event_);
  if (ConnectNamedPipe(pipe_, &overlapped)) {
    return true;
  }
  const DWORD error = GetLastError();
  // A client that connected between creation and this call is reported this way, not by a
  // completed operation.
  if (error == ERROR_PIPE_CONNECTED) {
    return true;
  }
  if (error != ERROR_IO_PENDING) {
    return false;
  }
  const HANDLE handles[] = {event_, abort_handle};
  const DWORD count = abort_handle != nullptr ? 2 : 1;
  const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  // Abort handle, time-out or failed wait: the pending connect is cancelled, and the result below
  // then reports failure unless the connection won the race.
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(pipe_, &overlapped);
  }
  DWORD ignored = 0;
  return GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE) != FALSE;
}

bool HostPipe::Write(std::string_view bytes, DWORD timeout_ms) {
  if (pipe_ == INVALID_HANDLE_VALUE) {
    return false;
  }
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!bytes.empty()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return false;
    }
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    // Chunks are capped at the buffer size: 100000 bytes go as 65536 then 34464, all within one
    // shared deadline.
    const DWORD size = bytes.size() < kBufferSize ? static_cast<DWORD>(bytes.size()) : kBufferSize;
    DWORD written = 0;
    if (!WriteFile(pipe_, bytes.data(), size, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    if (!FinishOverlapped(&overlapped, static_cast<DWORD>(deadline - now), &written) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

ReadStatus HostPipe::ReadLine(std::string* line, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  char buffer[kBufferSize];
  for (;;) {
    // Buffered lines are returned before the handle is checked, so lines read before Close are
    // still delivered.
    const std::size_t line_feed = pending_.find('\n');
    if (line_feed != std::string::npos) {
      line->assign(pending_, 0, line_feed);
      pending_.erase(0, line_feed + 1);
      return ReadStatus::kLine;
    }
    if (pipe_ == INVALID_HANDLE_VALUE) {
      return ReadStatus::kEnded;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      return ReadStatus::kTimeout;
    }
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    if (!ReadFile(pipe_, buffer, sizeof(buffer), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return ReadStatus::kEnded;
    }
    DWORD read = 0;
    if (!FinishOverlapped(&overlapped, static_cast<DWORD>(deadline - now), &read)) {
      // Cancellation by FinishOverlapped leaves ERROR_OPERATION_ABORTED, which marks a time-out;
      // any other failure, such as a broken pipe, means the client is gone.
      return GetLastError() == ERROR_OPERATION_ABORTED ? ReadStatus::kTimeout
                                                       : ReadStatus::kEnded;
    }
    pending_.append(buffer, read);
  }
}

void HostPipe::Close() {
  if (pipe_ != INVALID_HANDLE_VALUE) {
    DisconnectNamedPipe(pipe_);
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
}

}  // namespace editor::tools::test_host
