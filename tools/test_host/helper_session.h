// A helper started on a fresh pipe of its own, as the host starts it:
// "<exe> --pipe <name> <extra args...>".
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "test_host/helper_process.h"
#include "test_host/host_pipe.h"

namespace editor::tools::test_host {

class HelperSession {
 public:
  // Creates the pipe, starts the helper with "--pipe" and the pipe's name
  // before options.args, and waits until it connects. Null (and *error
  // set) when any step fails, including a helper that ends before it
  // connects.
  static std::unique_ptr<HelperSession> Start(LaunchOptions options, std::string* error,
                                              DWORD connect_timeout_ms = 30000);

  HostPipe& pipe() { return *pipe_; }
  HelperProcess& process() { return *process_; }

  // Writes the line and its line feed, then reads one response line.
  // Nothing when the write fails or no line arrives in time.
  std::optional<std::string> Request(std::string_view line, DWORD timeout_ms = 35000);

  // Closes the host's end and waits for the helper's exit code.
  std::optional<DWORD> CloseAndWait(DWORD timeout_ms = 30000);

 private:
  HelperSession(std::unique_ptr<HostPipe> pipe, std::unique_ptr<HelperProcess> process);

  // Declared in this order so that the process is killed before the pipe
  // closes on teardown.
  std::unique_ptr<HostPipe> pipe_;
  std::unique_ptr<HelperProcess> process_;
};

}  // namespace editor::tools::test_host
