/*
 * POSIX implementations of the platform functions. Paths are kept as wide strings and turned into
 * UTF-8 bytes at each system call through the utf_text helpers. Local time uses the reentrant
 * localtime_r.
 */
#include "platform.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf_text.h"

namespace codeseer::platform {

std::wstring ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink does not add a terminating NUL, and a result that fills the buffer may have been cut,
  // so that case gives an empty path.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
  std::wstring path = Utf8ToWide(std::string(buffer, static_cast<size_t>(length)));
  if (path.size() >= kExecutablePathCapacity) return {};
  return path;
}

bool IsExistingFolder(const std::wstring& path) {
  struct stat status {};
  return stat(PathToUtf8(path.c_str()).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void CreateFolder(const std::wstring& path) { mkdir(PathToUtf8(path.c_str()).c_str(), 0777); }

std::FILE* OpenForReading(const std::wstring& path) { return std::fopen(PathToUtf8(path.c_str()).c_str(), "rb"); }

std::string PathToUtf8(const wchar_t* text) { return WideToUtf8(text); }

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace codeseer::platform
