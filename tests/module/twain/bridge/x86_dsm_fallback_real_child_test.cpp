// The x86 DSM profile fallback with the real 32-bit helper beside its DSM:
// the child started with the private profile ends while it lists its
// sources, and the one started with "--dsm-profile compat-2.3.0" lists them.
// Only a 64-bit host lists through the 32-bit helper; a 32-bit one lists
// its DSM itself.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "module/twain/worker/twain_dsm_recovery.h"
#include "module/twain/worker/twain_worker.h"
#include "test_host/real_x86_helper.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

#if !defined(__i386__)
TEST(X86DsmFallbackRealChildTest, AListingWhosePrivateChildEndsIsListedByTheCompatChild) {
  ScopedTempFolder folder;
  tools::test_host::PlaceRealX86Helper(folder.path());
  const fs::path scenario = folder.path() / "scenario.json";
  const fs::path journal = folder.path() / "journal.jsonl";
  std::ofstream(scenario, std::ios::binary)
      << json{{"sources", {{{"product_name", "Camera"}, {"id", 1}}}},
              {"faults",
               {{{"dat", "DAT_IDENTITY"}, {"msg", "MSG_GETFIRST"}, {"dsm_profile", "private-2.5.1"},
                 {"exit_code", 3}}}}}
             .dump();
  ScopedEnvironmentVariable helper_mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  ScopedEnvironmentVariable scenario_variable(L"VIRTUAL_TWAIN_SCENARIO", scenario.wstring());
  ScopedEnvironmentVariable journal_variable(L"VIRTUAL_TWAIN_JOURNAL", journal.wstring());
  ScopedEnvironmentVariable work(L"VEXO_TWAIN_WORK_DIR", (folder.path() / "work").wstring());
  ScopedHelperFolder helpers(folder.path());
  const std::string previous_recovery_folder =
      SetX86DsmRecoveryDirectoryOverride((folder.path() / "recovery").u8string());

  auto worker = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
  struct Listed {
    std::int32_t code = 0;
    std::string message;
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed = true;
  };
  const Listed listed = worker->Invoke<Listed>([&] {
    std::vector<TwainSourceInfo> sources;
    Listed result;
    result.diagnostics = worker->AppendBridgeSources(&sources, false, &result.failed);
    for (const auto& source : sources) result.ids.push_back(source.source_id);
    return result;
  });
  worker->Stop();
  SetX86DsmRecoveryDirectoryOverride(previous_recovery_folder);

  EXPECT_EQ(listed.ids, (std::vector<std::string>{"twain-bridge:x86:twain:Camera:1"}));
  EXPECT_EQ(listed.diagnostics, "helper_mode=0, runtime_arch=x64");
  EXPECT_FALSE(listed.failed);
  EXPECT_EQ(ReadFileText(folder.path() / "recovery" / "x86-dsm-recovery.json"),
            R"({"dsm_profile":"compat-2.3.0"})");

  // Two 32-bit children called the DSM: the first ended at the fault.
  std::set<int> children;
  bool fault_hit = false;
  std::ifstream lines(journal, std::ios::binary);
  std::string line;
  while (std::getline(lines, line)) {
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;
    EXPECT_EQ(entry.value("arch", ""), "x86") << line;
    children.insert(entry.value("pid", 0));
    if (entry.value("kind", "") == "fault") fault_hit = true;
  }
  EXPECT_EQ(children.size(), 2u);
  EXPECT_TRUE(fault_hit);
}
#endif

}  // namespace
}  // namespace editor::module::twain::testing
