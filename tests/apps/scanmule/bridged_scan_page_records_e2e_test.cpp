// The record of the page files a bridged scan's child makes, through the
// helper program: it is always the helper's own, never a file a host's
// request names, and a child that dies mid-page leaves no file under the
// task's page names that the task does not list.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_e2e_support.h"
#include "module/twain/transfers/twain_page_completeness.h"
#include "test_host/process_end.h"
#include "test_host/program_folder.h"
#include "test_host/real_x86_helper.h"
#include "test_host/unique_token.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::StartsWith;

std::vector<std::string> Listed(const json& task) {
  std::vector<std::string> paths;
  for (const json& path : task.value("output_paths", json::array())) {
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

// Waits until the journal has a fault line of the scenario's (a hang begun).
bool WaitForFault(const ProgramFolder& folder) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFileText(folder.JournalPath()).find("\"kind\":\"fault\"") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A host's scan request names a file as "page_names_file": the host's notes,
// a file that is not there, the helper's own profile store. Even with the
// host's environment claiming this helper is a bridge's child, a direct scan
// writes its page and nothing else: the notes stay as they were, the missing
// file is not made, and the profiles can still be read.
TEST(BridgedScanPageRecordsEndToEnd, AHostsPageNamesFileIsNeverWrittenInADirectScan) {
  ProgramFolder folder("scanmule_host_record");
  folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 1)}}});
  auto session = folder.Start({{"VEXO_SCANMULE_BRIDGE_CHILD", "1"}});
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(Request(*session, "twain.profile_save", {{"profile_id", "kept"}})["code"], 0);
  const fs::path notes = folder.path() / "notes.txt";
  std::ofstream(notes, std::ios::binary) << "+host notes\n";
  const fs::path missing = folder.path() / "none.txt";
  const fs::path profiles = folder.WorkFolder() / "twain" / "profiles.json";
  const std::string profiles_before = ReadFileText(profiles);
  ASSERT_FALSE(profiles_before.empty());

  const json opened = Request(*session, "twain.open", {{"source_id", "twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  for (const fs::path& named : {notes, missing, profiles}) {
    SCOPED_TRACE(named.u8string());
    const fs::path out = folder.path() / ("out_" + named.stem().u8string());
    const json accepted = Request(*session, "twain.scan",
                                  {{"session_id", opened["data"]["session_id"]},
                                   {"output_dir", out.u8string()},
                                   {"page_names_file", named.u8string()}});
    ASSERT_EQ(accepted["code"], 0) << accepted.dump();
    const json task = PollTaskToEnd(*session, accepted["data"]["task_id"]);
    EXPECT_EQ(task["status"], "completed") << task.dump();
    EXPECT_EQ(Listed(task), tools::test_host::FilesIn(out));
    EXPECT_EQ(task["page_count"], 1);
  }
  EXPECT_EQ(ReadFileText(notes), "+host notes\n");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(ReadFileText(profiles), profiles_before);
  const json listed = Request(*session, "twain.profile_list");
  EXPECT_EQ(listed["code"], 0) << listed.dump();
  EXPECT_EQ(listed["data"]["profiles"].size(), 1u) << listed.dump();
}

// A helper started as a bridge's child ("--bridge-child") records each page
// of a scan in the record its parent names: once it has made the page file
// and before it writes it, marked finished once the page is whole. A record
// that is not there is never made: the scan fails without writing the page
// and leaves no page file.
TEST(BridgedScanPageRecordsEndToEnd, ABridgeChildRecordsItsPagesInTheRecordItIsGiven) {
  ProgramFolder folder("scanmule_child_record");
  folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 2)}}});
  auto session = folder.Start({}, {"--bridge-child"});
  ASSERT_NE(session, nullptr);
  const json opened = Request(*session, "twain.open", {{"source_id", "twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const auto scan = [&](const fs::path& out, const fs::path& record) {
    const json accepted = Request(*session, "twain.scan",
                                  {{"session_id", opened["data"]["session_id"]},
                                   {"output_dir", out.u8string()},
                                   {"page_names_file", record.u8string()}});
    EXPECT_EQ(accepted["code"], 0) << accepted.dump();
    return PollTaskToEnd(*session, accepted["data"].value("task_id", ""));
  };

  const fs::path record = folder.path() / "page-names.txt";
  std::ofstream(record).close();
  const json recorded = scan(folder.path() / "recorded", record);
  EXPECT_EQ(recorded["status"], "completed") << recorded.dump();
  const std::vector<std::string> pages = Listed(recorded);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(ReadFileText(record), "=" + pages[0] + "\n=" + pages[1] + "\n");

  const fs::path missing = folder.path() / "none.txt";
  const json unrecorded = scan(folder.path() / "unrecorded", missing);
  EXPECT_EQ(unrecorded["status"], "failed") << unrecorded.dump();
  EXPECT_THAT(unrecorded.value("message", ""),
              StartsWith("record TWAIN page name failed: path=" + missing.u8string()));
  EXPECT_TRUE(tools::test_host::FilesIn(folder.path() / "unrecorded").empty());
  EXPECT_FALSE(fs::exists(missing));
}

// Bridged scans in the real 32-bit child whose requests name the host's
// notes as "page_names_file": of images, of another output type, and one
// whose child is killed after it reported its first page. The helper gives
// the child a record of its own, or none: the notes and their folder stay as
// they were, a killed child's task lists each page it reported once and
// nothing the notes name, and no record of the helper's is left behind.
TEST(BridgedScanPageRecordsEndToEnd, ABridgedScanRecordsOnlyInTheHelpersOwnRecord) {
  struct Case {
    const char* name;
    const char* output_type;
    bool kill_after_first_page;
  };
  const Case cases[] = {{"images", "images", false},
                        {"pdf", "pdf", false},
                        {"pdf, child killed after its first page", "pdf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder("scanmule_bridged_host_record");
    tools::test_host::PlaceRealX86Helper(folder.path());
    const std::string release = "Local\\scanmule_host_record_" + tools::test_host::UniqueToken();
    json scenario = {{"sources", {PagedSource("Camera", 1, 64, 3)}}};
    if (c.kill_after_first_page) {
      scenario["faults"] = {{{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 2}, {"hang_event", release}}};
    }
    folder.SetScenario(scenario);
    // Notes that name a whole BMP of another program's, as a record would.
    const fs::path host = folder.path() / "hostdocs";
    fs::create_directories(host);
    const fs::path other = host / "other.bmp";
    std::ofstream(other, std::ios::binary) << std::string("BM\x40\0\0\0", 6) << std::string(58, 'o');
    const fs::path notes = host / "notes.txt";
    const std::string notes_text = "=" + other.u8string() + "\n";
    std::ofstream(notes, std::ios::binary) << notes_text;

    auto session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json opened =
        Request(*session, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    const fs::path out = folder.path() / "out";
    const json accepted = Request(*session, "twain.scan",
                                  {{"session_id", opened["data"]["session_id"]},
                                   {"show_ui", true},
                                   {"output_type", c.output_type},
                                   {"output_dir", out.u8string()},
                                   {"page_names_file", notes.u8string()}});
    ASSERT_EQ(accepted["code"], 0) << accepted.dump();
    const std::string task_id = accepted["data"]["task_id"];
    if (c.kill_after_first_page) {
      PollTaskUntil(*session, task_id, [](const json& task) { return task.value("page_count", 0) >= 1; });
      ASSERT_TRUE(tools::test_host::EndProcessNow(ChildPid(folder, session->process().id())));
    }

    const json task = PollTaskToEnd(*session, task_id);
    EXPECT_EQ(task["status"], c.kill_after_first_page ? "failed" : "completed") << task.dump();
    const std::vector<std::string> listed = Listed(task);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size()) << task.dump();
    EXPECT_EQ(task["page_count"], listed.size());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), other.u8string()), 0);
    EXPECT_EQ(ReadFileText(notes), notes_text);
    EXPECT_TRUE(fs::is_regular_file(other));
    // The helper's own record is gone with its task, and so is the task
    // folder that held nothing else.
    EXPECT_FALSE(fs::exists(folder.WorkFolder() / "tasks" / "twain" / "twain-bridge-scan-1"));
  }
}

// A whole-file check of the pages the test sees: each listed file is whole.
void ExpectWhole(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    EXPECT_TRUE(module::twain::IsPageFileWhole(path)) << path;
  }
}

// The real 32-bit child is killed in the middle of a page: while the source
// writes a file-transfer page (the empty page file, or one it has written in
// part), or while the child itself writes a native page of 17 MB. The task
// fails and its folder (a named one, or the task's own) holds exactly the
// pages the task lists, each whole: the unfinished page file is gone, and
// with it the helper's record.
TEST(BridgedScanPageRecordsEndToEnd, AChildKilledMidPageLeavesNothingUnlistedInItsFolder) {
  enum class Page { kFileEmpty, kFileWrittenInPart, kNativeLarge };
  struct Case {
    const char* name;
    Page page;
    bool named_folder;
  };
  const Case cases[] = {{"file transfer, empty page file", Page::kFileEmpty, true},
                        {"file transfer, page written in part", Page::kFileWrittenInPart, false},
                        {"native page of 17 MB", Page::kNativeLarge, true},
                        {"native page of 17 MB, the task's own folder", Page::kNativeLarge, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder("scanmule_bridged_mid_page");
    tools::test_host::PlaceRealX86Helper(folder.path());
    const std::string release = "Local\\scanmule_mid_page_" + tools::test_host::UniqueToken();
    const bool native = c.page == Page::kNativeLarge;
    json source = native ? PagedSource("Camera", 1, 2400, 1, 2400) : PagedSource("Camera", 1, 64, 3);
    json scenario = {{"sources", {source}}};
    if (!native) {
      // A scan with the source's own UI transfers as the source is set:
      // this one by file, as BMP.
      scenario["sources"][0]["capabilities"] = {
          {{"cap", "ICAP_XFERMECH"}, {"container", "enumeration"},
           {"values", {"TWSX_NATIVE", "TWSX_FILE"}}, {"current", "TWSX_FILE"}},
          {{"cap", "ICAP_IMAGEFILEFORMAT"}, {"container", "enumeration"},
           {"values", {"TWFF_BMP"}}, {"current", "TWFF_BMP"}}};
      scenario["faults"] = {{{"dat", "DAT_IMAGEFILEXFER"}, {"occurrence", 2}, {"hang_event", release}}};
    }
    folder.SetScenario(scenario);
    auto session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json opened =
        Request(*session, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    const fs::path pages = c.named_folder ? folder.path() / "out"
                                          : folder.WorkFolder() / "tasks" / "twain" /
                                                "twain-bridge-scan-1" / "pages";
    // With the source's UI the scan runs in the child in either tree.
    json scan = {{"session_id", opened["data"]["session_id"]}, {"show_ui", true}};
    if (c.named_folder) scan["output_dir"] = pages.u8string();
    if (!native) scan["transfer_mechanism"] = "file";
    const json accepted = Request(*session, "twain.scan", scan);
    ASSERT_EQ(accepted["code"], 0) << accepted.dump();
    const std::string task_id = accepted["data"]["task_id"];

    if (native) {
      // Killed as soon as the child writes its page: the file is then cut
      // or, when the write was quicker than this look, whole; either way the
      // folder must match the listing.
      const auto writing = [&pages] {
        const std::vector<std::string> files = tools::test_host::FilesIn(pages);
        return !files.empty() && fs::file_size(fs::u8path(files[0])) > 0;
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!writing() && std::chrono::steady_clock::now() < deadline) {
      }
      ASSERT_TRUE(writing()) << "the page was never written";
    } else {
      ASSERT_TRUE(WaitForFault(folder)) << "the second page's transfer never began";
      const fs::path second = pages / "twain-page-002.bmp";
      ASSERT_TRUE(fs::exists(second));
      if (c.page == Page::kFileWrittenInPart) {
        std::ofstream(second, std::ios::binary) << std::string("BM\x00\x00\x01\x00", 6)
                                                << std::string(4000, 'p');
      }
    }
    ASSERT_TRUE(tools::test_host::EndProcessNow(ChildPid(folder, session->process().id())));

    const json task = PollTaskToEnd(*session, task_id);
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_THAT(task.value("message", ""), StartsWith("TWAIN scan did not finish: its helper is gone; "));
    EXPECT_EQ(Listed(task), tools::test_host::FilesIn(pages)) << task.dump();
    ExpectWhole(Listed(task));
    if (!native) EXPECT_EQ(task["page_count"], 1);
    EXPECT_FALSE(fs::exists(folder.WorkFolder() / "tasks" / "twain" / "twain-bridge-scan-1" /
                            "page-names.txt"));
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
