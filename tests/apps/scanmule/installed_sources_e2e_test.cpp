// The installed data source files end to end: when the DSM offers no
// source, the helper lists the ".ds" files under the Windows folder's
// "twain_32" and "TWAIN_64". The test puts files of its own there.
//
// Those folders belong to the whole Wine prefix, which other tests share
// (a fresh prefix holds data source files of its own). The test therefore
// takes them over under a named mutex that every process of the prefix
// sees, moves the prefix's own folders aside, and moves them back when it
// ends; a run that died half-way is repaired by the next one.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/twain_text.h"
#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

using module::twain::Slugify;
using tools::test_host::BuiltFilePath;
using tools::test_host::HelperSession;

const std::string kOtherArch = kIs32Bit ? "x64" : "x86";

fs::path WindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? fs::path(std::wstring(folder, length)) : fs::path();
}

// Exclusive control of the Windows folder's "twain_32" and "twain_64" for
// the lifetime of the object.
class ControlledTwainFolders {
 public:
  ControlledTwainFolders()
      : mutex_(CreateMutexW(nullptr, FALSE, L"scanmule-tests-windows-twain-folders")) {
    // WAIT_ABANDONED: a holder died; the repair below undoes what it left.
    const DWORD wait = WaitForSingleObject(mutex_, INFINITE);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    for (const char* name : kNames) {
      const fs::path folder = WindowsFolder() / name;
      Restore(folder);
      if (fs::exists(folder)) fs::rename(folder, Backup(folder));
      fs::create_directories(folder);
      std::ofstream(folder / kMarker) << "controlled by a test";
    }
  }

  ~ControlledTwainFolders() {
    for (const char* name : kNames) Restore(WindowsFolder() / name);
    if (owned_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

  ControlledTwainFolders(const ControlledTwainFolders&) = delete;
  ControlledTwainFolders& operator=(const ControlledTwainFolders&) = delete;

  bool owned() const { return owned_; }

 private:
  static constexpr const char* kNames[] = {"twain_32", "twain_64"};
  static constexpr const char* kMarker = "scanmule-test-controlled.txt";

  static fs::path Backup(const fs::path& folder) {
    return folder.parent_path() / (folder.filename().u8string() + ".scanmule-test-backup");
  }

  // Puts the prefix's own folder back: removes a folder this test made and
  // renames the backup, when there is one, to its name again.
  static void Restore(const fs::path& folder) {
    const fs::path backup = Backup(folder);
    if (fs::exists(folder / kMarker) || fs::exists(backup)) fs::remove_all(folder);
    if (fs::exists(backup)) fs::rename(backup, folder);
  }

  HANDLE mutex_;
  bool owned_ = false;
};

void PlaceFile(const fs::path& source, const fs::path& target) {
  fs::create_directories(target.parent_path());
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
}

std::string PathText(const fs::path& path) { return path.u8string(); }

json InstalledRecord(const fs::path& file, const std::string& name, const std::string& arch,
                     const std::string& status) {
  return {{"source_id", "twain-installed:" + Slugify(PathText(file))},
          {"source_name", name},
          {"manufacturer", "Installed TWAIN DS"},
          {"product_family", arch + " source / " + kOwnArch + " runtime"},
          {"product_name", PathText(file)},
          {"protocol_major", 0},
          {"protocol_minor", 0},
          {"status", status},
          {"openable", false}};
}

TEST(InstalledSourcesEndToEnd, ListedWhenTheDsmOffersNoSource) {
  ControlledTwainFolders control;
  ASSERT_TRUE(control.owned());
  const fs::path fixtures = BuiltFilePath(VIRTUAL_TWAIN_DIR);
  const fs::path windows = WindowsFolder();
  // A driver of the other architecture, a file that is no program image,
  // a file that is no data source, and a driver of this architecture found
  // two folders down (under the upper-case name the helper asks for).
  const fs::path foreign = windows / "twain_32" / "vendor" / "driver.ds";
  const fs::path broken = windows / "twain_32" / "broken.DS";
  const fs::path own = windows / "TWAIN_64" / "maker" / "deeper" / "own.Ds";
  PlaceFile(fixtures / "wrong_machine" / "TWAINDSM.dll", foreign);
  std::ofstream(broken) << "not a program image";
  std::ofstream(windows / "twain_32" / "notes.dsx") << "not a data source";
  PlaceFile(fixtures / "good" / "TWAINDSM.dll", own);

  ProgramFolder folder;
  folder.SetScenario({{"sources", json::array()}});
  std::unique_ptr<HelperSession> session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json listing = Request(*session, "twain.list");
  EXPECT_EQ(listing["code"], 0) << listing.dump();
  EXPECT_EQ(listing["message"], "ok; " + kHelperDiagnostics);
  EXPECT_EQ(listing["data"]["generation"], 1);

  const json& sources = listing["data"]["sources"];
  ASSERT_EQ(sources.size(), 3u) << listing.dump();
  // The twain_32 files in the order of the folder walk, then TWAIN_64's.
  const json foreign_record = InstalledRecord(foreign, "vendor", kOtherArch, "incompatible_arch");
  const json broken_record =
      InstalledRecord(broken, "twain_32", "unknown", "installed_not_enumerated");
  EXPECT_THAT((std::vector<json>{sources[0], sources[1]}),
              ::testing::UnorderedElementsAre(foreign_record, broken_record));
  EXPECT_EQ(sources[2], InstalledRecord(own, "deeper", kOwnArch, "installed_not_enumerated"));

  const json opened = Request(*session, "twain.open", {{"source_id", foreign_record["source_id"]}});
  EXPECT_EQ(opened["code"], 1711);
  EXPECT_EQ(opened["data"]["opened"], false);

  // Once the DSM offers a source, the installed files are not listed.
  folder.SetScenario({{"sources", {ScenarioSource("Flatbed", 1)}}});
  const json with_source = Request(*session, "twain.list");
  ASSERT_EQ(with_source["data"]["sources"].size(), 1u);
  EXPECT_EQ(with_source["data"]["sources"][0]["source_id"], "twain:Flatbed:1");
  EXPECT_EQ(with_source["data"]["generation"], 2);
  EXPECT_EQ(session->CloseAndWait(), std::optional<DWORD>(0));
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
