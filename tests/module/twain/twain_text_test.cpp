#include "module/twain/worker/twain_text.h"

#include <windows.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace editor::module::twain {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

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

TEST(TwainTextTest, ToLowerAsciiChangesOnlyAsciiCapitals) {
  EXPECT_EQ(ToLowerAscii("AbC-Z09"), "abc-z09");
  EXPECT_EQ(ToLowerAscii("\xC3\x85"), "\xC3\x85");
}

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

TEST(TwainTextTest, EscapeNonPrintableWritesHexForEveryOtherByte) {
  EXPECT_EQ(EscapeNonPrintable("a ~\n"), "a ~\\x0A");
  EXPECT_EQ(EscapeNonPrintable(std::string("\0\x1F\x7F\xFF", 4)), "\\x00\\x1F\\x7F\\xFF");
}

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

TEST(TwainTextTest, ElapsedMillisecondsTruncatesToWholeMilliseconds) {
  const auto start = std::chrono::steady_clock::now() - std::chrono::microseconds(1500999);
  const std::int64_t elapsed = ElapsedMilliseconds(start);
  EXPECT_GE(elapsed, 1500);
  EXPECT_LT(elapsed, 60000);
  EXPECT_LT(ElapsedMilliseconds(std::chrono::steady_clock::now() + std::chrono::hours(1)), 0);
}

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

TEST(TwainTextTest, WideToUtf8RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(WideToUtf8(L"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(WideToUtf8(L""), "");
  const std::wstring lone_surrogate = std::wstring(L"a") + wchar_t(0xD800) + L"b";
  EXPECT_EQ(WideToUtf8(lone_surrogate), "a\xEF\xBF\xBD" "b");
}

TEST(TwainTextTest, Utf8ToAnsiUsesTheAnsiCodePage) {
  EXPECT_EQ(Utf8ToAnsi("plain ascii"), "plain ascii");
  EXPECT_EQ(Utf8ToAnsi(""), "");
  if (GetACP() == 1252) {
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD"), "?");  // not in 1252: its default character
  }
}

TEST(TwainTextTest, Utf8ToAnsiExactlyRefusesWhatTheCodePageOnlyApproximates) {
  std::string ansi = "unchanged";
  EXPECT_TRUE(Utf8ToAnsiExactly("", &ansi));
  EXPECT_EQ(ansi, "");
  EXPECT_TRUE(Utf8ToAnsiExactly("C:\\scans\\page.bmp", &ansi));
  EXPECT_EQ(ansi, "C:\\scans\\page.bmp");
  EXPECT_FALSE(Utf8ToAnsiExactly("bad \xC3", &ansi));  // not UTF-8
  EXPECT_EQ(ansi, "");
  if (GetACP() == 1252) {
    EXPECT_TRUE(Utf8ToAnsiExactly("caf\xC3\xA9.bmp", &ansi));
    EXPECT_EQ(ansi, "caf\xE9.bmp");
    for (const char* approximated : {"Pawe\xC5\x82.bmp",                      // "l" by best fit
                                     "\xEF\xBC\x8E\xEF\xBC\x8E\xEF\xBC\x8F" "a",  // "../a"
                                     "\xE4\xB8\xAD"}) {                       // "?"
      EXPECT_FALSE(Utf8ToAnsiExactly(approximated, &ansi)) << approximated;
      EXPECT_EQ(ansi, "");
    }
  }
}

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
