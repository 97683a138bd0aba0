#pragma once
// The TWAIN code's log ("module.twain": console and a rotating file in the
// work folder's "logs") and its trace file of single state lines.

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>  // the SPDLOG_LOGGER_* macros used below

namespace editor::module::twain {

// The "module.twain" logger, created on the first call; never null.
std::shared_ptr<spdlog::logger> GetTwainLogger();

// Appends one line (tick count, thread id, `text`) to the trace file:
// "scanmule_trace_<pid>.log" in VEXO_SCANMULE_DUMP_DIR when that is set,
// else "scanmule_state_<pid>.log" in the work folder's "logs". Never
// fails towards the caller; lines of concurrent threads never mix.
void WriteTwainTrace(std::string_view text);

}  // namespace editor::module::twain

// Log calls with their source location, e.g.
//   TWAIN_LOG_WARN("[twain] failed to wake GUI/TWAIN host hwnd={} error={}", hwnd, error);
#define TWAIN_LOG_INFO(...) \
  SPDLOG_LOGGER_INFO(::editor::module::twain::GetTwainLogger(), __VA_ARGS__)
#define TWAIN_LOG_WARN(...) \
  SPDLOG_LOGGER_WARN(::editor::module::twain::GetTwainLogger(), __VA_ARGS__)
#define TWAIN_LOG_ERROR(...) \
  SPDLOG_LOGGER_ERROR(::editor::module::twain::GetTwainLogger(), __VA_ARGS__)
