// The helper's side of the pipe protocol: connect to the pipe that the host
// created, read request lines, answer each with exactly one response line.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "module/twain/twain_provider.h"

namespace editor::apps::scanmule {

// The response line (without its line feed) for one request line whose
// carriage returns were already dropped: 1002 for a line that is not JSON,
// 1902 with the error text when the dispatcher raises, else the
// dispatcher's response. Always valid JSON, whatever bytes the strings
// carry.
std::string AnswerRequestLine(module::twain::ITwainProvider& provider, const std::string& line);

// Opens the named pipe as its client and serves it until the peer closes
// it or a read or write fails. Returns 3 when the pipe cannot be opened,
// else 0. A line cut off by the end of the pipe is dropped unanswered.
int ServeHelperPipe(module::twain::ITwainProvider& provider, const std::string& pipe_name);

// What main hands to the pipe thread; the references point into main's
// frame, which outlives the thread because main joins it.
struct PipeThreadArguments {
  const std::shared_ptr<module::twain::ITwainProvider>& provider;
  const std::string& pipe_name;
  int& exit_code;
};

// The pipe thread: serves the pipe, stores the exit code, then stops the
// provider's worker so that the host loop on the main thread returns.
void RunPipeThread(std::unique_ptr<PipeThreadArguments> arguments) noexcept;

}  // namespace editor::apps::scanmule
