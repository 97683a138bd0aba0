/*
 * Tests the path helpers: joining wide paths, finding the running program's folder, and naming the
 * detector log file after a time.
 */
#include "program_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform.h"

namespace codeseer {
namespace {

// A separator is added only when both sides are non-empty and the left side does not already end
// in a slash or backslash.
TEST(CodeseerJoinWidePath, AddsOneSeparatorOnlyWhereNeeded) {
  const std::wstring sep(1, platform::kPathSeparator);
  struct Case {
    std::wstring left, right, joined;
  } const cases[] = {
      {L"", L"log", L"log"},
      {L"dir", L"", L"dir"},
      {L"dir", L"log", L"dir" + sep + L"log"},
      {L"dir/", L"log", L"dir/log"},
      {L"dir\\", L"log", L"dir\\log"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinWidePath(c.left, c.right), c.joined);
}

// Reads Linux's /proc/self/exe. The assertion stops the comparison when that path would not fit
// within kExecutablePathCapacity.
TEST(CodeseerExecutableDirectoryOrDot, IsTheFolderOfTheRunningProgram) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_LT(self.native().size(), platform::kExecutablePathCapacity) << "build folder too deep for this test";
  EXPECT_EQ(ExecutableDirectoryOrDot(), self.parent_path().wstring());
}

TEST(CodeseerDetectorLogFileName, IsStampedToTheSecond) {
  const std::time_t now = std::time(nullptr);
  const std::wstring name = DetectorLogFileName(now);
  // The name must be codeseer_, eight digits, an underscore, six digits and .txt. Narrowing copies
  // each wide character into a char, which is enough to match this ASCII pattern.
  EXPECT_TRUE(std::regex_match(std::string(name.begin(), name.end()), std::regex(R"(codeseer_\d{8}_\d{6}\.txt)")));
  // Runs in the same second share the file.
  EXPECT_EQ(DetectorLogFileName(now), name);
}

}  // namespace
}  // namespace codeseer
