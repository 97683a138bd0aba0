// A bridged scan of an embedded worker (helper mode off) served by the real
// helper program of this architecture beside the virtual DSM: the child
// makes every TWAIN call and writes the pages, and the public task follows
// its task to the end.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/worker/twain_worker.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BridgedScanRealChildTest, TheChildScansAndThePublicTaskFollowsIt) {
  ScopedTempFolder folder;
  tools::test_host::CopyIntoFolder(tools::test_host::BuiltFilePath(SCANMULE_EXE_PATH),
                                   folder.path(), "scanmule_" + kOwnArch + ".exe");
  const fs::path dsm_folder = kOwnArch == "x86" ? folder.path() / "x86" : folder.path();
  fs::create_directories(dsm_folder);
  for (const auto& entry :
       fs::directory_iterator(tools::test_host::BuiltFilePath(VIRTUAL_TWAIN_DIR) / "good")) {
    tools::test_host::CopyIntoFolder(entry.path(), dsm_folder);
  }
  const fs::path scenario = folder.path() / "scenario.json";
  const fs::path journal = folder.path() / "journal.jsonl";
  std::ofstream(scenario, std::ios::binary)
      << json{{"sources",
               {{{"product_name", "Camera"},
                 {"id", 1},
                 {"pages", {{{"width", 64}, {"height", 32}, {"bit_depth", 24}, {"repeat", 3}}}}}}}}
             .dump();
  // Children inherit these.
  ScopedEnvironmentVariable helper_mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  ScopedEnvironmentVariable scenario_variable(L"VIRTUAL_TWAIN_SCENARIO", scenario.wstring());
  ScopedEnvironmentVariable journal_variable(L"VIRTUAL_TWAIN_JOURNAL", journal.wstring());
  ScopedEnvironmentVariable work(L"VEXO_TWAIN_WORK_DIR", (folder.path() / "work").wstring());
  ScopedHelperFolder helpers(folder.path());

  auto store = std::make_shared<TwainTaskSnapshotStore>();
  auto worker = std::make_shared<TwainWorker>(store);
  TwainOpenRequest open;
  open.source_id = "twain-bridge:" + kOwnArch + ":twain:Camera:1";
  const TwainOpenResult opened =
      worker->Invoke<TwainOpenResult>([&] { return worker->OpenSource(open); });
  ASSERT_EQ(opened.code, 0) << opened.message;

  // With the source's UI every scan of a bridged session runs in the child.
  TwainScanRequest request;
  request.session_id = opened.session_id;
  request.show_ui = true;
  request.output_dir = (folder.path() / "pages").u8string();
  const TwainScanResult started =
      worker->Invoke<TwainScanResult>([&] { return worker->StartScan(request); });
  ASSERT_EQ(started.code, 0) << started.message;
  ASSERT_EQ(started.task_id, "twain-bridge-scan-1");

  TwainScanTaskSnapshot task;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(50ms);
    task = store->GetTask(started.task_id).task;
  } while (!IsTerminalTaskStatus(task) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(task.status, "completed") << task.message;
  EXPECT_EQ(task.session_id, opened.session_id);
  EXPECT_EQ(task.page_count, 3);
  ASSERT_EQ(task.output_paths.size(), 3u);
  for (const std::string& path : task.output_paths) {
    EXPECT_TRUE(fs::is_regular_file(fs::u8path(path))) << path;
  }
  worker->Stop();

  // Every TWAIN call was the child's.
  std::ifstream lines(journal, std::ios::binary);
  std::set<int> callers;
  std::string line;
  while (std::getline(lines, line)) {
    const json entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("kind", "") == "call") callers.insert(entry.value("pid", 0));
  }
  ASSERT_EQ(callers.size(), 1u);
  EXPECT_NE(*callers.begin(), static_cast<int>(GetCurrentProcessId()));
}

}  // namespace
}  // namespace editor::module::twain::testing
