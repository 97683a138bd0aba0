// The record of a bridged scan's page file names: made in the task's own
// folder, appended to by the child, read back by the helper that owns the
// task, and released with the folder it was made in.
#include "module/twain/transfers/twain_page_name_record.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ScopedTempFolder;

std::vector<std::string> Paths(const std::vector<RecordedPage>& pages) {
  std::vector<std::string> paths;
  for (const RecordedPage& page : pages) paths.push_back(page.path);
  return paths;
}

TEST(PageNameRecordTest, NamesAreReadBackInOrderAndACutLastLineIsLeftOut) {
  ScopedTempFolder folder;
  const fs::path pages = folder.path() / "twain-bridge-scan-1" / "pages";
  fs::create_directories(pages.parent_path());
  const std::string record = CreatePageNameRecord(pages.u8string());
  ASSERT_EQ(fs::u8path(record), pages.parent_path() / "page-names.txt");
  // Made only where nothing stands yet.
  EXPECT_EQ(CreatePageNameRecord(pages.u8string()), "");

  const std::vector<std::string> names = {"C:\\out\\twain-page-004.bmp",
                                          "C:\\out\\tw\xC3\xA4in-page-005.bmp"};
  std::string error;
  for (const std::string& name : names) ASSERT_TRUE(AppendPageName(record, name, &error)) << error;
  EXPECT_EQ(Paths(ReadPageNames(record)), names);

  // A child that died while writing a line leaves it without its line feed.
  std::ofstream(fs::u8path(record), std::ios::binary | std::ios::app) << "+C:\\out\\twain-pa";
  EXPECT_EQ(Paths(ReadPageNames(record)), names);

  EXPECT_TRUE(ClearPageNameRecord(record));
  EXPECT_TRUE(ReadPageNames(record).empty());
  EXPECT_TRUE(ReadPageNames((folder.path() / "missing.txt").u8string()).empty());
  EXPECT_TRUE(ReadPageNames("").empty());
}

// The writer marks each page it recorded once: finished (the page is the
// task's) or freed (its file goes, and the name may become another's, so it
// is no longer read back). A mark overwrites one character, so it needs no
// room on a full disk; a path the process did not record is not marked.
TEST(PageNameRecordTest, MarksTellFinishedPagesAndLeaveFreedNamesOut) {
  ScopedTempFolder folder;
  const fs::path task = folder.path() / "twain-bridge-scan-1";
  fs::create_directories(task);
  const std::string record = CreatePageNameRecord((task / "pages").u8string());
  const std::string first = "C:\\out\\twain-page-001.bmp";
  const std::string freed = "C:\\out\\twain-page-002.bmp";
  const std::string claimed = "C:\\out\\twain-page-003.bmp";
  std::string error;
  for (const std::string& name : {first, freed, claimed}) {
    ASSERT_TRUE(AppendPageName(record, name, &error)) << error;
  }
  const auto size = fs::file_size(fs::u8path(record));

  MarkPageNameFinished(first);
  MarkPageNameFreed(freed);
  MarkPageNameFinished("C:\\out\\twain-page-009.bmp");
  // Each line is marked once: a later mark of the same page changes nothing.
  MarkPageNameFreed(first);

  const std::vector<RecordedPage> pages = ReadPageNames(record);
  EXPECT_EQ(Paths(pages), (std::vector<std::string>{first, claimed}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].finished);
  EXPECT_FALSE(pages[1].finished);
  EXPECT_EQ(fs::file_size(fs::u8path(record)), size);
}

TEST(PageNameRecordTest, TheChildNeverMakesARecordItAppendsTo) {
  ScopedTempFolder folder;
  const fs::path record = folder.path() / "page-names.txt";
  std::string error;
  EXPECT_FALSE(AppendPageName(record.u8string(), "C:\\out\\twain-page-001.bmp", &error));
  EXPECT_THAT(error, HasSubstr("record TWAIN page name failed: path=" + record.u8string()));
  EXPECT_FALSE(fs::exists(record));
}

TEST(PageNameRecordTest, ReleasingTheRecordRemovesItsTaskFolderOnlyWhenEmpty) {
  ScopedTempFolder folder;
  const fs::path empty_task = folder.path() / "twain-bridge-scan-1";
  const fs::path paged_task = folder.path() / "twain-bridge-scan-2";
  fs::create_directories(empty_task);
  fs::create_directories(paged_task / "pages");
  std::ofstream(paged_task / "pages" / "twain-page-001.bmp") << "page";

  ReleasePageNameRecord(CreatePageNameRecord((empty_task / "pages").u8string()));
  EXPECT_FALSE(fs::exists(empty_task));
  ReleasePageNameRecord(CreatePageNameRecord((paged_task / "pages").u8string()));
  EXPECT_FALSE(fs::exists(paged_task / "page-names.txt"));
  EXPECT_TRUE(fs::exists(paged_task / "pages" / "twain-page-001.bmp"));
}

}  // namespace
}  // namespace editor::module::twain
