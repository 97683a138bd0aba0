// Opening a file named by a UTF-8 path on every platform.
#pragma once

#include <cstdio>
#include <string>

namespace ovra {

// Like std::fopen; on Windows the path is widened so that names outside the
// ANSI code page open too.
std::FILE* OpenUtf8File(const std::string& utf8_path, const char* mode);

}  // namespace ovra
