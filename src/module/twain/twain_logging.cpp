#include "module/twain/twain_logging.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"

namespace editor::module::twain {
namespace {

constexpr const char* kLoggerName = "module.twain";
constexpr const char* kLogPattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] [%n] %v";
constexpr std::size_t kLogFileMaxBytes = 5242880;
constexpr std::size_t kLogFileCount = 3;

// Process-wide state, created on first use and deliberately never
// destroyed, so that threads still logging while the process exits find
// it intact.
std::mutex& LoggerGuard() {
  static auto* guard = new std::mutex();
  return *guard;
}

std::shared_ptr<spdlog::logger>& CachedLogger() {
  static auto* logger = new std::shared_ptr<spdlog::logger>();
  return *logger;
}

// One append at a time in this process: the file system does not keep
// concurrent appends of whole lines apart everywhere.
std::mutex& TraceAppendGuard() {
  static auto* guard = new std::mutex();
  return *guard;
}

std::string ProcessIdText() {
  return std::to_string(GetCurrentProcessId());
}

// Adds the rotating file sink in the work folder's "logs"; on failure the
// logger keeps its console sink only.
void AddTwainFileSink(spdlog::logger& logger) {
  const std::string folder = JoinPath(GetTwainWorkDirectory(), "logs");
  if (!EnsureDirectories(folder)) {
    std::fprintf(stderr, "Failed to create TWAIN log directory: %s\n", folder.c_str());
    return;
  }
  try {
    const std::wstring path =
        Utf8ToWide(JoinPath(folder, "module_twain_" + ProcessIdText() + ".log"));
    logger.sinks().push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        path, kLogFileMaxBytes, kLogFileCount, false));
  } catch (const spdlog::spdlog_ex& error) {
    std::fprintf(stderr, "Failed to create TWAIN file logger: %s\n", error.what());
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> GetTwainLogger() {
  const std::lock_guard<std::mutex> lock(LoggerGuard());
  std::shared_ptr<spdlog::logger>& cached = CachedLogger();
  if (!cached) {
    cached = spdlog::get(kLoggerName);
    if (!cached) {
      cached = spdlog::stdout_color_mt(kLoggerName, spdlog::color_mode::automatic);
    }
    AddTwainFileSink(*cached);
    cached->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        kLogPattern, spdlog::pattern_time_type::local, "\r\n"));
    cached->flush_on(spdlog::level::info);
  }
  return cached;
}

void WriteTwainTrace(std::string_view text) {
  try {
    std::string folder = GetEnvUtf8("VEXO_SCANMULE_DUMP_DIR");
    std::string prefix = "scanmule_trace_";
    if (folder.empty()) {
      folder = JoinPath(GetTwainWorkDirectory(), "logs");
      prefix = "scanmule_state_";
    }
    if (!EnsureDirectories(folder)) {
      return;
    }
    std::string path = folder;
    if (path.back() != '\\' && path.back() != '/') {
      path.push_back('\\');
    }
    path += prefix + ProcessIdText() + ".log";
    const std::wstring wide_path = Utf8ToWide(path);
    if (wide_path.empty()) {
      return;
    }

    std::string line = std::to_string(GetTickCount64());
    line += " tid=";
    line += std::to_string(GetCurrentThreadId());
    line += ' ';
    line.append(text);
    line += "\r\n";

    const std::lock_guard<std::mutex> lock(TraceAppendGuard());
    const HANDLE file = CreateFileW(wide_path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return;
    }
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
  } catch (...) {
    // A trace line that cannot even be built is dropped like one that
    // cannot be written.
  }
}

}  // namespace editor::module::twain
