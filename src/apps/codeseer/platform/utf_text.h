// UTF-8 and UTF-32 wide text on POSIX, where wchar_t holds code points.
#pragma once

#include <string>

namespace codeseer::platform {

// Code points up to the first NUL as UTF-8; surrogates and values past
// U+10FFFF become U+FFFD.
std::string WideToUtf8(const wchar_t* text);

// Decoded UTF-8; every malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& utf8);

}  // namespace codeseer::platform
