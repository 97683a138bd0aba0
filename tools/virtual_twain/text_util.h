#pragma once

// Small text, environment and file helpers of the virtual DSM. Paths are
// wide: narrow CRT opens misspell non-ASCII names.

#include <string>

namespace virtual_twain {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// Text from the system ANSI code page (TWAIN file names are ANSI).
std::wstring AnsiToWide(const std::string& text);

// "c4e3" -> the bytes 0xC4 0xE3; false on odd length or a non-hex digit.
bool HexToBytes(const std::string& hex, std::string* bytes);

// The variable's value; empty when it is unset.
std::wstring ReadEnvironment(const wchar_t* name);

bool ReadWholeFile(const std::wstring& path, std::string* content);
bool WriteWholeFile(const std::wstring& path, const std::string& content);

}  // namespace virtual_twain
