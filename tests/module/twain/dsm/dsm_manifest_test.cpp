// The DSM manifest parser, the manifest names and the recovery-file reader.
#include "module/twain/dsm/twain_dsm_recovery.h"
#include "module/twain/dsm/twain_dsm_validation.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

// The parser does not check the digest's form (the "a:b" case below is accepted), so any text of
// this shape serves.
const std::string kSha = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Holds the outputs expected after parsing, which show what is written even when the manifest is
// invalid.
struct ManifestCase {
  const char* label;
  std::string text;
  bool valid;
  std::string version;
  std::string sha;
};

// A key counts only at the very start of a line and in its exact case. Its value is everything
// after the first colon, with blanks, tabs and a trailing CR trimmed. A later line with the same
// key overrides an earlier one, and unknown lines are skipped. The result is valid only with a
// nonempty version and a digest line. Both outputs are always rewritten, so a missing key leaves
// its output empty rather than "stale".
TEST(DsmManifestTest, ParsesTheTwoKeyLines) {
  const ManifestCase cases[] = {
      {"plain", "TWAIN DSM Version: 2.5.1\nSHA256: " + kSha + "\n", true, "2.5.1", kSha},
      {"crlf, blanks and tabs around values",
       "TWAIN DSM Version:  2.5.1 \t\r\nSHA256:\t" + kSha + "  \r\n", true, "2.5.1", kSha},
      {"no final line end", "SHA256:" + kSha + "\nTWAIN DSM Version:2.5.1", true, "2.5.1", kSha},
      {"other lines ignored",
       "# DSM manifest\nTWAIN DSM Version: 2.5.1\nBuilt: today\nSHA256: " + kSha + "\n", true,
       "2.5.1", kSha},
      {"last line of a key wins",
       "TWAIN DSM Version: 2.4\nSHA256: AA\nTWAIN DSM Version: 2.5.1\nSHA256: " + kSha + "\n",
       true, "2.5.1", kSha},
      {"value is everything after the first colon", "TWAIN DSM Version: 2:5\nSHA256: a:b\n", true,
       "2:5", "a:b"},
      {"leading blanks hide the key", "  TWAIN DSM Version: 2.5.1\nSHA256: " + kSha + "\n", false,
       "", kSha},
      {"key case matters", "twain dsm version: 2.5.1\nSHA256: " + kSha + "\n", false, "", kSha},
      {"empty version", "TWAIN DSM Version:   \nSHA256: " + kSha + "\n", false, "", kSha},
      {"missing digest", "TWAIN DSM Version: 2.5.1\n", false, "2.5.1", ""},
      {"empty file", "", false, "", ""},
  };
  for (const ManifestCase& c : cases) {
    std::istringstream input(c.text);
    std::string version = "stale";
    std::string sha = "stale";
    EXPECT_EQ(ParseDsmManifest(input, &version, &sha), c.valid) << c.label;
    EXPECT_EQ(version, c.version) << c.label;
    EXPECT_EQ(sha, c.sha) << c.label;
  }
}

// The manifest counts as invalid when either output pointer is null.
TEST(DsmManifestTest, AbsentOutputIsInvalid) {
  std::istringstream input("TWAIN DSM Version: 2.5.1\nSHA256: " + kSha + "\n");
  std::string value;
  EXPECT_FALSE(ParseDsmManifest(input, nullptr, &value));
  EXPECT_FALSE(ParseDsmManifest(input, &value, nullptr));
}

// Only the exact compat profile name selects the fixed x86 2.3.0 manifest. Any other profile text,
// known or not, gets the manifest of the running architecture. ExpectedDsmMachine maps back to
// RuntimeArch, so the manifest and the machine check agree.
TEST(DsmManifestTest, ManifestNameFollowsProfileAndArchitecture) {
  EXPECT_EQ(DsmManifestName("compat-2.3.0"), "TWAINDSM-x86-2.3.0-VERSION-SHA256.txt");
  const std::string own = "TWAINDSM-" + RuntimeArch() + "-VERSION-SHA256.txt";
  EXPECT_EQ(DsmManifestName("private-2.5.1"), own);
  EXPECT_EQ(DsmManifestName("anything else"), own);
  EXPECT_EQ(ArchFromMachine(ExpectedDsmMachine()), RuntimeArch());
}

// In the program's folder an x86 build looks in an x86 subfolder, while other architectures find
// the DSM directly beside the program.
TEST(DsmManifestTest, PrivateDsmLiesBesideTheProgramOrInItsX86Folder) {
  const std::string path = WideToUtf8(PrivateDsmPath());
  const std::string folder = WideToUtf8(ExecutableDirectory());
  const std::string expected =
      folder + (RuntimeArch() == "x86" ? "\\x86\\TWAINDSM.dll" : "\\TWAINDSM.dll");
  EXPECT_EQ(path, expected);
}

// The manifest is checked first, so with neither file present the reason names the manifest path.
// With a valid manifest in place, a file that is not a program image fails the machine check with
// "unknown". The call also works with a null reason pointer.
TEST(DsmManifestTest, ValidationStopsAtMissingManifestThenAtArchitecture) {
  testing::ScopedTempFolder folder;
  const std::wstring dsm = folder.path().wstring() + L"\\TWAINDSM.dll";
  const std::string manifest = folder.utf8() + "\\" + DsmManifestName("private-2.5.1");
  std::string reason;
  EXPECT_FALSE(ValidateDsmFile(dsm, "private-2.5.1", &reason));
  EXPECT_EQ(reason, "DSM manifest missing or invalid: " + manifest);

  // The manifest is written only after the first call, so that call sees it missing.
  std::ofstream(folder.path() / DsmManifestName("private-2.5.1"))
      << "TWAIN DSM Version: 2.5.1\nSHA256: " << kSha << "\n";
  std::ofstream(folder.path() / "TWAINDSM.dll") << "not a program image";
  EXPECT_FALSE(ValidateDsmFile(dsm, "private-2.5.1", &reason));
  EXPECT_EQ(reason, "DSM architecture mismatch: expected " + RuntimeArch() + ", got unknown");
  EXPECT_FALSE(ValidateDsmFile(dsm, "private-2.5.1", nullptr));
}

struct RecoveryCase {
  const char* text;
  const char* profile;
};

// Only a JSON object whose dsm_profile is exactly the string "compat-2.3.0" selects that profile;
// blanks and other keys are allowed. A different case, type or shape, trailing text or an empty
// file all fall back to "private-2.5.1".
TEST(DsmRecoveryFileTest, OnlyTheExactCompatProfileIsTaken) {
  const RecoveryCase cases[] = {
      {R"({"dsm_profile":"compat-2.3.0"})", "compat-2.3.0"},
      {R"( { "other": 1, "dsm_profile" : "compat-2.3.0" } )", "compat-2.3.0"},
      {R"({"dsm_profile":"private-2.5.1"})", "private-2.5.1"},
      {R"({"dsm_profile":"COMPAT-2.3.0"})", "private-2.5.1"},
      {R"({"dsm_profile":230})", "private-2.5.1"},
      {R"({"dsm_profile":["compat-2.3.0"]})", "private-2.5.1"},
      {R"({"dsm_profile":null})", "private-2.5.1"},
      {R"({})", "private-2.5.1"},
      {R"(["compat-2.3.0"])", "private-2.5.1"},
      {R"("compat-2.3.0")", "private-2.5.1"},
      {R"({"dsm_profile":"compat-2.3.0"} trailing)", "private-2.5.1"},
      {"", "private-2.5.1"},
  };
  for (const RecoveryCase& c : cases) {
    EXPECT_EQ(X86DsmProfileFromRecoveryText(c.text), c.profile) << c.text;
  }
}

// The test checks only the fixed three-folder tail of the directory and the fixed file name inside
// it, not the base folder.
TEST(DsmRecoveryFileTest, FileLiesInTheCommonApplicationDataFolder) {
  const std::string directory = X86DsmRecoveryDirectory();
  ASSERT_FALSE(directory.empty());
  const std::string tail = "\\VEXO\\Lumetra\\twain";
  ASSERT_GT(directory.size(), tail.size());
  EXPECT_EQ(directory.substr(directory.size() - tail.size()), tail);
  EXPECT_EQ(X86DsmRecoveryFilePath(), directory + "\\x86-dsm-recovery.json");
}

// The file is replaced whole, through a temporary file beside it: when
// that cannot be written, the old content stays as it was.
TEST(DsmRecoveryFileTest, AFailedWriteLeavesTheOldFileWhole) {
  testing::ScopedTempFolder folder;
  // The override returns the previous folder, which is put back at the end of the test.
  const std::string previous = SetX86DsmRecoveryDirectoryOverride(folder.utf8());
  ASSERT_TRUE(WriteX86DsmRecoveryFile("compat-2.3.0"));
  const std::filesystem::path file = std::filesystem::u8path(X86DsmRecoveryFilePath());
  // A folder takes the temporary file's place.
  std::filesystem::create_directory(file.u8string() + "." + std::to_string(GetCurrentProcessId()) +
                                    ".tmp");
  // The temporary name is the file path followed by the process id and ".tmp". A folder already at
  // that name makes the write fail before the old file is replaced.
  EXPECT_FALSE(WriteX86DsmRecoveryFile("private-2.5.1"));
  std::ifstream stored(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"dsm_profile":"compat-2.3.0"})");
  SetX86DsmRecoveryDirectoryOverride(previous);
}

}  // namespace
}  // namespace editor::module::twain
