// The few operating-system services of codeseer. platform_windows.cpp
// implements them with the Windows API (UTF-16 text); platform_posix.cpp
// with POSIX (wide text is UTF-32 there, file names are UTF-8).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

namespace codeseer::platform {

// The separator that joins path parts.
#if defined(_WIN32)
constexpr wchar_t kPathSeparator = L'\\';
#else
constexpr wchar_t kPathSeparator = L'/';
#endif

// Room for the executable's path, in wide characters with the terminating
// NUL: a longer path is treated as unknown.
constexpr std::size_t kExecutablePathCapacity = 260;

// Full path of the running executable; empty when it cannot be had or does
// not fit kExecutablePathCapacity.
std::wstring ExecutablePath();

bool IsExistingFolder(const std::wstring& path);

// Creates one folder with default security; the outcome is not reported.
void CreateFolder(const std::wstring& path);

// Opens the file for binary reading, or returns null.
std::FILE* OpenForReading(const std::wstring& path);

// UTF-8 form of the text up to its first NUL. Invalid code units become
// U+FFFD; empty when nothing converts.
std::string PathToUtf8(const wchar_t* text);

std::tm LocalTime(std::time_t seconds);

}  // namespace codeseer::platform
