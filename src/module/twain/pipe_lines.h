// Line framing on byte-mode pipes, shared by both ends of the helper
// protocol: one line is a text followed by a line feed; carriage returns are
// dropped when reading.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace editor::module::twain {

// What one look at the pipe gave.
enum class PipeLinePart {
  kNothingWaiting,  // no byte was waiting; nothing was read
  kPartial,         // bytes were appended, no line feed yet
  kComplete,        // the line feed was reached and consumed
  kFailed,          // the pipe could not be looked at or read
};

// Reads the bytes already waiting in the pipe, up to and including the next
// line feed and never past it, and appends them to `line` without carriage
// returns or the line feed. Never waits for bytes to arrive. `chunk` is
// scratch space kept between calls.
PipeLinePart ReadWaitingLinePart(HANDLE pipe, std::string* line, std::string* chunk);

// Appends `bytes` up to the first line feed to `line`, without carriage
// returns. Returns how many bytes it took (the line feed included) and sets
// `complete` when the line feed was among them.
std::size_t AppendLinePart(std::string_view bytes, std::string* line, bool* complete);

// Writes `text` and a line feed in one write call; true only when every
// byte was written.
bool WritePipeLine(HANDLE pipe, const std::string& text);

}  // namespace editor::module::twain
