// The logger is made once per process, so its failure path has a test
// program of its own.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "module/twain/twain_logging.h"
#include "module/twain/twain_work_dirs.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::ScopedTempFolder;

TEST(TwainLoggingFallbackTest, LoggerKeepsTheConsoleWhenTheLogFolderCannotBeMade) {
  ScopedTempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  const ScopedEnvironmentVariable work(L"VEXO_TWAIN_WORK_DIR", (temp.path() / "file").wstring());

  ::testing::internal::CaptureStderr();
  const std::shared_ptr<spdlog::logger> logger = GetTwainLogger();
  TWAIN_LOG_INFO("[twain] still logging");
  GetTwainLogger();
  const std::string errors = ::testing::internal::GetCapturedStderr();

  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->sinks().size(), 1u);
  const std::string expected =
      "Failed to create TWAIN log directory: " + temp.utf8() + "\\file\\logs\n";
  EXPECT_EQ(errors, expected);  // once, although the logger was fetched twice
}

}  // namespace
}  // namespace editor::module::twain
