/*
 * Windows implementations of the same platform functions. They call the wide-character Win32 and
 * CRT entry points directly, so only PathToUtf8 converts anything.
 */
#include "platform.h"

#include <windows.h>

namespace codeseer::platform {

std::wstring ExecutablePath() {
  wchar_t buffer[kExecutablePathCapacity];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(kExecutablePathCapacity));
  // A length that fills the buffer means the path was cut.
  if (length == 0 || length >= kExecutablePathCapacity) return {};
  return std::wstring(buffer, length);
}

bool IsExistingFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void CreateFolder(const std::wstring& path) { CreateDirectoryW(path.c_str(), nullptr); }

std::FILE* OpenForReading(const std::wstring& path) { return _wfopen(path.c_str(), L"rb"); }

std::string PathToUtf8(const wchar_t* text) {
  const int length = static_cast<int>(wcslen(text));
  if (length == 0) return {};
  // The first call passes no output buffer and returns the UTF-8 byte count; the second fills a
  // string of exactly that size. Passing length rather than -1 keeps the terminator out of the
  // result.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

std::tm LocalTime(std::time_t seconds) {
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

}  // namespace codeseer::platform
