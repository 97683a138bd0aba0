/*
 * Frames text lines on byte-mode pipes: ReadWaitingLinePart peeks before reading so a polling
 * caller never blocks, then passes the bytes it took to AppendLinePart, while WritePipeLine adds
 * the line feed.
 */
#include "module/twain/pipe_lines.h"

namespace editor::module::twain {
namespace {

// How many bytes a single read takes at most.
constexpr DWORD kReadChunk = 64 * 1024;

}  // namespace

PipeLinePart ReadWaitingLinePart(HANDLE pipe, std::string* line, std::string* chunk) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
    return PipeLinePart::kFailed;
  }
  if (available == 0) {
    return PipeLinePart::kNothingWaiting;
  }
  chunk->resize(available < kReadChunk ? available : kReadChunk);
  DWORD peeked = 0;
  if (!PeekNamedPipe(pipe, chunk->data(), static_cast<DWORD>(chunk->size()), &peeked, nullptr,
                     nullptr)) {
    return PipeLinePart::kFailed;
  }
  if (peeked == 0) {
    return PipeLinePart::kNothingWaiting;
  }
  const std::size_t line_feed = chunk->find('\n', 0);
  // Only peeked bytes count, so a line feed past them in stale scratch space is ignored; with
  // peeked 10 and a feed at index 3, four bytes are read and the next line stays in the pipe.
  const DWORD wanted = line_feed < peeked ? static_cast<DWORD>(line_feed + 1) : peeked;
  DWORD read = 0;
  // A zero-byte read counts as failure, not as nothing waiting.
  if (!ReadFile(pipe, chunk->data(), wanted, &read, nullptr) || read == 0) {
    return PipeLinePart::kFailed;
  }
  bool complete = false;
  AppendLinePart(std::string_view(chunk->data(), read), line, &complete);
  return complete ? PipeLinePart::kComplete : PipeLinePart::kPartial;
}

std::size_t AppendLinePart(std::string_view bytes, std::string* line, bool* complete) {
  const std::size_t line_feed = bytes.find('\n');
  *complete = line_feed != std::string_view::npos;
  const std::string_view part = bytes.substr(0, line_feed);
  for (const char c : part) {
    if (c != '\r') line->push_back(c);
  }
  // For "ab\r\ncd" the line gains "ab" and 4 is returned.
  return *complete ? part.size() + 1 : part.size();
}

bool WritePipeLine(HANDLE pipe, const std::string& text) {
  std::string framed = text;
  framed.push_back('\n');
  DWORD written = 0;
  if (!WriteFile(pipe, framed.data(), static_cast<DWORD>(framed.size()), &written, nullptr)) {
    return false;
  }
  return written == framed.size();
}

}  // namespace editor::module::twain
