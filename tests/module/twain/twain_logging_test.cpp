/*
 * Checks the module's shared logger and its trace writer against real files on disk. A global
 * environment points the work-folder variable at a fresh temporary folder with a non-ASCII name,
 * so every log path the tests build lies below it. The logger test reads back the last CRLF-ended
 * line of the per-process log in the work folder's logs folder. The trace tests set or unset the
 * dump-folder variable to choose between that logs folder and a dump folder of their own. The
 * environment must detach the logger's sinks before its folders are removed.
 */
#include "module/twain/twain_logging.h"

#include <windows.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/twain_text.h"
#include "module/twain/twain_work_dirs.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;
using testing::ScopedTempFolder;

// Reads in binary mode so CRLF pairs reach SplitCrLfLines untouched; a file that cannot be opened
// yields an empty string, which the callers catch with their emptiness or size checks.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Cuts text at each CRLF and drops the separators; the text must end with a CRLF, so a partial
// last line fails the expectation instead of becoming a line. Example: "a\r\nb\r\n" gives {"a",
// "b"} and leaves start at 6, the text's size.
std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // end is assigned inside the condition, and start jumps past both separator bytes on each turn.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

// Decimal id of this process, used to build the per-process file names the tests expect.
std::string Pid() {
  return std::to_string(GetCurrentProcessId());
}

// Every test of this program runs with its work folder in a fresh
// temporary folder; it is resolved once, before the first test.
class WorkFolderEnvironment : public ::testing::Environment {
 public:
  // Asserts that the resolved directory is the UTF-8 form of the wide name set here, so the
  // wide-to-UTF-8 path is proven before any test builds paths from it.
  void SetUp() override {
    temp_ = std::make_unique<ScopedTempFolder>();
    work_ = std::make_unique<ScopedEnvironmentVariable>(
        L"VEXO_TWAIN_WORK_DIR", (temp_->path() / L"w\u00F6rk").wstring());
    ASSERT_EQ(GetTwainWorkDirectory(), temp_->utf8() + "\\w\xC3\xB6rk");
  }
  void TearDown() override {
    // Closes the log file so that the folder can go.
    GetTwainLogger()->sinks().clear();
    spdlog::drop_all();
    // Released in the reverse order of SetUp.
    work_.reset();
    temp_.reset();
  }
  // u8path reads the string as UTF-8, so the non-ASCII letter maps to the right wide character on
  // Windows.
  static std::filesystem::path WorkFolder() {
    return std::filesystem::u8path(GetTwainWorkDirectory());
  }

 private:
  std::unique_ptr<ScopedTempFolder> temp_;
  std::unique_ptr<ScopedEnvironmentVariable> work_;
};

// A namespace-scope initializer registers the environment before the tests run, and gtest takes
// ownership of the object.
[[maybe_unused]] ::testing::Environment* const kWorkFolderEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorkFolderEnvironment);

// The logger must be one shared object with two sinks, and one info call must add a line matching
// the whole pattern: timestamp, level, a bracketed number, logger name, then the message.
TEST(TwainLoggingTest, LoggerWritesToConsoleAndToTheRotatingFile) {
  const std::shared_ptr<spdlog::logger> logger = GetTwainLogger();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger, GetTwainLogger());
  EXPECT_EQ(logger->name(), "module.twain");
  EXPECT_EQ(logger->sinks().size(), 2u);

  // The file is read right after this call, with no wait or explicit flush, so the line must
  // already be on disk.
  TWAIN_LOG_INFO("[twain] logging test value={}", 42);
  const std::filesystem::path log =
      WorkFolderEnvironment::WorkFolder() / "logs" / ("module_twain_" + Pid() + ".log");
  const std::vector<std::string> lines = SplitCrLfLines(ReadFile(log));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[\d+\] )"
                               R"(\[module\.twain\] \[twain\] logging test value=42)")))
      << lines.back();
}

// With no dump folder set, the trace falls back to a scanmule_state file in the work folder's logs
// folder. Each line starts with a number, then the calling thread's id.
TEST(TwainLoggingTest, TraceGoesToTheWorkFolderLogsWithoutADumpFolder) {
  // std::nullopt unsets the variable for this test's scope, whatever value the machine has.
  const ScopedEnvironmentVariable no_dump(L"VEXO_SCANMULE_DUMP_DIR", std::nullopt);
  WriteTwainTrace("worker.host_loop this=1234");
  const std::filesystem::path trace =
      WorkFolderEnvironment::WorkFolder() / "logs" / ("scanmule_state_" + Pid() + ".log");
  const std::vector<std::string> lines = SplitCrLfLines(ReadFile(trace));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines.back(), std::regex("\\d+ tid=" + std::to_string(GetCurrentThreadId()) +
                               " worker\\.host_loop this=1234")))
      << lines.back();
}

// The dump folder holds forward slashes and two levels that do not exist yet; both must be
// created, and the trace file there must hold exactly the two lines written.
TEST(TwainLoggingTest, TraceGoesToTheDumpFolderWithABackslashAfterIt) {
  ScopedTempFolder temp;
  // Forward slashes only, and a folder that does not exist yet.
  std::string folder = temp.utf8() + "/dump \xC3\xA9/sub";
  // Turns the temp folder's own backslashes into slashes, so the whole value uses forward slashes.
  for (char& c : folder) {
    if (c == '\\') {
      c = '/';
    }
  }
  const ScopedEnvironmentVariable dump(L"VEXO_SCANMULE_DUMP_DIR", Utf8ToWide(folder));
  WriteTwainTrace("event one");
  WriteTwainTrace("event two");
  const std::filesystem::path trace =
      temp.path() / L"dump \u00E9" / L"sub" / ("scanmule_trace_" + Pid() + ".log");
  const std::vector<std::string> lines = SplitCrLfLines(ReadFile(trace));
  // The temp folder is new, so no earlier trace can be in this file and exactly two lines are
  // expected.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" event one"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" event two"));
}

// Eight threads each write 150 long lines to one file. Every line must parse whole, each
// thread:line pair must appear once, and each thread number must carry a single thread id.
TEST(TwainLoggingTest, TraceLinesOfConcurrentThreadsStayWhole) {
  ScopedTempFolder temp;
  const ScopedEnvironmentVariable dump(L"VEXO_SCANMULE_DUMP_DIR", temp.path().wstring());
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 150;
  // The 300-byte payload makes each write long, so a torn or interleaved line would fail the regex
  // match.
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&payload, t] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        WriteTwainTrace("stress thread=" + std::to_string(t) + " line=" + std::to_string(i) +
                        " " + payload);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::vector<std::string> lines =
      SplitCrLfLines(ReadFile(temp.path() / ("scanmule_trace_" + Pid() + ".log")));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  // Group 1 is the tid, group 2 the one-digit thread number (0 to 7), and group 3 the line number;
  // the full payload must follow.
  const std::regex form("\\d+ tid=(\\d+) stress thread=(\\d) line=(\\d+) " + payload);
  std::set<std::string> seen;
  std::set<std::pair<std::string, std::string>> thread_ids;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line.substr(0, 80);
    // Keys such as "3:149"; a duplicated line would leave the set smaller than 8 * 150 = 1200.
    seen.insert(match[2].str() + ":" + match[3].str());
    // With all eight thread numbers present, exactly 8 pairs means no thread printed two different
    // ids.
    thread_ids.insert({match[2].str(), match[1].str()});
  }
  EXPECT_EQ(seen.size(), lines.size());
  EXPECT_EQ(thread_ids.size(), static_cast<std::size_t>(kThreads));  // one id per thread
}

// The dump path runs through an existing file, so its folder cannot be made; the write must return
// without creating anything below it.
TEST(TwainLoggingTest, TraceIsDroppedWhenItsFolderCannotBeMade) {
  ScopedTempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  const ScopedEnvironmentVariable dump(L"VEXO_SCANMULE_DUMP_DIR",
                                       (temp.path() / "file" / "below").wstring());
  WriteTwainTrace("dropped");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "file" / "below"));
}

}  // namespace
}  // namespace editor::module::twain
