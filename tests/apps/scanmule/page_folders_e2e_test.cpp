// Page files end to end: a scan never writes over a file it did not write.
// Every helper numbers its tasks from 1 and helpers share the work folder,
// so a task claims a folder of its own; in a folder the request names, a
// page takes the next number whose file is free.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../module/twain/bmp_test_reader.h"
#include "helper_e2e_support.h"
#include "test_host/real_x86_helper.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::ElementsAreArray;
using module::twain::testing::FirstPatternMismatch;
using module::twain::testing::ReadBmp;
using tools::test_host::HelperSession;

// Two sources whose pages differ, so that a page written over shows.
class PageFoldersEndToEnd : public ::testing::Test {
 protected:
  PageFoldersEndToEnd() {
    folder_.SetScenario(
        {{"sources", {PagedSource("Camera", 1, 64, 2), PagedSource("Flatbed", 2, 96, 2)}}});
  }

  std::unique_ptr<HelperSession> Start() {
    std::unique_ptr<HelperSession> helper = folder_.Start();
    EXPECT_NE(helper, nullptr);
    return helper;
  }

  // Opens the source and starts a scan of it; the accepted task's id.
  static std::string StartScan(HelperSession& helper, const std::string& source_id,
                               json params = json::object()) {
    const json opened = Request(helper, "twain.open", {{"source_id", source_id}});
    EXPECT_EQ(opened["code"], 0) << opened.dump();
    params["session_id"] = opened["data"].value("session_id", "");
    const json accepted = Request(helper, "twain.scan", params);
    EXPECT_EQ(accepted["code"], 0) << accepted.dump();
    return accepted["data"].value("task_id", "");
  }

  static json ScanToEnd(HelperSession& helper, const std::string& source_id,
                        json params = json::object()) {
    const json task = PollTaskToEnd(helper, StartScan(helper, source_id, std::move(params)));
    EXPECT_EQ(task["status"], "completed") << task.dump();
    return task;
  }

  // The scan in a helper of its own, which has ended when this returns.
  json ScanInANewHelper(const std::string& source_id, const json& params = json::object()) {
    const auto helper = Start();
    return helper != nullptr ? ScanToEnd(*helper, source_id, params) : json::object();
  }

  static std::vector<fs::path> Paths(const json& task) {
    std::vector<fs::path> paths;
    for (const json& path : task["output_paths"]) paths.push_back(fs::u8path(path.get<std::string>()));
    return paths;
  }

  // The task's two pages lie in `folder` under their own numbers.
  static void ExpectTwoPagesIn(const json& task, const fs::path& folder) {
    EXPECT_THAT(Paths(task), ElementsAreArray({folder / "twain-page-001.bmp",
                                               folder / "twain-page-002.bmp"}));
  }

  static std::vector<std::string> Contents(const json& task) {
    std::vector<std::string> contents;
    for (const fs::path& path : Paths(task)) contents.push_back(ReadFileText(path));
    return contents;
  }

  fs::path TaskFolder(const std::string& name) const {
    return folder_.WorkFolder() / "tasks" / "twain" / name / "pages";
  }

  ProgramFolder folder_{"scanmule_page_folders"};
};

// A helper started again, and two helpers at once, each number their first
// task twain-scan-1: each gets a folder of its own, and the pages of the
// others stay as they were.
TEST_F(PageFoldersEndToEnd, TasksOfOtherRunsAndOtherHelpersKeepTheirPages) {
  const json camera = ScanInANewHelper("twain:Camera:1");
  EXPECT_EQ(camera["task_id"], "twain-scan-1");
  EXPECT_EQ(camera["output_dir"], TaskFolder("twain-scan-1").u8string());
  ExpectTwoPagesIn(camera, TaskFolder("twain-scan-1"));
  const std::vector<std::string> camera_pages = Contents(camera);

  const json flatbed = ScanInANewHelper("twain:Flatbed:2");
  EXPECT_EQ(flatbed["task_id"], "twain-scan-1");
  EXPECT_EQ(flatbed["output_dir"], TaskFolder("twain-scan-1-2").u8string());
  ExpectTwoPagesIn(flatbed, TaskFolder("twain-scan-1-2"));
  const std::vector<std::string> flatbed_pages = Contents(flatbed);
  ASSERT_NE(flatbed_pages, camera_pages);
  EXPECT_EQ(Contents(camera), camera_pages) << "the earlier run's pages were written over";

  // Two helpers at once: both scans are accepted before either is polled.
  const auto one = Start();
  const auto other = Start();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string one_task = StartScan(*one, "twain:Camera:1");
  const std::string other_task = StartScan(*other, "twain:Flatbed:2");
  const json one_end = PollTaskToEnd(*one, one_task);
  const json other_end = PollTaskToEnd(*other, other_task);
  EXPECT_EQ(one_task, "twain-scan-1");
  EXPECT_EQ(other_task, "twain-scan-1");
  EXPECT_NE(one_end["output_dir"], other_end["output_dir"]);
  EXPECT_EQ(Contents(one_end), camera_pages);
  EXPECT_EQ(Contents(other_end), flatbed_pages);
  EXPECT_EQ(Contents(camera), camera_pages);
  EXPECT_EQ(Contents(flatbed), flatbed_pages);
}

// Files already in a folder the request names are left alone: each page
// takes the next number whose file is free, and the task lists exactly the
// files it wrote, each holding its page.
TEST_F(PageFoldersEndToEnd, PagesInANamedFolderSkipTheFilesAlreadyThere) {
  const fs::path out = folder_.path() / "out";
  struct Case {
    const char* what;
    json params;
    std::vector<std::string> present;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"pages of an earlier scan", {{"output_dir", (out / "a").u8string()}},
       {"twain-page-001.bmp", "twain-page-002.bmp"},
       {"twain-page-003.bmp", "twain-page-004.bmp"}},
      {"a gap is filled", {{"output_dir", (out / "b").u8string()}},
       {"twain-page-002.bmp"},
       {"twain-page-001.bmp", "twain-page-003.bmp"}},
      {"a named file that is taken", {{"output_path", (out / "c" / "scan.bmp").u8string()}},
       {"scan.bmp"},
       {"scan_page_002.bmp", "scan_page_003.bmp"}},
      {"the source writes the file",
       {{"output_dir", (out / "d").u8string()},
        {"transfer_mechanism", "file"},
        {"capabilities", {{{"cap", "ICAP_XFERMECH"}, {"value", "file"}},
                          {{"cap", "ICAP_IMAGEFILEFORMAT"}, {"value", "bmp"}}}}},
       {"twain-page-001.bmp"},
       {"twain-page-002.bmp", "twain-page-003.bmp"}},
  };
  const auto helper = Start();
  ASSERT_NE(helper, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = c.params.contains("output_dir")
                                ? fs::u8path(c.params["output_dir"].get<std::string>())
                                : fs::u8path(c.params["output_path"].get<std::string>()).parent_path();
    fs::create_directories(folder);
    for (const std::string& name : c.present) {
      std::ofstream(folder / name, std::ios::binary) << "kept: " << name;
    }

    const json task = ScanToEnd(*helper, "twain:Camera:1", c.params);
    std::vector<fs::path> expected;
    for (const std::string& name : c.written) expected.push_back(folder / name);
    EXPECT_THAT(Paths(task), ElementsAreArray(expected));
    EXPECT_EQ(task["page_count"], 2);
    for (const std::string& name : c.present) {
      EXPECT_EQ(ReadFileText(folder / name), "kept: " + name);
    }
    int page = 0;
    for (const fs::path& path : Paths(task)) {
      ++page;
      EXPECT_EQ(task["assets"][page - 1]["asset_id"], "asset-twain-page-00" + std::to_string(page));
      const auto image = ReadBmp(path);
      ASSERT_TRUE(image.has_value()) << path;
      EXPECT_EQ(FirstPatternMismatch(*image, page), "") << path;
    }
    EXPECT_EQ(Request(*helper, "twain.close", {{"session_id", task["session_id"]}})["code"], 0);
  }
}

// Pages of another output type go to the task's own folder whatever folder
// the request names, and the task says so.
TEST_F(PageFoldersEndToEnd, OtherOutputTypesGoToAFolderOfTheTasksOwn) {
  const fs::path earlier = TaskFolder("twain-scan-1") / "twain-page-001.bmp";
  fs::create_directories(earlier.parent_path());
  std::ofstream(earlier, std::ios::binary) << "an earlier run's page";
  const fs::path named = folder_.path() / "named";

  const auto helper = Start();
  ASSERT_NE(helper, nullptr);
  const json task = ScanToEnd(*helper, "twain:Camera:1",
                              {{"output_type", "pdf"}, {"output_dir", named.u8string()}});
  EXPECT_EQ(task["output_dir"], TaskFolder("twain-scan-1-2").u8string());
  ExpectTwoPagesIn(task, TaskFolder("twain-scan-1-2"));
  EXPECT_EQ(ReadFileText(earlier), "an earlier run's page");
  EXPECT_FALSE(fs::exists(named));
}

// A bridged scan's folder is chosen by the helper and named to the child
// (the real 32-bit helper here): a helper started again gets a new one.
TEST_F(PageFoldersEndToEnd, BridgedTasksOfAnEarlierRunKeepTheirPages) {
  tools::test_host::PlaceRealX86Helper(folder_.path());
  // With the source's UI the scan runs in the child on either side.
  const json ui = {{"show_ui", true}};
  const json camera = ScanInANewHelper("twain-bridge:x86:twain:Camera:1", ui);
  EXPECT_EQ(camera["task_id"], "twain-bridge-scan-1");
  ExpectTwoPagesIn(camera, TaskFolder("twain-bridge-scan-1"));
  const std::vector<std::string> camera_pages = Contents(camera);

  const json flatbed = ScanInANewHelper("twain-bridge:x86:twain:Flatbed:2", ui);
  EXPECT_EQ(flatbed["task_id"], "twain-bridge-scan-1");
  ExpectTwoPagesIn(flatbed, TaskFolder("twain-bridge-scan-1-2"));
  EXPECT_NE(Contents(flatbed), camera_pages);
  EXPECT_EQ(Contents(camera), camera_pages) << "the earlier run's pages were written over";
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
