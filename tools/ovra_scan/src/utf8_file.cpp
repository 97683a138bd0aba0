/*
 * Opens a file from a UTF-8 path: on Windows the path and mode are converted to UTF-16 for
 * _wfopen, elsewhere the bytes go straight to std::fopen.
 */
#include "utf8_file.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ovra {

#if defined(_WIN32)

std::FILE* OpenUtf8File(const std::string& utf8_path, const char* mode) {
  // With a length of -1 the count includes the terminator; invalid UTF-8 yields 0 and so a null
  // result.
  const int path_chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.c_str(), -1, nullptr, 0);
  if (path_chars <= 0) return nullptr;
  std::wstring wide_path(static_cast<size_t>(path_chars), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_path.c_str(), -1, wide_path.data(), path_chars);
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(wide_path.c_str(), wide_mode.c_str());
}

#else

std::FILE* OpenUtf8File(const std::string& utf8_path, const char* mode) {
  return std::fopen(utf8_path.c_str(), mode);
}

#endif

}  // namespace ovra
