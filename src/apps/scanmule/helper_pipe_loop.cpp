#include "apps/scanmule/helper_pipe_loop.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/scanmule/helper_dispatch.h"
#include "module/twain/pipe_lines.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_provider_impl.h"

namespace editor::apps::scanmule {
namespace {

using module::twain::DumpJson;
using module::twain::PipeLinePart;
using module::twain::ReadWaitingLinePart;
using module::twain::ReadJsonString;
using module::twain::TryParseJson;
using module::twain::WritePipeLine;

// Reads one request line: carriage returns are dropped, the line feed ends
// the line. False when the pipe ends or a read fails first; a partial
// line is then discarded by the caller.
//
// A blocking read of one byte waits for the request; whatever else is
// already waiting is then taken up to the line feed in a few large reads,
// never beyond it.
bool ReadRequestLine(HANDLE pipe, std::string* line, std::string* chunk) {
  line->clear();
  for (;;) {
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(pipe, &byte, 1, &read, nullptr) || read == 0) {
      return false;
    }
    if (byte == '\n') {
      return true;
    }
    if (byte != '\r') {
      line->push_back(byte);
    }
    switch (ReadWaitingLinePart(pipe, line, chunk)) {
      case PipeLinePart::kComplete:
        return true;
      case PipeLinePart::kFailed:
        return false;
      case PipeLinePart::kNothingWaiting:
      case PipeLinePart::kPartial:
        break;
    }
  }
}

}  // namespace

std::string AnswerRequestLine(module::twain::ITwainProvider& provider, const std::string& line) {
  nlohmann::json request;
  if (!TryParseJson(line, &request, nullptr)) {
    return DumpJson(
        HelperResponse(1002, nlohmann::json::object(), "", "invalid helper request json"));
  }
  nlohmann::json response;
  try {
    response = DispatchHelperRequest(provider, request);
  } catch (const std::exception& error) {
    response = HelperResponse(1902, nlohmann::json::object(), ReadJsonString(request, "id", ""),
                              error.what());
  }
  return DumpJson(response);
}

int ServeHelperPipe(module::twain::ITwainProvider& provider, const std::string& pipe_name) {
  // Pipe names are ASCII: each byte becomes one UTF-16 unit.
  std::wstring wide_name;
  wide_name.reserve(pipe_name.size());
  for (char c : pipe_name) {
    wide_name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  }

  // Identification only: the host may learn who we are, but may not act
  // as us.
  const HANDLE pipe = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                  nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    return 3;
  }

  std::string line;
  std::string chunk;
  while (ReadRequestLine(pipe, &line, &chunk)) {
    if (!WritePipeLine(pipe, AnswerRequestLine(provider, line))) {
      break;
    }
  }
  CloseHandle(pipe);
  return 0;
}

void RunPipeThread(std::unique_ptr<PipeThreadArguments> arguments) noexcept {
  arguments->exit_code = ServeHelperPipe(*arguments->provider, arguments->pipe_name);
  module::twain::StopProviderWorker(*arguments->provider);
}

}  // namespace editor::apps::scanmule
