// A bridged scan through the helper program itself: the helper opens a
// source by its bridge id, which a child helper of its own architecture
// (the same program, beside it) serves; the helper's public task follows
// the child's to its end, and the child made every TWAIN call.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/twain_timeouts.h"
#include "helper_e2e_support.h"
#include "test_host/process_end.h"
#include "test_host/real_x86_helper.h"
#include "test_host/unique_token.h"

namespace editor::apps::scanmule::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(BridgedScansEndToEnd, TheHelperProgramFollowsItsBridgedScanToTheEnd) {
  ProgramFolder folder("scanmule_bridged");
  json source = ScenarioSource("Camera", 1);
  source["pages"] = {{{"width", 64}, {"height", 32}, {"bit_depth", 24}, {"repeat", 2}}};
  folder.SetScenario({{"sources", {source}}});
  auto session = folder.Start();
  ASSERT_NE(session, nullptr);

  const std::string bridge_id = "twain-bridge:" + kOwnArch + ":twain:Camera:1";
  const json opened = Request(*session, "twain.open", {{"source_id", bridge_id}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const std::string session_id = opened["data"]["session_id"];

  // With the source's UI the scan runs in the child.
  const fs::path pages = folder.path() / "pages";
  const json accepted = Request(*session, "twain.scan",
                                {{"session_id", session_id},
                                 {"show_ui", true},
                                 {"output_dir", pages.u8string()}});
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  const std::string task_id = accepted["data"]["task_id"];
  EXPECT_EQ(task_id, "twain-bridge-scan-1");

  const json task = PollTaskToEnd(*session, task_id);
  EXPECT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["task_id"], task_id);
  EXPECT_EQ(task["session_id"], session_id);
  EXPECT_EQ(task["page_count"], 2);
  ASSERT_EQ(task["output_paths"].size(), 2u) << task.dump();
  for (const json& path : task["output_paths"]) {
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(path.get<std::string>()))) << path;
    EXPECT_EQ(fs::u8path(path.get<std::string>()).parent_path(), pages);
  }

  EXPECT_EQ(Request(*session, "twain.close", {{"session_id", session_id}})["code"], 0);
  const DWORD helper_pid = session->process().id();
  EXPECT_EQ(session->CloseAndWait(30000), 0u);

  // Every TWAIN call came from the child, with the source's UI shown.
  std::set<int> callers;
  bool enabled_with_ui = false;
  for (const json& call : folder.JournalCalls()) {
    callers.insert(call.value("pid", 0));
    if (call.value("msg", "") == "MSG_ENABLEDS") enabled_with_ui = call.value("show_ui", 0) == 1;
  }
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(*callers.begin(), static_cast<int>(helper_pid));
  EXPECT_TRUE(enabled_with_ui);
}

// A direct scan, then a bridged scan of another source, neither naming a
// folder. Every child numbers its tasks afresh and shares the work folder,
// but the bridged pages go to the public task's own folder: the first
// task's pages stay as they were.
TEST(BridgedScansEndToEnd, ABridgedScanWithoutAFolderLeavesOtherTasksPagesAlone) {
  ProgramFolder folder("scanmule_bridged_pages");
  folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 2), PagedSource("Flatbed", 2, 96, 2)}}});
  auto session = folder.Start();
  ASSERT_NE(session, nullptr);

  const auto scan = [&](const std::string& source_id, bool show_ui) {
    const json opened = Request(*session, "twain.open", {{"source_id", source_id}});
    EXPECT_EQ(opened["code"], 0) << opened.dump();
    const std::string session_id = opened["data"].value("session_id", "");
    const json accepted =
        Request(*session, "twain.scan", {{"session_id", session_id}, {"show_ui", show_ui}});
    EXPECT_EQ(accepted["code"], 0) << accepted.dump();
    const json task = PollTaskToEnd(*session, accepted["data"].value("task_id", ""));
    EXPECT_EQ(task["status"], "completed") << task.dump();
    EXPECT_EQ(Request(*session, "twain.close", {{"session_id", session_id}})["code"], 0);
    return task;
  };
  const auto contents = [](const json& task) {
    std::vector<std::string> pages;
    for (const json& path : task["output_paths"]) {
      pages.push_back(ReadFileText(fs::u8path(path.get<std::string>())));
    }
    return pages;
  };

  const json direct = scan("twain:Camera:1", false);
  EXPECT_EQ(direct["task_id"], "twain-scan-1");
  ASSERT_EQ(direct["output_paths"].size(), 2u);
  const std::vector<std::string> direct_pages = contents(direct);

  // With the source's UI the scan runs in the child.
  const json bridged = scan("twain-bridge:" + kOwnArch + ":twain:Flatbed:2", true);
  EXPECT_EQ(bridged["task_id"], "twain-bridge-scan-2");
  ASSERT_EQ(bridged["output_paths"].size(), 2u);
  const fs::path own_folder = folder.WorkFolder() / "tasks" / "twain" / "twain-bridge-scan-2" / "pages";
  for (const json& path : bridged["output_paths"]) {
    EXPECT_EQ(fs::u8path(path.get<std::string>()).parent_path(), own_folder) << path;
  }
  EXPECT_TRUE(contents(direct) == direct_pages) << "the first task's pages were overwritten";
  EXPECT_TRUE(contents(bridged) != direct_pages);
}

// The host leaves while a bridged scan runs: before the child goes, the
// scan is cancelled and the session closed in it, so the child disables
// and closes its source and closes its DSM.
TEST(BridgedScansEndToEnd, TheHostLeavingMidScanLeavesTheChildsSourceClosed) {
  ProgramFolder folder("scanmule_bridged_leave");
  // Each page takes a while: the scan outlasts the child's stop by far.
  folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 40)}},
                      {"faults", {{{"dat", "DAT_IMAGENATIVEXFER"}, {"delay_ms", 300}}}}});
  auto session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json opened = Request(*session, "twain.open",
                              {{"source_id", "twain-bridge:" + kOwnArch + ":twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const json accepted = Request(*session, "twain.scan",
                                {{"session_id", opened["data"]["session_id"]}, {"show_ui", true}});
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  PollTaskUntil(*session, accepted["data"].value("task_id", ""),
                [](const json& task) { return task.value("page_count", 0) >= 1; });

  // The helper waits for each step in the child at most the shipped 10 s.
  EXPECT_EQ(module::twain::TwainTimeouts{}.bridge_shutdown_call, std::chrono::milliseconds(10000));
  const DWORD helper_pid = session->process().id();
  EXPECT_EQ(session->CloseAndWait(60000), 0u);

  std::vector<json> child_calls;
  for (const json& call : folder.JournalCalls()) {
    if (call.value("pid", 0u) != helper_pid) child_calls.push_back(call);
  }
  std::vector<std::string> ending;
  for (const std::string& text : CallTexts(child_calls, "DAT_USERINTERFACE/MSG_ENABLEDS")) {
    if (text.find("MSG_DISABLEDS") != std::string::npos ||
        text.find("MSG_CLOSEDS") != std::string::npos) {
      ending.push_back(text);
    }
  }
  EXPECT_EQ(ending, (std::vector<std::string>{"DAT_USERINTERFACE/MSG_DISABLEDS -> Camera",
                                              "DAT_IDENTITY/MSG_CLOSEDS -> Camera",
                                              "DAT_PARENT/MSG_CLOSEDSM"}));
}

// The pages of a task: its listed paths, all in one folder, and whether
// each page file of that folder is whole (as long as its BMP header says).
struct TaskFolder {
  fs::path folder;
  std::set<std::string> listed;
  std::set<std::string> whole;
};

TaskFolder ReadTaskFolder(const json& task) {
  TaskFolder found;
  for (const json& path : task.value("output_paths", json::array())) {
    const fs::path page = fs::u8path(path.get<std::string>());
    if (found.folder.empty()) found.folder = page.parent_path();
    EXPECT_EQ(page.parent_path(), found.folder) << page;
    found.listed.insert(page.u8string());
  }
  if (found.folder.empty()) return found;
  for (const auto& entry : fs::directory_iterator(found.folder)) {
    const std::string bytes = ReadFileText(entry.path());
    std::uint32_t claimed = 0;
    for (int i = 5; i >= 2 && bytes.size() >= 6; --i) {
      claimed = (claimed << 8) | static_cast<unsigned char>(bytes[i]);
    }
    if (claimed == bytes.size()) found.whole.insert(entry.path().u8string());
  }
  return found;
}

// The x86 child that runs a scan is killed mid-scan, and the same session
// scans again at once, in a new child that numbers its task as the first
// one did. The first task ends failed, naming the child, with the whole
// pages of its own folder; its cancel leaves the second scan alone, which
// ends with its own pages.
TEST(BridgedScansEndToEnd, AChildKilledMidScanTakesOnlyItsOwnTaskAlong) {
  ProgramFolder folder("scanmule_bridged_kill");
  tools::test_host::PlaceRealX86Helper(folder.path());
  folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 8)}},
                      {"faults", {{{"dat", "DAT_IMAGENATIVEXFER"}, {"delay_ms", 500}}}}});
  auto session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json opened =
      Request(*session, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const json scan = {{"session_id", opened["data"]["session_id"]}, {"show_ui", true}};
  const json accepted = Request(*session, "twain.scan", scan);
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();
  const std::string first_id = accepted["data"]["task_id"];
  PollTaskUntil(*session, first_id, [](const json& task) { return task.value("page_count", 0) >= 2; });

  const HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   ChildPid(folder, session->process().id()));
  ASSERT_NE(child, nullptr);
  TerminateProcess(child, 9);
  WaitForSingleObject(child, INFINITE);
  CloseHandle(child);

  const json again = Request(*session, "twain.scan", scan);
  ASSERT_EQ(again["code"], 0) << again.dump();
  const std::string second_id = again["data"]["task_id"];
  EXPECT_EQ(second_id, "twain-bridge-scan-2");

  const json first = PollTaskToEnd(*session, first_id);
  EXPECT_EQ(first["status"], "failed") << first.dump();
  const std::string message = first.value("message", "");
  EXPECT_THAT(message, StartsWith("TWAIN scan did not finish: its helper is gone; "));
  EXPECT_THAT(message, HasSubstr("exit_code=0x9"));
  const json cancelled = Request(*session, "twain.scan_cancel", {{"task_id", first_id}});
  EXPECT_EQ(cancelled["code"], 0) << cancelled.dump();
  EXPECT_EQ(cancelled["data"]["task"]["status"], "failed");

  const json second = PollTaskToEnd(*session, second_id);
  EXPECT_EQ(second["status"], "completed") << second.dump();
  EXPECT_EQ(second["page_count"], 8);
  const TaskFolder second_pages = ReadTaskFolder(second);
  EXPECT_EQ(second_pages.listed.size(), 8u);

  // Every whole page of the first task's folder is listed, and only those.
  const TaskFolder first_pages = ReadTaskFolder(first);
  EXPECT_GE(first_pages.listed.size(), 2u);
  EXPECT_EQ(first_pages.listed, first_pages.whole);
  EXPECT_EQ(first["page_count"], first_pages.listed.size());
  EXPECT_NE(first_pages.folder, second_pages.folder);
}

// The child ends at the MSG_ENDXFER of the last page, which it has written
// but not yet reported: the failed task lists every page, and says that
// the scan did not finish.
TEST(BridgedScansEndToEnd, PagesWrittenBeforeTheChildEndedAreListed) {
  ProgramFolder folder("scanmule_bridged_endxfer");
  tools::test_host::PlaceRealX86Helper(folder.path());
  folder.SetScenario(
      {{"sources", {PagedSource("Camera", 1, 64, 3)}},
       {"faults",
        {{{"msg", "MSG_ENDXFER"}, {"occurrence", 3}, {"exit_code", 7}}}}});
  auto session = folder.Start();
  ASSERT_NE(session, nullptr);
  const json opened =
      Request(*session, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const json accepted =
      Request(*session, "twain.scan", {{"session_id", opened["data"]["session_id"]}, {"show_ui", true}});
  ASSERT_EQ(accepted["code"], 0) << accepted.dump();

  const json task = PollTaskToEnd(*session, accepted["data"]["task_id"]);
  EXPECT_EQ(task["status"], "failed") << task.dump();
  EXPECT_THAT(task.value("message", ""), StartsWith("TWAIN scan did not finish: its helper is gone; "));
  EXPECT_THAT(task.value("message", ""), HasSubstr("exit_code=0x7"));
  EXPECT_EQ(task["page_count"], 3);
  const TaskFolder pages = ReadTaskFolder(task);
  EXPECT_EQ(pages.listed.size(), 3u);
  EXPECT_EQ(pages.listed, pages.whole);
}

// A whole BMP of `size` bytes that no scan of the test wrote.
std::string ForeignBmp(std::uint32_t size) {
  std::string bytes(size, 'f');
  bytes[0] = 'B';
  bytes[1] = 'M';
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return bytes;
}

// Ends the process at once.
void Kill(DWORD pid) {
  ASSERT_TRUE(tools::test_host::EndProcessNow(pid)) << "pid " << pid;
}

// A bridged scan into a folder or onto a file name that earlier scans
// filled, whose x86 child dies as its first page is on disk (before it
// reported the page) or after it reported it. The child takes the next
// free names; the failed task lists the one page it made, once, and none
// of the earlier files, which stay as they were. Pages of a request for
// other output than images are listed only as the child reported them.
TEST(BridgedScansEndToEnd, AFailedTaskListsOnlyThePagesItsChildMade) {
  enum class Death { kAsThePageIsOnDisk, kAfterThePageWasReported };
  struct Case {
    const char* name;
    const char* output_type;
    const char* output_file;  // null: the folder is named
    std::vector<std::string> earlier;
    Death death;
    std::vector<std::string> listed;  // names in the named folder
  };
  const std::vector<std::string> earlier_pages = {"twain-page-001.bmp", "twain-page-002.bmp",
                                                  "twain-page-003.bmp"};
  const Case cases[] = {
      {"folder, page on disk", "images", nullptr, earlier_pages, Death::kAsThePageIsOnDisk,
       {"twain-page-004.bmp"}},
      {"folder, page reported", "images", nullptr, earlier_pages, Death::kAfterThePageWasReported,
       {"twain-page-004.bmp"}},
      {"file, page on disk", "images", "scan.bmp", {"scan.bmp"}, Death::kAsThePageIsOnDisk,
       {"scan_page_002.bmp"}},
      {"file, page reported", "images", "scan.bmp", {"scan.bmp"}, Death::kAfterThePageWasReported,
       {"scan_page_002.bmp"}},
      {"other output, page on disk", "pdf", nullptr, earlier_pages, Death::kAsThePageIsOnDisk, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder("scanmule_bridged_own_pages");
    tools::test_host::PlaceRealX86Helper(folder.path());
    const std::string release = "Local\\scanmule_own_pages_" + tools::test_host::UniqueToken();
    const json fault =
        c.death == Death::kAsThePageIsOnDisk
            ? json{{"msg", "MSG_ENDXFER"}, {"occurrence", 1}, {"exit_code", 7}}
            : json{{"dat", "DAT_IMAGENATIVEXFER"}, {"occurrence", 2}, {"hang_event", release}};
    folder.SetScenario({{"sources", {PagedSource("Camera", 1, 64, 3)}}, {"faults", {fault}}});
    const fs::path named = folder.path() / "named";
    fs::create_directories(named);
    std::map<std::string, std::string> earlier;
    for (const std::string& name : c.earlier) {
      earlier[name] = ForeignBmp(static_cast<std::uint32_t>(300 + earlier.size()));
      std::ofstream(named / name, std::ios::binary) << earlier[name];
    }

    auto session = folder.Start();
    ASSERT_NE(session, nullptr);
    const json opened =
        Request(*session, "twain.open", {{"source_id", "twain-bridge:x86:twain:Camera:1"}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    json scan = {{"session_id", opened["data"]["session_id"]},
                 {"show_ui", true},
                 {"output_type", c.output_type}};
    if (c.output_file != nullptr) {
      scan["output_path"] = (named / c.output_file).u8string();
    } else {
      scan["output_dir"] = named.u8string();
    }
    const json accepted = Request(*session, "twain.scan", scan);
    ASSERT_EQ(accepted["code"], 0) << accepted.dump();
    const std::string task_id = accepted["data"]["task_id"];
    if (c.death == Death::kAfterThePageWasReported) {
      PollTaskUntil(*session, task_id, [](const json& task) { return task.value("page_count", 0) >= 1; });
      Kill(ChildPid(folder, session->process().id()));
    }

    const json task = PollTaskToEnd(*session, task_id);
    EXPECT_EQ(task["status"], "failed") << task.dump();
    EXPECT_THAT(task.value("message", ""), StartsWith("TWAIN scan did not finish: its helper is gone; "));
    std::vector<std::string> listed;
    for (const json& path : task["output_paths"]) listed.push_back(path.get<std::string>());
    std::vector<std::string> expected;
    for (const std::string& name : c.listed) expected.push_back((named / name).u8string());
    EXPECT_EQ(listed, expected) << task.dump();
    EXPECT_EQ(task["page_count"], expected.size());
    for (const std::string& path : listed) {
      const std::string bytes = ReadFileText(fs::u8path(path));
      EXPECT_EQ(bytes.substr(0, 2), "BM") << path;
      EXPECT_GT(bytes.size(), 1000u) << path;
    }
    for (const auto& [name, bytes] : earlier) {
      EXPECT_EQ(ReadFileText(named / name), bytes) << name << " was changed";
    }
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
