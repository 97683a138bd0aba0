/*
 * Checks the text helpers, which work on bytes rather than characters: slugs, ASCII case folding,
 * trimming and escaping never treat UTF-8 letters as letters. The conversion tests pin down which
 * conversions between UTF-8, UTF-16, the ANSI code page and a given code page accept, replace or
 * refuse bad input. The clock helpers are checked against the calendar and steady clocks.
 */
#include "module/twain/twain_text.h"

#include <windows.h>

#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace editor::module::twain {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

// Each run of other bytes, a zero byte included, becomes one hyphen, and hyphens at either end are
// dropped. When nothing is left, the result is "source".
TEST(TwainTextTest, SlugifyKeepsLettersAndDigitsAndFoldsEverythingElse) {
  const TextCase cases[] = {
      {"Flatbed Scanner 5590 TWAIN", "Flatbed-Scanner-5590-TWAIN"},
      {"  (x86)  ", "x86"},
      {"--", "source"},
      {"", "source"},
      {"!!!", "source"},
      {"\xC3\x85sa 2", "sa-2"},  // "Åsa 2": both bytes of Å are folded away
      {"a--b", "a-b"},
      {"ABC", "ABC"},
      {std::string("a\0b", 3), "a-b"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Slugify(c.input), c.expected) << c.input;
  }
}

// Bytes of multi-byte UTF-8 pass through unchanged.
TEST(TwainTextTest, ToLowerAsciiChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ToLowerAscii("AbC-Z09"), "abc-z09");
  EXPECT_EQ(ToLowerAscii("\xC3\x85"), "\xC3\x85");
}

// Trims in place through a pointer, and a null pointer must be accepted without effect.
TEST(TwainTextTest, TrimWhitespaceRemovesBlanksAtBothEnds) {
  const TextCase cases[] = {
      {" \t\r\nabc d\r\n", "abc d"},
      {"abc", "abc"},
      {" \t\r\n", ""},
      {"", ""},
      {"\va\v", "\va\v"},  // only the four listed bytes count
  };
  for (const TextCase& c : cases) {
    std::string text = c.input;
    TrimWhitespace(&text);
    EXPECT_EQ(text, c.expected) << c.input;
  }
  TrimWhitespace(nullptr);
}

// Bytes from space through tilde pass through. Every other byte, 0x7F and zero included, becomes a
// backslash, x and two uppercase hex digits.
TEST(TwainTextTest, EscapeNonPrintableWritesHexForEveryOtherByte) {
  EXPECT_EQ(EscapeNonPrintable("a ~\n"), "a ~\\x0A");
  EXPECT_EQ(EscapeNonPrintable(std::string("\0\x1F\x7F\xFF", 4)), "\\x00\\x1F\\x7F\\xFF");
}

// Three machine values have names and 0 gives "unknown". Any other value becomes "machine-0x" plus
// lowercase hex with no leading zeros, so 0x01C4 gives "machine-0x1c4".
TEST(TwainTextTest, ArchFromMachineNamesKnownMachinesAndHexForOthers) {
  EXPECT_EQ(ArchFromMachine(0x014C), "x86");
  EXPECT_EQ(ArchFromMachine(0x8664), "x64");
  EXPECT_EQ(ArchFromMachine(0xAA64), "arm64");
  EXPECT_EQ(ArchFromMachine(0), "unknown");
  EXPECT_EQ(ArchFromMachine(0x01C4), "machine-0x1c4");
  EXPECT_EQ(ArchFromMachine(0xFFFF), "machine-0xffff");
}

TEST(TwainTextTest, RuntimeArchIsTheArchitectureOfThisBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(RuntimeArch(), "x64");
#else
  EXPECT_EQ(RuntimeArch(), "x86");
#endif
}

// The value is taken between two readings of std::time, so it must lie within them. It must also
// be all digits with no leading zero.
TEST(TwainTextTest, UnixSecondsNowIsDecimalSecondsOfTheCalendarClock) {
  const long long before = static_cast<long long>(std::time(nullptr));
  const std::string now = UnixSecondsNow();
  const long long after = static_cast<long long>(std::time(nullptr));
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(now[0], '0');
  EXPECT_GE(std::stoll(now), before);
  EXPECT_LE(std::stoll(now), after);
}

// The start lies 1,500,999 microseconds back, so truncation gives at least 1500. The 60000 bound
// only catches a wrong unit. A start in the future gives a negative value, not zero.
TEST(TwainTextTest, ElapsedMillisecondsTruncatesToWholeMilliseconds) {
  const auto start = std::chrono::steady_clock::now() - std::chrono::microseconds(1500999);
  const std::int64_t elapsed = ElapsedMilliseconds(start);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 60000);
  EXPECT_LT(ElapsedMilliseconds(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0);
}

// Both forms agree on valid text. On the invalid byte, the strict form returns the empty string
// for the whole input, not the valid prefix.
TEST(TwainTextTest, StrictAndLenientUtf8ToUtf16) {
  EXPECT_EQ(WidenUtf8("a\xC3\xA9\xE2\x82\xAC"), L"a\u00E9\u20AC");
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC"), L"a\u00E9\u20AC");
  // An invalid sequence: replaced by the lenient form, refused by the
  // strict one.
  EXPECT_EQ(WidenUtf8("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), L"");
  EXPECT_EQ(WidenUtf8(""), L"");
  EXPECT_EQ(Utf8ToWide(""), L"");
  // Embedded zeros travel: lengths are explicit.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// A character beyond the 16-bit range arrives as a surrogate pair and becomes four UTF-8 bytes; an
// unpaired surrogate becomes U+FFFD instead of failing the call.
TEST(TwainTextTest, WideToUtf8RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(L"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(L""), "");
  const std::wstring lone_surrogate = std::wstring(L"a") + wchar_t(0xD800) + L"b";
  EXPECT_EQ(WideToUtf8(lone_surrogate), "a\xEF\xBF\xBD" "b");
}

// Only the ASCII checks run everywhere. The 1252 cases run only when that is the system's ANSI
// code page, and they show that unmappable text gets the default character and does not fail.
TEST(TwainTextTest, Utf8ToAnsiUsesTheAnsiCodePage) {
  EXPECT_EQ(Utf8ToAnsi("plain ascii"), "plain ascii");
  EXPECT_EQ(Utf8ToAnsi(""), "");
  if (GetACP() == 1252) {
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");  // not in 1252: its default character
  }
}

// Conversion succeeds only when every character maps exactly. On refusal the output is set to
// empty, which is why "unchanged" must become "". Text refused by 1252 passes under CP_UTF8, while
// invalid UTF-8 and lone surrogates are refused under both.
TEST(TwainTextTest, Utf8ToCodePageExactlyRefusesWhatTheCodePageOnlyApproximates) {
  struct ExactCase {
    unsigned int code_page;
    std::string utf8;
    std::optional<std::string> expected;  // none: refused
  };
  const std::string pawel = "C:\\scans\\Pawe\xC5\x82\\page.bmp";
  const std::string chinese = "C:\\\xE4\xB8\xAD\xE6\x96\x87\\page.pdf";
  const ExactCase cases[] = {
      {1252, "", ""},
      {1252, "C:\\scans\\page.bmp", "C:\\scans\\page.bmp"},
      {1252, "caf\xC3\xA9.bmp", "caf\xE9.bmp"},
      {1252, "bad \xC3", std::nullopt},                  // not UTF-8
      {1252, pawel, std::nullopt},                       // "l" by best fit
      {1252, "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F" "a", std::nullopt},  // "../a"
      {1252, chinese, std::nullopt},                     // "?"
      // The ANSI code page under the system's "use Unicode UTF-8" option.
      {CP_UTF8, "", ""},
      {CP_UTF8, "C:\\scans\\page.bmp", "C:\\scans\\page.bmp"},
      {CP_UTF8, pawel, pawel},
      {CP_UTF8, chinese, chinese},
      {CP_UTF8, "bad \xC3", std::nullopt},
      {CP_UTF8, "lone \xED\xA0\x80 surrogate", std::nullopt},
  };
  for (const ExactCase& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(Utf8ToCodePageExactly(c.utf8, c.code_page, &text), c.expected.has_value())
        << c.utf8 << " in code page " << c.code_page;
    EXPECT_EQ(text, c.expected.value_or("")) << c.utf8 << " in code page " << c.code_page;
  }
}

// Windows fails the conversion to UTF-8 when asked with the best-fit flag or
// about the default character (Wine lets both pass).
TEST(TwainTextTest, ExactConversionToUtf8AsksOnlyWhatThatCodePageAllows) {
  // For CP_UTF8 the call uses only WC_ERR_INVALID_CHARS and does not ask whether a default
  // character was used. For each ANSI code page tested it uses WC_NO_BEST_FIT_CHARS and does ask.
  EXPECT_EQ(ExactConversionCallFor(CP_UTF8).flags,
            static_cast<unsigned long>(WC_ERR_INVALID_CHARS));
  EXPECT_FALSE(ExactConversionCallFor(CP_UTF8).asks_used_default);
  for (const unsigned int code_page : {1252u, 936u, 932u}) {
    EXPECT_EQ(ExactConversionCallFor(code_page).flags,
              static_cast<unsigned long>(WC_NO_BEST_FIT_CHARS))
        << code_page;
    EXPECT_TRUE(ExactConversionCallFor(code_page).asks_used_default) << code_page;
  }
}

// Invalid or cut-off input, code page 0 and CP_UTF8 all give the empty string, the same as empty
// input does.
TEST(TwainTextTest, CodePageToUtf8ConvertsValidTextAndRefusesTheRest) {
  struct CodePageCase {
    std::string input;
    unsigned int code_page;
    std::string expected;
  };
  const CodePageCase cases[] = {
      {"caf\xE9", 1252, "caf\xC3\xA9"},
      {"\xD6\xD0\xCE\xC4", 936, "\xE4\xB8\xAD\xE6\x96\x87"},  // two Chinese characters
      {"\xD6", 936, ""},                                       // a cut-off double byte
      {"abc", 0, ""},
      {"abc", CP_UTF8, ""},
      {"", 1252, ""},
  };
  for (const CodePageCase& c : cases) {
    EXPECT_EQ(CodePageToUtf8(c.input, c.code_page), c.expected)
        << c.input << " in code page " << c.code_page;
  }
}

}  // namespace
}  // namespace editor::module::twain
