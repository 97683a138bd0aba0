/*
 * Ties a HostPipe to a HelperProcess: Start creates the pipe, launches the helper with its name
 * and waits for it to connect; Request then exchanges one line at a time, and CloseAndWait ends
 * the session by closing the pipe.
 */
#include "test_host/helper_session.h"

#include <utility>

namespace editor::tools::test_host {

std::unique_ptr<HelperSession> HelperSession::Start(LaunchOptions options, std::string* error,
                                                    DWORD connect_timeout_ms) {
  std::unique_ptr<HostPipe> pipe = HostPipe::Create(error);
  if (!pipe) {
    return nullptr;
  }
  options.args.insert(options.args.begin(), {"--pipe", pipe->name()});
  std::unique_ptr<HelperProcess> process = HelperProcess::Start(options, error);
  if (!process) {
    return nullptr;
  }
  // The process handle aborts the wait, so a helper that dies early is reported at once rather
  // than after the time-out.
  if (!pipe->WaitForClient(connect_timeout_ms, process->handle())) {
    // A zero wait tells an exited helper, with its code, from one still running that never
    // connected; returning null then destroys the process object, which kills it.
    const std::optional<DWORD> exit_code = process->WaitForExit(0);
    *error = exit_code ? "helper exited with code " + std::to_string(*exit_code) +
                             " before connecting to the pipe"
                       : "helper did not connect to the pipe in time";
    return nullptr;
  }
  return std::unique_ptr<HelperSession>(new HelperSession(std::move(pipe), std::move(process)));
}

HelperSession::HelperSession(std::unique_ptr<HostPipe> pipe,
                             std::unique_ptr<HelperProcess> process)
    : pipe_(std::move(pipe)), process_(std::move(process)) {}

std::optional<std::string> HelperSession::Request(std::string_view line, DWORD timeout_ms) {
  std::string framed(line);
  framed.push_back('\n');
  if (!pipe_->Write(framed, timeout_ms)) {
    return std::nullopt;
  }
  std::string response;
  // A time-out or a closed pipe both give nothing; bytes after the response line stay buffered in
  // the pipe.
  if (pipe_->ReadLine(&response, timeout_ms) != ReadStatus::kLine) {
    return std::nullopt;
  }
  return response;
}

std::optional<DWORD> HelperSession::CloseAndWait(DWORD timeout_ms) {
  pipe_->Close();
  return process_->WaitForExit(timeout_ms);
}

}  // namespace editor::tools::test_host
