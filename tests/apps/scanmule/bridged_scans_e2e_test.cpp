// A bridged scan through the helper program itself: the helper opens a
// source by its bridge id, which a child helper of its own architecture
// (the same program, beside it) serves; the helper's public task follows
// the child's to its end, and the child made every TWAIN call.
#include <windows.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "helper_e2e_support.h"

namespace editor::apps::scanmule::e2e {
namespace {

bool IsTerminal(const json& task) {
  const std::string status = task.value("status", "");
  return status == "completed" || status == "failed" || status == "cancelled";
}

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

  json task = json::object();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!IsTerminal(task) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    task = Request(*session, "twain.scan_get", {{"task_id", task_id}})["data"]["task"];
  }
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

}  // namespace
}  // namespace editor::apps::scanmule::e2e
