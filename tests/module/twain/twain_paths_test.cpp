/*
 * Table-driven checks of the path helpers. Pure string helpers such as JoinPath and ParentPath
 * take UTF-8 with either separator and are compared against expected strings. The file-system
 * wrappers run in fresh temporary folders and are checked through std::filesystem with wide names.
 * The cases pin down separator choice, drive roots, trailing and doubled separators, non-ASCII
 * names and invalid UTF-8, and how creation reports new, existing and failed entries.
 * ReadPeMachine is fed the test binary itself and hand-built headers.
 */
#include "module/twain/twain_paths.h"

#include <windows.h>

#include <direct.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedTempFolder;

// One input and its expected output, shared by the single-argument helpers.
struct PathCase {
  std::string input;
  std::string expected;
};

// In these cases a left part holding a backslash gets a backslash and one without gets a slash, so
// "C:" + "x" gives "C:/x". No separator is added after one that already ends the left part, an
// empty side returns the other unchanged, and a separator at the start of the right part is not
// merged.
TEST(TwainPathsTest, JoinPathChoosesTheSeparatorFromTheLeftPart) {
  struct JoinCase {
    std::string left;
    std::string right;
    std::string expected;
  };
  const JoinCase cases[] = {
      {"C:\\Users\\a", "logs", "C:\\Users\\a\\logs"},
      {"logs", "x", "logs/x"},
      {"C:", "x", "C:/x"},
      {"C:\\", "x", "C:\\x"},
      {"C:/a/", "x", "C:/a/x"},
      {"", "x", "x"},
      {"x", "", "x"},
      {"a\\b", "\\c", "a\\b\\\\c"},  // a separator at the start of the right part stays
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.left, c.right), c.expected) << c.left << " + " << c.right;
  }
}

// An input without a separator, or an empty one, gives ".". A root keeps its separator, and a
// drive root keeps "C:\\". The last separator of either kind splits, so "a/b\\c" gives "a/b".
// After "1:" the colon does not mark a drive, so the separator is dropped as in an ordinary split.
TEST(TwainPathsTest, ParentPath) {
  const PathCase cases[] = {
      {"file.bmp", "."}, {"", "."},          {"\\file", "\\"},      {"/file", "/"},
      {"C:\\file", "C:\\"}, {"C:/file", "C:/"}, {"C:\\a\\b", "C:\\a"}, {"a/b\\c", "a/b"},
      {"1:\\file", "1:"},  // not a drive letter
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ParentPath(c.input), c.expected) << c.input;
  }
}

// The name of the folder directly holding the file, or empty when no folder name comes before the
// file, as with a bare name or a lone leading separator.
TEST(TwainPathsTest, ContainingFolderName) {
  const PathCase cases[] = {
      {"C:\\twain_32\\vendor\\src.ds", "vendor"},
      {"vendor/src.ds", "vendor"},
      {"src.ds", ""},
      {"\\src.ds", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ContainingFolderName(c.input), c.expected) << c.input;
  }
}

// Only the last dot of the last component counts, so "C:\\a.b\\page" keeps its whole name. A
// leading dot makes the whole name the extension, so ".hidden" has an empty stem, and a trailing
// dot is cut off.
TEST(TwainPathsTest, FileStem) {
  const PathCase cases[] = {
      {"C:\\x\\archive.tar.gz", "archive.tar"},
      {".hidden", ""},
      {"C:\\a.b\\page", "page"},
      {"name", "name"},
      {"dir/name.", "name"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(FileStem(c.input), c.expected) << c.input;
  }
}

// The extension is added when there is none, even when a folder name holds a dot; an empty path
// stays empty and does not become ".bmp".
TEST(TwainPathsTest, ReplaceExtension) {
  const PathCase cases[] = {
      {"C:\\a.b\\page", "C:\\a.b\\page.bmp"},
      {"page.jpg", "page.bmp"},
      {"C:/out/scan.tiff", "C:/out/scan.bmp"},
      {"", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(ReplaceExtension(c.input, ".bmp"), c.expected) << c.input;
  }
}

// A one-letter input gets no colon: "D" gives "D\\".
TEST(TwainPathsTest, DriveRootOf) {
  EXPECT_EQ(DriveRootOf("D:\\scans\\x"), "D:\\");
  EXPECT_EQ(DriveRootOf("D"), "D\\");
}

// The folder comes back without a trailing backslash and, with one added, must be a prefix of this
// program's module path.
TEST(TwainPathsTest, ExecutableDirectoryHoldsTheRunningProgram) {
  const std::wstring folder = ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_NE(folder.back(), L'\\');
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
  EXPECT_EQ(std::wstring(module, length).rfind(folder + L"\\", 0), 0u);
}

// Each path is made twice, and the second call, on folders that now exist, must also succeed.
// Mixed, doubled and trailing separators must all yield the folders named, and the non-ASCII case
// is checked through wide names.
TEST(TwainPathsTest, EnsureDirectoriesCreatesEveryMissingFolder) {
  ScopedTempFolder temp;
  const std::string base = temp.utf8();
  const std::string cases[] = {
      base + "\\one\\two\\three",
      base + "/mixed\\separators//doubled",
      base + "\\trailing\\",  // must report the folder that now exists
      base + "\\trailing two//",
      base + "\\\xC3\x85sa\\\xE2\x82\xAC uro",  // non-ASCII names: "Åsa\€ uro"
  };
  for (const std::string& path : cases) {
    EXPECT_TRUE(EnsureDirectories(path)) << path;
    EXPECT_TRUE(EnsureDirectories(path)) << path << " (existing)";
  }
  EXPECT_TRUE(IsDirectory(base + "\\one\\two\\three"));
  EXPECT_TRUE(IsDirectory(base + "\\mixed\\separators\\doubled"));
  EXPECT_TRUE(IsDirectory(base + "\\trailing"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / L"\u00C5sa" / L"\u20AC uro"));
}

// Drive roots in any spelling count as existing folders; the empty path fails.
TEST(TwainPathsTest, EnsureDirectoriesOfDriveRoots) {
  EXPECT_TRUE(EnsureDirectories("C:"));
  EXPECT_TRUE(EnsureDirectories("C:\\"));
  EXPECT_TRUE(EnsureDirectories("C:/\\"));
  EXPECT_FALSE(EnsureDirectories(""));
}

// A relative path with a doubled backslash is made below the current folder. The working directory
// is shared by the whole process, so it is restored right after the call and before any
// expectation.
TEST(TwainPathsTest, EnsureDirectoriesOfARelativePathJoinsWithSlashes) {
  ScopedTempFolder temp;
  wchar_t previous[MAX_PATH];
  ASSERT_NE(_wgetcwd(previous, MAX_PATH), nullptr);
  ASSERT_EQ(_wchdir(temp.path().c_str()), 0);
  const bool created = EnsureDirectories("a\\\\b");
  _wchdir(previous);
  EXPECT_TRUE(created);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "a" / "b"));
}

// Two causes of failure. A file in the way sets some errno. Invalid UTF-8 in the name sets errno
// to EINVAL and the Windows last error to ERROR_INVALID_NAME.
TEST(TwainPathsTest, EnsureDirectoriesFailsWhenAFileIsInTheWay) {
  ScopedTempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  // Cleared first, so the nonzero check can only see a value set by the call.
  errno = 0;
  EXPECT_FALSE(EnsureDirectories(temp.utf8() + "\\file\\below"));
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(EnsureDirectories(temp.utf8() + "\\bad\xFFname"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// Creation has three outcomes: kCreated for a new entry; kTaken when an entry of that name exists,
// whether file or folder; kFailed when the parent folder is missing. An existing file keeps its
// content, and a new file is created empty.
TEST(TwainPathsTest, ExclusiveCreationTellsNewFromTakenAndFailed) {
  ScopedTempFolder temp;
  std::ofstream(temp.path() / "file", std::ios::binary) << "kept";
  std::filesystem::create_directory(temp.path() / "folder");
  struct Case {
    const char* what;
    // Both creators share this signature, so one table drives them.
    NewPathEntry (*create)(std::string_view);
    std::string name;
    NewPathEntry expected;
  };
  const Case cases[] = {
      {"new file", CreateNewFile, "new.bmp", NewPathEntry::kCreated},
      {"a file is there", CreateNewFile, "file", NewPathEntry::kTaken},
      {"a folder is there", CreateNewFile, "folder", NewPathEntry::kTaken},
      {"no parent folder", CreateNewFile, "missing\\new.bmp", NewPathEntry::kFailed},
      {"new folder", CreateNewFolder, "new", NewPathEntry::kCreated},
      {"a folder of that name", CreateNewFolder, "folder", NewPathEntry::kTaken},
      {"a file of that name", CreateNewFolder, "file", NewPathEntry::kTaken},
      {"no parent for the folder", CreateNewFolder, "missing\\new", NewPathEntry::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.create(temp.utf8() + "\\" + c.name), c.expected) << c.what;
  }
  // A second creation of the same path finds it taken.
  EXPECT_EQ(CreateNewFile(temp.utf8() + "\\new.bmp"), NewPathEntry::kTaken);
  EXPECT_EQ(CreateNewFolder(temp.utf8() + "\\new"), NewPathEntry::kTaken);
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "new.bmp"), 0u);
  std::ifstream kept(temp.path() / "file", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// True only for an existing folder. A file, a missing path, the empty string and invalid UTF-8 all
// give false.
TEST(TwainPathsTest, IsDirectory) {
  ScopedTempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_TRUE(IsDirectory(temp.utf8()));
  EXPECT_FALSE(IsDirectory(temp.utf8() + "\\file"));
  EXPECT_FALSE(IsDirectory(temp.utf8() + "\\missing"));
  EXPECT_FALSE(IsDirectory(""));
  EXPECT_FALSE(IsDirectory("\xFF"));
}

// The content holds CRLF, a zero byte and a high byte, so it comes back unchanged only from a
// binary read of the full size. The output is replaced, not appended to: "previous" is gone after
// the first read, and an empty file leaves it empty. A missing file or a null output gives false.
TEST(TwainPathsTest, ReadWholeFileReadsBinaryContentThroughUnicodePaths) {
  ScopedTempFolder temp;
  // The length 12 is passed explicitly because the literal holds a zero byte that would otherwise
  // end it.
  const std::string content("line\r\n\0\xFF end", 12);
  std::ofstream(temp.path() / L"\u00E9t\u00E9.bin", std::ios::binary) << content;
  std::ofstream(temp.path() / "empty.bin", std::ios::binary);

  std::string read = "previous";
  EXPECT_TRUE(ReadWholeFile(temp.utf8() + "\\\xC3\xA9t\xC3\xA9.bin", &read));
  EXPECT_EQ(read, content);
  EXPECT_TRUE(ReadWholeFile(temp.utf8() + "\\empty.bin", &read));
  EXPECT_EQ(read, "");
  EXPECT_FALSE(ReadWholeFile(temp.utf8() + "\\missing.bin", &read));
  EXPECT_FALSE(ReadWholeFile(temp.utf8() + "\\empty.bin", nullptr));
}

// The running binary must report its own build's machine value. The hand-made files follow the PE
// layout: "MZ" at the start, a 32-bit little-endian offset at byte 60, and at that offset "PE\0\0"
// followed by the 16-bit machine field. Short files, a cut header, a zero or negative offset and
// wrong signatures all return 0, as does an empty path.
TEST(TwainPathsTest, ReadPeMachineReadsTheFileHeader) {
  wchar_t module[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
#if defined(__x86_64__)
  EXPECT_EQ(ReadPeMachine(std::wstring(module, length)), 0x8664);
#else
  EXPECT_EQ(ReadPeMachine(std::wstring(module, length)), 0x014C);
#endif

  ScopedTempFolder temp;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(temp.path() / name, std::ios::binary) << bytes;
    return (temp.path() / name).wstring();
  };
  std::string header(64, '\0');
  header[0] = 'M';
  header[1] = 'Z';
  header[60] = 64;  // PE header right after the DOS header
  // The signature, then bytes 0x64 and 0xAA, read little-endian as 0xAA64, then 18 zero bytes to
  // complete the 20-byte file header: 24 bytes in all.
  const std::string pe_header = std::string("PE\0\0", 4) + "\x64\xAA" + std::string(18, '\0');
  EXPECT_EQ(ReadPeMachine(write("arm64.dll", header + pe_header)), 0xAA64);
  // 63 bytes cannot hold the four-byte offset at byte 60.
  EXPECT_EQ(ReadPeMachine(write("short.dll", header.substr(0, 63))), 0);
  // 23 of the 24 bytes: the machine field is present but the file header is one byte short, so the
  // reader must demand the whole header.
  EXPECT_EQ(ReadPeMachine(write("cut.dll", header + pe_header.substr(0, 23))), 0);
  std::string zero_offset = header;
  zero_offset[60] = 0;
  EXPECT_EQ(ReadPeMachine(write("zero.dll", zero_offset + pe_header)), 0);
  std::string negative_offset = header;
  // Byte 63 is the top byte of the little-endian offset, and 0x80 there makes it negative as a
  // signed 32-bit value.
  negative_offset[63] = '\x80';
  EXPECT_EQ(ReadPeMachine(write("negative.dll", negative_offset + pe_header)), 0);
  std::string not_mz = header;
  not_mz[0] = 'X';
  EXPECT_EQ(ReadPeMachine(write("notmz.dll", not_mz + pe_header)), 0);
  // "NE" replaces "PE" and keeps the two zero bytes after it.
  EXPECT_EQ(ReadPeMachine(write("notpe.dll", header + "NE" + pe_header.substr(2))), 0);
  EXPECT_EQ(ReadPeMachine(L""), 0);
}

}  // namespace
}  // namespace editor::module::twain
