#include "apps/scanmule/helper_pipe_loop.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/scanmule/helper_dispatch.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_provider_impl.h"

namespace editor::apps::scanmule {
namespace {

using module::twain::DumpJson;
using module::twain::ReadJsonString;
using module::twain::TryParseJson;

// How many bytes a single read takes at most once data is waiting.
constexpr DWORD kReadChunk = 64 * 1024;

// Reads one request line: carriage returns are dropped, the line feed ends
// the line. False when the pipe ends or a read fails first; a partial
// line is then discarded by the caller.
//
// Bytes are never taken beyond the line feed: after a blocking read of
// one byte, whatever else is already waiting is peeked at and only the
// part up to the next line feed is read. Long lines thus cost a few large
// reads instead of one read call per byte.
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

    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
      continue;
    }
    chunk->resize(available < kReadChunk ? available : kReadChunk);
    DWORD peeked = 0;
    if (!PeekNamedPipe(pipe, chunk->data(), static_cast<DWORD>(chunk->size()), &peeked, nullptr,
                       nullptr) ||
        peeked == 0) {
      continue;
    }
    const std::size_t line_feed = chunk->find('\n', 0);
    const std::size_t wanted = line_feed < peeked ? line_feed + 1 : peeked;
    if (!ReadFile(pipe, chunk->data(), static_cast<DWORD>(wanted), &read, nullptr) ||
        read == 0) {
      return false;
    }
    for (DWORD i = 0; i < read; ++i) {
      const char c = (*chunk)[i];
      if (c == '\n') {
        return true;
      }
      if (c != '\r') {
        line->push_back(c);
      }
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

bool WriteResponseLine(HANDLE pipe, const std::string& text) {
  std::string framed = text;
  framed.push_back('\n');
  DWORD written = 0;
  if (!WriteFile(pipe, framed.data(), static_cast<DWORD>(framed.size()), &written, nullptr)) {
    return false;
  }
  return written == framed.size();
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
    if (!WriteResponseLine(pipe, AnswerRequestLine(provider, line))) {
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
