// The platform services of codeseer, on whichever side this tree builds:
// Windows (run under Wine) or POSIX.
#include "platform.h"

#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace codeseer::platform {
namespace {

namespace fs = std::filesystem;

// A single conversion case: a label for failure messages, the wide input, and the exact UTF-8
// bytes expected.
struct Utf8Case {
  const char* name;
  std::wstring text;
  std::string utf8;
};

// Valid characters encode as UTF-8, and a surrogate without its partner becomes the replacement
// bytes EF BF BD. Only c_str() is passed, so conversion stops at the first NUL ("ab\0cd" gives
// "ab").
TEST(CodeseerPathToUtf8, ConvertsUpToTheFirstNul) {
  const Utf8Case cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"C:\\scans\\a.png", "C:\\scans\\a.png"},
      {"Latin and CJK", L"Gr\u00fc\u00dfe \u6771\u4eac", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1\xe4\xba\xac"},
      {"outside the basic plane", L"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone surrogate", std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x", "\xef\xbf\xbd" "x"},
      {"embedded NUL", std::wstring(L"ab\0cd", 5), "ab"},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(PathToUtf8(c.text.c_str()), c.utf8) << c.name;
}

// Paths are built as wide text, which is what the program holds; the
// test's own file handling needs them as std::filesystem paths.
fs::path ToPath(const std::wstring& wide) {
#if defined(_WIN32)
  // Windows takes the wide text directly. Elsewhere it goes through PathToUtf8, so the file tests
  // there also depend on that conversion.
  return fs::path(wide);
#else
  return fs::path(PathToUtf8(wide.c_str()));
#endif
}

class CodeseerPlatformFiles : public ::testing::Test {
 protected:
  // Builds a child path as wide text joined with kPathSeparator, the form the program itself
  // passes to these functions.
  std::wstring Child(const std::wstring& name) const { return folder_.path().wstring() + kPathSeparator + name; }

  editor::tools::TempFolder folder_{"codeseer-platform"};
};

TEST_F(CodeseerPlatformFiles, CreatesAndRecognisesFoldersWithNonAsciiNames) {
  const std::wstring folder = Child(L"\u65e5\u5fd7-log");
  EXPECT_FALSE(IsExistingFolder(folder));
  CreateFolder(folder);
  EXPECT_TRUE(IsExistingFolder(folder));
  // Creating a folder that already exists must be a silent no-op that leaves the folder in place.
  CreateFolder(folder);  // already there: nothing happens
  EXPECT_TRUE(fs::is_directory(ToPath(folder)));

  const std::wstring file = Child(L"plain-file");
  std::ofstream(ToPath(file)) << "x";
  // A regular file must not be reported as a folder.
  EXPECT_FALSE(IsExistingFolder(file));
}

// CreateFolder makes only the last component. With the parent missing, nothing is created and no
// exception escapes.
TEST_F(CodeseerPlatformFiles, CreatesOneLevelOnly) {
  const std::wstring nested = Child(L"missing") + kPathSeparator + L"log";
  CreateFolder(nested);
  EXPECT_FALSE(fs::exists(ToPath(nested)));
}

TEST_F(CodeseerPlatformFiles, OpensFilesWithNonAsciiNames) {
  const std::wstring file = Child(L"Gr\u00fc\u00dfe-\u6771\u4eac.bin");
  std::ofstream(ToPath(file), std::ios::binary) << "\x89PNG";
  std::FILE* opened = OpenForReading(file);
  ASSERT_NE(opened, nullptr);
  char bytes[8] = {};
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, opened), 4u);
  std::fclose(opened);
  EXPECT_EQ(std::string(bytes, 4), "\x89PNG");
  // A missing file gives a null FILE pointer rather than an exception.
  EXPECT_EQ(OpenForReading(Child(L"absent.bin")), nullptr);
}

TEST(CodeseerExecutablePath, NamesThisTestProgram) {
  const std::wstring wide = ExecutablePath();
  ASSERT_FALSE(wide.empty());
  const fs::path path = ToPath(wide);
  EXPECT_TRUE(path.is_absolute());
  // stem() drops any extension, such as .exe on Windows, so one name serves both platforms.
  EXPECT_EQ(path.stem(), L"codeseer_platform_test");
  EXPECT_TRUE(fs::is_regular_file(path));
}

}  // namespace
}  // namespace codeseer::platform
