// The host's end of the helper pipe: a byte-mode named pipe server with
// time-outs on every wait.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace editor::tools::test_host {

enum class ReadStatus {
  kLine,     // a whole line arrived
  kTimeout,  // no whole line within the time allowed
  kEnded,    // the client closed its end or the pipe failed
};

class HostPipe {
 public:
  // Creates a pipe with a fresh unique name; null (and *error set) when the
  // pipe cannot be created.
  static std::unique_ptr<HostPipe> Create(std::string* error);

  ~HostPipe();
  HostPipe(const HostPipe&) = delete;
  HostPipe& operator=(const HostPipe&) = delete;

  // The full name, "\\.\pipe\...", as the helper's "--pipe" value.
  const std::string& name() const { return name_; }

  // Waits for the client to connect. Gives up after `timeout_ms`, or as
  // soon as `abort_handle` (such as the client's process) is signalled.
  bool WaitForClient(DWORD timeout_ms, HANDLE abort_handle);

  // Writes the bytes exactly as given; false when they are not all written
  // within the time allowed.
  bool Write(std::string_view bytes, DWORD timeout_ms);

  // Reads up to the next line feed; `line` receives the line without it.
  // Bytes after the line feed are kept for the next call.
  ReadStatus ReadLine(std::string* line, DWORD timeout_ms);

  // Disconnects and closes the pipe: the client's next read fails.
  void Close();

 private:
  HostPipe(std::string name, HANDLE pipe, HANDLE event);

  // Waits for the overlapped operation; cancels it at the deadline.
  bool FinishOverlapped(OVERLAPPED* overlapped, DWORD timeout_ms, DWORD* transferred);

  std::string name_;
  HANDLE pipe_;
  HANDLE event_;
  std::string pending_;
};

}  // namespace editor::tools::test_host
