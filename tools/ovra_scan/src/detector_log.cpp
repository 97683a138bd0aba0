/*
 * Implements DetectorLog. Open stores the threshold level and opens the file for appending unless
 * the level is LOG_OFF. Write stamps each message at or above the threshold with local time to the
 * millisecond, the level name and the process id. Write does nothing while no file is open, so a
 * failed Open or LOG_OFF silences it.
 */
#include "detector_log.h"

#include <chrono>
#include <ctime>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "utf8_file.h"

namespace ovra {
namespace {

// Values outside the named levels also give "off".
const char* LevelName(LogLevel level) {
  switch (level) {
    case LOG_TRACE: return "trace";
    case LOG_DEBUG: return "debug";
    case LOG_INFO: return "info";
    case LOG_WARN: return "warn";
    case LOG_ERROR: return "error";
    case LOG_OFF: break;
  }
  return "off";
}

long ProcessId() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// The reentrant variants fill the caller's tm rather than a shared static one.
std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

}  // namespace

DetectorLog::~DetectorLog() { Close(); }

bool DetectorLog::Open(const std::string& utf8_path, LogLevel level) {
  // Closing first keeps a second Open from leaking the earlier handle.
  Close();
  level_ = level;
  // Returns true without a file, so Write drops every message.
  if (level == LOG_OFF) return true;
  file_ = OpenUtf8File(utf8_path, "ab");
  return file_ != nullptr;
}

void DetectorLog::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void DetectorLog::Write(LogLevel level, const std::string& message) {
  // With a LOG_WARN (3) threshold, a LOG_INFO (2) message is dropped.
  if (file_ == nullptr || level < level_) return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // An epoch count ending in ...123 ms gives 123; 5 ms is printed by %03d as "005".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::tm local = LocalTime(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // Several runs may share one file (its name has a resolution of a second),
  // so every line names its process.
  std::fprintf(file_, "%s.%03d [%s] pid=%ld %s\n", stamp, static_cast<int>(millis), LevelName(level),
               ProcessId(), message.c_str());
  std::fflush(file_);
}

}  // namespace ovra
