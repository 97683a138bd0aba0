/*
 * Byte-by-byte transforms, time stamps and architecture names need no Windows call, while every
 * conversion between UTF-8, UTF-16 and code pages goes through two wrappers around the Windows
 * conversion calls. Each wrapper asks for the size first and then fills the buffer. Each refuses
 * lengths above INT_MAX and reports failure by returning false without touching its output. Each
 * public converter picks its own fallback on failure: empty, the input unchanged, or one byte or
 * unit per unit or byte. Utf8ToCodePageExactly joins strict widening with the flags from
 * ExactConversionCallFor, so that any approximation counts as failure.
 */
#include "module/twain/twain_text.h"

#include <windows.h>

#include <climits>
#include <cstdio>
#include <ctime>

namespace editor::module::twain {
namespace {

// Only ASCII letters and digits count, so every byte of a multi-byte UTF-8 character (0x80 and
// above) acts as a separator.
bool IsSlugByte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9');
}

// The Windows conversion calls take int lengths; longer texts cannot be
// converted and fall back like any other failed conversion.
bool FitsInt(std::size_t size) {
  return size <= static_cast<std::size_t>(INT_MAX);
}

// MultiByteToWideChar with a sizing and a filling call. Empty on failure,
// or when the filling call does not produce the size announced.
bool MultiByteToWide(unsigned int code_page, DWORD flags, std::string_view text,
                     std::wstring* wide) {
  if (!FitsInt(text.size())) {
    return false;
  }
  const int length = static_cast<int>(text.size());
  // A null buffer with size 0 asks only for the needed length in wide units; because the length is
  // given explicitly, no terminator is counted or written.
  const int size = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  if (size <= 0) {
    return false;
  }
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  const int filled =
      MultiByteToWideChar(code_page, flags, text.data(), length, result.data(), size);
  // A mismatch counts as failure, so the output never holds a partly filled string.
  if (filled != size) {
    return false;
  }
  *wide = std::move(result);
  return true;
}

// `used_default`, when given, tells whether the page's default character
// stood in for one that it cannot hold.
bool WideToMultiByte(unsigned int code_page, std::wstring_view wide, std::string* text,
                     DWORD flags = 0, BOOL* used_default = nullptr) {
  if (!FitsInt(wide.size())) {
    return false;
  }
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(code_page, flags, wide.data(), length, nullptr, 0, nullptr,
                                       used_default);
  if (size <= 0) {
    return false;
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  const int filled = WideCharToMultiByte(code_page, flags, wide.data(), length, result.data(),
                                         size, nullptr, used_default);
  // Unlike the widening wrapper, a shorter fill is accepted and the buffer is trimmed to it.
  if (filled <= 0) {
    return false;
  }
  result.resize(static_cast<std::size_t>(filled));
  *text = std::move(result);
  return true;
}

// Keeps the low 8 bits of each unit: U+00E9 becomes byte 0xE9, and U+4E2D becomes 0x2D, losing the
// high byte.
std::string LowBytes(std::wstring_view wide) {
  std::string result;
  result.reserve(wide.size());
  for (wchar_t unit : wide) {
    result.push_back(static_cast<char>(unit & 0xFF));
  }
  return result;
}

}  // namespace

// Example: "My Scanner 2 !" gives "My-Scanner-2". Each space adds one '-', the '!' adds none
// because the slug already ends in '-', and that trailing '-' is then popped. An input such as
// "--" ends empty and gives "source".
std::string Slugify(std::string_view text) {
  std::string slug;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsSlugByte(byte)) {
      slug.push_back(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') {
    slug.pop_back();
  }
  return slug.empty() ? std::string("source") : slug;
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

void TrimWhitespace(std::string* text) {
  if (text == nullptr) {
    return;
  }
  static constexpr const char* kBlanks = " \t\r\n";
  const std::size_t first = text->find_first_not_of(kBlanks);
  if (first == std::string::npos) {
    text->clear();
    return;
  }
  // Example: "  ab \n" gives first 2 and last 3, so the substring of length 2 is "ab".
  const std::size_t last = text->find_last_not_of(kBlanks);
  *text = text->substr(first, last - first + 1);
}

std::string EscapeNonPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7F) and every byte from 0x80 are escaped, so "é" in UTF-8 becomes "\xC3\xA9".
    if (byte >= 0x20 && byte <= 0x7E) {
      escaped.push_back(c);
    } else {
      escaped += "\\x";
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0x0F]);
    }
  }
  return escaped;
}

std::string UnixSecondsNow() {
  // time returns -1 when the calendar time is unavailable, which gives the text "-1".
  return std::to_string(static_cast<long long>(std::time(nullptr)));
}

std::int64_t ElapsedMilliseconds(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Integer division truncates, so 1,999,999 ns gives 1.
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000);
}

std::string ArchFromMachine(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86";
    case 0x8664:
      return "x64";
    case 0xAA64:
      return "arm64";
    case 0:
      return "unknown";
    default: {
      char text[16];
      // Lower-case hex without leading zeros: 0x1C0 gives "machine-0x1c0".
      std::snprintf(text, sizeof(text), "%x", static_cast<unsigned int>(machine));
      return std::string("machine-0x") + text;
    }
  }
}

std::string RuntimeArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return ArchFromMachine(0x8664);
#elif defined(__i386__) || defined(_M_IX86)
  return ArchFromMachine(0x014C);
#elif defined(__aarch64__) || defined(_M_ARM64)
  return ArchFromMachine(0xAA64);
#else
  return ArchFromMachine(0);
#endif
}

std::wstring WidenUtf8(std::string_view utf8) {
  std::wstring wide;
  // An empty input is returned at once, because the wrapper fails on length 0 and would otherwise
  // take the fallback.
  if (utf8.empty() || MultiByteToWide(CP_UTF8, 0, utf8, &wide)) {
    return wide;
  }
  wide.reserve(utf8.size());
  for (char c : utf8) {
    // The byte as a signed number: 0x80..0xFF become U+FF80..U+FFFF.
    wide.push_back(static_cast<wchar_t>(static_cast<signed char>(c)));
  }
  return wide;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring wide;
  if (!utf8.empty()) {
    // The return value is ignored on purpose: on failure wide stays empty, which is the strict
    // answer.
    MultiByteToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, &wide);
  }
  return wide;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty() || WideToMultiByte(CP_UTF8, wide, &utf8)) {
    return utf8;
  }
  return LowBytes(wide);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string ansi;
  if (utf8.empty()) {
    return ansi;
  }
  // Uses WidenUtf8, not the strict Utf8ToWide, so invalid UTF-8 still converts; with no flags, the
  // ANSI page may substitute its default character.
  if (WideToMultiByte(CP_ACP, WidenUtf8(utf8), &ansi)) {
    return ansi;
  }
  return std::string(utf8);
}

bool Utf8ToCodePageExactly(std::string_view utf8, unsigned int code_page, std::string* text) {
  text->clear();
  // Empty input succeeds with empty output, so an empty widening of a non-empty input can only
  // mean invalid UTF-8.
  if (utf8.empty()) return true;
  const std::wstring wide = Utf8ToWide(utf8);
  if (wide.empty()) return false;
  const ExactConversionCall call = ExactConversionCallFor(code_page);
  BOOL used_default = FALSE;
  std::string result;
  // Fails both when Windows refuses (for UTF-8, a lone surrogate under WC_ERR_INVALID_CHARS) and
  // when the default character stood in; *text is written only on success, after the clear above.
  if (!WideToMultiByte(code_page, wide, &result, static_cast<DWORD>(call.flags),
                       call.asks_used_default ? &used_default : nullptr) ||
      used_default) {
    return false;
  }
  *text = std::move(result);
  return true;
}

ExactConversionCall ExactConversionCallFor(unsigned int code_page) {
  // UTF-8 approximates nothing; a lone surrogate is all it cannot encode.
  if (code_page == CP_UTF8) return {WC_ERR_INVALID_CHARS, false};
  return {WC_NO_BEST_FIT_CHARS, true};
}

std::string CodePageToUtf8(std::string_view text, unsigned int code_page) {
  // 0 is the value of CP_ACP, so to try the ANSI page a caller must pass its actual number.
  if (text.empty() || code_page == 0 || code_page == CP_UTF8) {
    return std::string();
  }
  std::wstring wide;
  // MB_ERR_INVALID_CHARS turns a sequence that is invalid in this page into a failure instead of
  // U+FFFD, which is how a wrong candidate page is rejected.
  if (!MultiByteToWide(code_page, MB_ERR_INVALID_CHARS, text, &wide)) {
    return std::string();
  }
  return WideToUtf8(wide);
}

}  // namespace editor::module::twain
