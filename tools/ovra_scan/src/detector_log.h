// The library's log file: one line a message, appended, flushed at once so
// that the log survives a crash of the calling program.
#pragma once

#include <cstdio>
#include <string>

#include "ovra/ovra_scan.h"

namespace ovra {

class DetectorLog {
 public:
  DetectorLog() = default;
  DetectorLog(const DetectorLog&) = delete;
  DetectorLog& operator=(const DetectorLog&) = delete;
  ~DetectorLog();

  // Closes any open file first. Returns false when the file cannot be opened;
  // messages are then dropped.
  bool Open(const std::string& utf8_path, LogLevel level);
  void Close();
  void Write(LogLevel level, const std::string& message);

 private:
  std::FILE* file_ = nullptr;
  LogLevel level_ = LOG_OFF;
};

}  // namespace ovra
