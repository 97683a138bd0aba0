/*
 * Converts between UTF-8 and wide strings whose wchar_t units are taken as whole code points. In
 * both directions, anything that is not a Unicode scalar value becomes U+FFFD, so conversion never
 * fails.
 */
#include "utf_text.h"

#include <cstdint>

namespace codeseer::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalarValue(char32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

void AppendUtf8(std::string& out, char32_t code_point) {
  // Example of the two-byte case: U+00E9 is below 0x800, so it becomes 0xC0|0x03 = 0xC3 followed
  // by 0x80|0x29 = 0xA9.
  if (!IsScalarValue(code_point)) code_point = kReplacement;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
  std::string utf8;
  for (; *text != L'\0'; ++text) AppendUtf8(utf8, static_cast<char32_t>(*text));
  return utf8;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring wide;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    size_t length = 0;
    char32_t code_point = 0;
    char32_t smallest = 0;
    // A lead byte matching none of the patterns (a stray continuation byte, or 0xF8 and above)
    // leaves length 0, so exactly one byte is consumed and replaced.
    if (lead < 0x80) {
      length = 1, code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, smallest = 0x10000;
    }
    size_t taken = 1;
    // Stops at the first byte that is not a continuation without consuming it, so that byte starts
    // the next sequence.
    while (length > 1 && taken < length && i + taken < utf8.size() &&
           (static_cast<std::uint8_t>(utf8[i + taken]) & 0xC0) == 0x80) {
      code_point = (code_point << 6) | (static_cast<std::uint8_t>(utf8[i + taken]) & 0x3F);
      ++taken;
    }
    const bool whole = length != 0 && taken == length;
    // smallest rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it becomes a
    // single U+FFFD.
    wide += static_cast<wchar_t>(whole && code_point >= smallest && IsScalarValue(code_point) ? code_point
                                                                                               : kReplacement);
    i += taken;
  }
  return wide;
}

}  // namespace codeseer::platform
