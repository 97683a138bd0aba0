/*
 * Converts text between UTF-8, the system ANSI code page and UTF-16, turns hex strings into bytes,
 * and reads environment variables and whole files through the wide-character Win32 calls. Each
 * conversion calls the Win32 API twice: first to measure the output length, then to convert into a
 * string of exactly that size.
 */
#include "text_util.h"

#include <windows.h>


namespace virtual_twain {
namespace {

std::wstring ToWide(UINT code_page, const std::string& text) {
  // Empty input returns at once, because the conversion API fails when given a zero-length source.
  if (text.empty()) return {};
  // With a null output buffer the call only returns the number of UTF-16 units needed; if it
  // returns 0, the string below is empty.
  const int length = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// Gives the value of one hex digit in either case, or -1 for any other character; HexToBytes
// treats -1 as a parse failure.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) { return ToWide(CP_UTF8, text); }

std::wstring AnsiToWide(const std::string& text) { return ToWide(CP_ACP, text); }

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}

bool HexToBytes(const std::string& hex, std::string* bytes) {
  // An odd length is rejected before *bytes is cleared, so it keeps its old contents; a bad digit
  // further on leaves the bytes parsed so far. For example, "4a" gives 4*16+10 = 74.
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::wstring ReadEnvironment(const wchar_t* name) {
  // With no buffer the call returns the size needed including the terminating null; 0 means the
  // variable is not set.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // On success the second call returns the count without the null (for "abc", size 4 and length
  // 3), which trims the string. If the value grew between the two calls, length is not below size
  // and the result is empty.
  value.resize(length < size ? length : 0);
  return value;
}

bool ReadWholeFile(const std::wstring& path, std::string* content) {
  // Sharing write access lets a file still held open for writing by another process be read.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content->clear();
  char buffer[16384];
  DWORD read = 0;
  bool ok = true;
  // The loop stops when ReadFile fails (ok becomes false) or returns zero bytes at end of file (ok
  // stays true).
  while ((ok = ReadFile(file, buffer, sizeof(buffer), &read, nullptr) != FALSE) && read > 0) {
    content->append(buffer, read);
  }
  CloseHandle(file);
  return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
  // CREATE_ALWAYS truncates an existing file before the write.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != FALSE &&
                  written == content.size();
  // CloseHandle is on the left of &&, so it runs even when the write failed.
  return CloseHandle(file) != FALSE && ok;
}

}  // namespace virtual_twain
