// The file that reserves a page's name: removed when the page does not
// come, only while empty unless the task discards it whatever it holds.
#include "module/twain/transfers/twain_reserved_page_file.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/twain/transfers/twain_page_file_writer.h"
#include "module/twain/transfers/twain_page_name_record.h"

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

namespace fs = std::filesystem;
using testing::ScopedTempFolder;

TEST(ReservedPageFileTest, RemoveTakesTheEmptyFileAndLeavesAnotherWritersPage) {
  ScopedTempFolder folder;
  const fs::path empty = folder.path() / "twain-page-001.bmp";
  std::ofstream(empty).close();
  ReservedPageFile(empty.u8string()).Remove();
  EXPECT_FALSE(fs::exists(empty));

  // The page writer gave the name up, and another writer's page now has it.
  const fs::path taken = folder.path() / "twain-page-002.bmp";
  std::ofstream(taken, std::ios::binary) << "another writer's page";
  ReservedPageFile(taken.u8string()).Remove();
  EXPECT_TRUE(fs::exists(taken));
}

TEST(ReservedPageFileTest, DiscardTakesTheFileWhateverItHoldsAndSaysSo) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::string said;
  };
  ScopedTempFolder folder;
  const auto path = [&folder](const char* name) { return (folder.path() / name).u8string(); };
  const Case cases[] = {
      {"written.bmp", "BM half a page",
       "the unfinished page file was removed: path=" + path("written.bmp") + ", size=14"},
      {"empty.bmp", "", ""},
      {"gone.bmp", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content != nullptr) std::ofstream(fs::u8path(path(c.name)), std::ios::binary) << c.content;
    ReservedPageFile reserved(path(c.name));
    EXPECT_EQ(reserved.Discard(), c.said);
    EXPECT_FALSE(fs::exists(fs::u8path(path(c.name))));
    // Discarded once: the reservation ends with it.
    std::ofstream(fs::u8path(path(c.name)), std::ios::binary) << "next";
    EXPECT_EQ(reserved.Discard(), "");
    EXPECT_TRUE(fs::exists(fs::u8path(path(c.name))));
  }
}

// A page whose name is in the task's page-name record: its line says
// finished once the page is handed over, and its name is freed before the
// file goes, whichever way it goes (the page writer gave up, the
// reservation was removed or discarded).
TEST(ReservedPageFileTest, ARecordedPageIsMarkedFinishedOrFreedBeforeItsFileGoes) {
  enum class End { kReleased, kRemoved, kDiscarded, kWriterGaveUp };
  struct Case {
    const char* name;
    End end;
  };
  const Case cases[] = {{"released", End::kReleased},
                        {"removed", End::kRemoved},
                        {"discarded", End::kDiscarded},
                        {"writer gave up", End::kWriterGaveUp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempFolder folder;
    fs::create_directories(folder.path() / "task");
    const std::string record = CreatePageNameRecord((folder.path() / "task" / "pages").u8string());
    const std::string page = (folder.path() / "twain-page-001.bmp").u8string();
    std::ofstream(fs::u8path(page)).close();
    std::string error;
    ASSERT_TRUE(AppendPageName(record, page, &error)) << error;
    {
      ReservedPageFile reserved(page);
      switch (c.end) {
        case End::kReleased:
          reserved.Release();
          break;
        case End::kRemoved:
          reserved.Remove();
          break;
        case End::kDiscarded:
          reserved.Discard();
          break;
        case End::kWriterGaveUp: {
          PageFileWriter writer;
          ASSERT_TRUE(writer.Open(page));
          writer.Discard();
          break;
        }
      }
      // Told while the reservation still stands.
      const std::vector<RecordedPage> pages = ReadPageNames(record);
      if (c.end == End::kReleased) {
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].finished);
        EXPECT_TRUE(fs::exists(fs::u8path(page)));
      } else {
        EXPECT_TRUE(pages.empty());
        EXPECT_FALSE(fs::exists(fs::u8path(page)));
      }
    }
  }
}

}  // namespace
}  // namespace editor::module::twain
