#pragma once
// Text helpers shared by the TWAIN code: slugs, small ASCII transforms,
// time stamps, architecture names and the conversions between UTF-8,
// UTF-16 and Windows code pages. Text inside the module is UTF-8 held in
// std::string; UTF-16 appears only at Windows calls.
//
// None of these functions keeps state or throws on bad input; all may be
// called from any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace editor::module::twain {

// Letters and digits are kept (case included); every run of other bytes
// becomes one '-', never leading or trailing. An empty slug is "source".
std::string Slugify(std::string_view text);

// Lower-cases A to Z only (the "C" locale's rule).
std::string ToLowerAscii(std::string text);

// Removes leading and trailing " \t\r\n" in place; a null text is ignored.
void TrimWhitespace(std::string* text);

// Printable ASCII stays; every other byte becomes "\xHH" (upper-case hex).
std::string EscapeNonPrintable(std::string_view text);

// Whole seconds since the Unix epoch as decimal text.
std::string UnixSecondsNow();

// Whole milliseconds from `start` to now on the steady clock (truncated).
std::int64_t ElapsedMilliseconds(std::chrono::steady_clock::time_point start);

// "x86", "x64", "arm64", "unknown" (0) or "machine-0x<hex>".
std::string ArchFromMachine(std::uint16_t machine);

// The architecture this program is built for ("x64" or "x86").
std::string RuntimeArch();

// UTF-8 to UTF-16, invalid sequences replaced by U+FFFD. Should Windows
// refuse the conversion, each byte becomes one unit, sign-extended.
std::wstring WidenUtf8(std::string_view utf8);

// Strict UTF-8 to UTF-16: empty when the input holds an invalid sequence.
std::wstring Utf8ToWide(std::string_view utf8);

// UTF-16 to UTF-8; should Windows refuse, the low byte of each unit.
std::string WideToUtf8(std::wstring_view wide);

// UTF-8 to the ANSI code page (unmappable characters become its default
// character); the input unchanged when the conversion cannot be done.
std::string Utf8ToAnsi(std::string_view utf8);

// UTF-8 to `code_page` (the ANSI code page: GetACP()), character for
// character: false (and empty) when the input is not valid UTF-8 or holds a
// character that the page can only approximate ("ł" as "l", a fullwidth
// "．" as ".") or not hold at all. Code page 65001 (UTF-8, the ANSI page
// under the system's "use Unicode UTF-8" option) holds every character.
bool Utf8ToCodePageExactly(std::string_view utf8, unsigned int code_page, std::string* text);

// How Utf8ToCodePageExactly asks Windows to convert to `code_page`: the
// WideCharToMultiByte flags, and whether it asks if the default character
// stood in for one. UTF-8 allows neither the best-fit flag nor that
// question (the call fails with them); it reports what it cannot encode
// through its own flag.
struct ExactConversionCall {
  unsigned long flags = 0;
  bool asks_used_default = false;
};
ExactConversionCall ExactConversionCallFor(unsigned int code_page);

// Text in `code_page` to UTF-8. Empty when the input is empty, the code
// page is 0 or 65001, or the text is not valid in that code page, so a
// caller can try its next candidate page.
std::string CodePageToUtf8(std::string_view text, unsigned int code_page);

}  // namespace editor::module::twain
