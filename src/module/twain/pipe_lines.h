// Line framing on byte-mode pipes, shared by both ends of the helper
// protocol: one line is a text followed by a line feed; carriage returns are
// dropped when reading.
#pragma once

#include <windows.h>

#include <string>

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

// Writes `text` and a line feed in one write call; true only when every
// byte was written.
bool WritePipeLine(HANDLE pipe, const std::string& text);

}  // namespace editor::module::twain
