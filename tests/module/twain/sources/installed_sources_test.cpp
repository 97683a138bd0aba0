/*
 * Checks the two helpers that describe TWAIN data sources found on disk rather than through the
 * source manager. CollectDataSourceFiles walks a folder tree for .ds files, and
 * InstalledSourceInfo turns one such path and its machine value into a source record. The tests
 * build a real tree in a temporary folder, sort what is collected, and compare each record's name,
 * architecture label, status and id.
 */
#include "module/twain/sources/twain_installed_sources.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_folder/temp_folder.h"

namespace editor::module::twain {
namespace {

#if defined(_WIN64)
// The machine value of this build's own architecture and that of the other one, each paired with
// its label, so the same cases hold in both 32- and 64-bit builds.
constexpr const char* kRuntime = "x64";
constexpr std::uint16_t kOwnMachine = 0x8664;
constexpr std::uint16_t kOtherMachine = 0x014C;
constexpr const char* kOtherArch = "x86";
#else
constexpr const char* kRuntime = "x86";
constexpr std::uint16_t kOwnMachine = 0x014C;
constexpr std::uint16_t kOtherMachine = 0x8664;
constexpr const char* kOtherArch = "x64";
#endif

// A folder of its own under the temp folder, removed with everything in it.
class TempTree {
 public:
  const std::wstring& root() const { return root_; }

  void Folder(const std::wstring& relative) const {
    CreateDirectoryW((root_ + L"\\" + relative).c_str(), nullptr);
  }
  void File(const std::wstring& relative) const {
    HANDLE file = CreateFileW((root_ + L"\\" + relative).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
  }

 private:
  // Declared before root_ so the folder exists when root_ reads its path, since members are
  // initialised in declaration order.
  const editor::tools::TempFolder folder_{"installed_ds"};
  const std::wstring root_ = folder_.path().wstring();
};

TEST(InstalledSourcesTest, CollectsDataSourceFilesOfAnyCaseDepthFirst) {
  TempTree tree;
  tree.Folder(L"vendor");
  tree.Folder(L"vendor\\deeper");
  // A folder whose name ends in .ds is walked into but not listed itself. A file named just .ds is
  // listed, while ds and notes.dsx are not, and the match ignores case (top.DS, scan.Ds).
  tree.Folder(L"folder.ds");
  tree.File(L"top.DS");
  tree.File(L".ds");
  tree.File(L"ds");
  tree.File(L"notes.dsx");
  tree.File(L"readme.txt");
  tree.File(L"vendor\\scan.Ds");
  tree.File(L"vendor\\deeper\\cam.ds");
  tree.File(L"folder.ds\\inner.ds");

  std::vector<std::wstring> paths;
  CollectDataSourceFiles(tree.root(), &paths);
  // Both sides are sorted because only the set of paths is checked, not the order of the walk.
  std::sort(paths.begin(), paths.end());
  const std::wstring& r = tree.root();
  std::vector<std::wstring> expected = {r + L"\\.ds", r + L"\\folder.ds\\inner.ds", r + L"\\top.DS",
                                        r + L"\\vendor\\deeper\\cam.ds", r + L"\\vendor\\scan.Ds"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);

  // A trailing separator adds none of its own; a missing folder adds nothing.
  std::vector<std::wstring> again;
  CollectDataSourceFiles(r + L"\\vendor\\", &again);
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again,
            (std::vector<std::wstring>{r + L"\\vendor\\deeper\\cam.ds", r + L"\\vendor\\scan.Ds"}));
  std::vector<std::wstring> none;
  CollectDataSourceFiles(r + L"\\missing", &none);
  CollectDataSourceFiles(L"", &none);
  EXPECT_TRUE(none.empty());
}

TEST(InstalledSourcesTest, RecordNamesTheFileItsArchitectureAndStatus) {
  struct Case {
    std::string path;
    std::uint16_t machine;
    std::string name;
    std::string family;
    std::string status;
  };
  // Every family ends with the runtime label: the file's architecture, then " source / ", this
  // build's label and " runtime".
  const std::string runtime = std::string(" source / ") + kRuntime + " runtime";
  // The name is the folder holding the file (vendor, twain_32), or the file's stem when the path
  // has no folder (src). Machine 0 is labelled unknown yet keeps installed_not_enumerated, while a
  // known other architecture gives incompatible_arch.
  const std::vector<Case> cases = {
      {"C:\\windows\\twain_32\\vendor\\src.ds", kOtherMachine, "vendor", kOtherArch + runtime,
       "incompatible_arch"},
      {"C:\\windows\\twain_32\\vendor\\src.ds", kOwnMachine, "vendor", kRuntime + runtime,
       "installed_not_enumerated"},
      {"C:\\windows\\twain_32\\broken.ds", 0, "twain_32", "unknown" + runtime,
       "installed_not_enumerated"},
      {"src.ds", 0xAA64, "src", "arm64" + runtime, "incompatible_arch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const TwainSourceInfo source = InstalledSourceInfo(c.path, c.machine);
    EXPECT_EQ(source.source_name, c.name);
    EXPECT_EQ(source.product_family, c.family);
    EXPECT_EQ(source.status, c.status);
    EXPECT_EQ(source.product_name, c.path);
    EXPECT_EQ(source.manufacturer, "Installed TWAIN DS");
    EXPECT_EQ(source.protocol_major, 0);
    EXPECT_FALSE(source.openable);
  }
  EXPECT_EQ(InstalledSourceInfo("C:\\windows\\twain_32\\vendor\\src.ds", 0).source_id,
            "twain-installed:C-windows-twain-32-vendor-src-ds");
}

}  // namespace
}  // namespace editor::module::twain
