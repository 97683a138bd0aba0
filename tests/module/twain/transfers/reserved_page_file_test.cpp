// The file that reserves a page's name: removed when the page does not
// come, only while empty unless the task discards it whatever it holds.
#include "module/twain/transfers/twain_reserved_page_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace editor::module::twain
