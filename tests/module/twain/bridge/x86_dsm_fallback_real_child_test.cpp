// The x86 DSM profile fallback with the real 32-bit helper beside its DSM:
// the child started with the private profile ends while it lists its
// sources or opens one, and the one started with "--dsm-profile
// compat-2.3.0" does the step again, which is then remembered.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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

// An embedded worker whose x86 helper is the real one; the private-profile
// child ends at the first call that matches `fault`.
class X86DsmFallbackRealChildTest : public ::testing::Test {
 protected:
  X86DsmFallbackRealChildTest() {
    tools::test_host::PlaceRealX86Helper(folder_.path());
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
  }

  void SetFault(json fault) {
    fault["dsm_profile"] = "private-2.5.1";
    fault["exit_code"] = 3;
    std::ofstream(scenario_, std::ios::binary)
        << json{{"sources", {{{"product_name", "Camera"}, {"id", 1}}}}, {"faults", {fault}}}.dump();
  }

  template <typename R, typename Operation>
  R OnHost(Operation operation) {
    return worker_->Invoke<R>(operation);
  }

  std::string RecoveryFileText() const {
    return ReadFileText(folder_.path() / "recovery" / "x86-dsm-recovery.json");
  }

  // The 32-bit processes that called the DSM, and whether the fault hit.
  void ExpectTwoChildrenTheFirstEndedByTheFault() const {
    std::set<int> children;
    bool fault_hit = false;
    std::ifstream lines(journal_, std::ios::binary);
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

  void TearDown() override {
    worker_->Stop();
    SetX86DsmRecoveryDirectoryOverride(previous_recovery_folder_);
  }

  ScopedTempFolder folder_;
  fs::path scenario_ = folder_.path() / "scenario.json";
  fs::path journal_ = folder_.path() / "journal.jsonl";
  ScopedEnvironmentVariable helper_mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  ScopedEnvironmentVariable scenario_variable_{L"VIRTUAL_TWAIN_SCENARIO", scenario_.wstring()};
  ScopedEnvironmentVariable journal_variable_{L"VIRTUAL_TWAIN_JOURNAL", journal_.wstring()};
  ScopedEnvironmentVariable work_{L"VEXO_TWAIN_WORK_DIR", (folder_.path() / "work").wstring()};
  ScopedHelperFolder helpers_{folder_.path()};
  std::string previous_recovery_folder_ =
      SetX86DsmRecoveryDirectoryOverride((folder_.path() / "recovery").u8string());
  std::shared_ptr<TwainWorker> worker_;
};

// An open of a remembered bridge id, with nothing listed before.
TEST_F(X86DsmFallbackRealChildTest, AnOpenWhosePrivateChildEndsIsServedByTheCompatChild) {
  SetFault({{"dat", "DAT_IDENTITY"}, {"msg", "MSG_OPENDS"}});
  TwainOpenRequest request;
  request.source_id = "twain-bridge:x86:twain:Camera:1";
  const TwainOpenResult opened =
      OnHost<TwainOpenResult>([&] { return worker_->OpenSource(request); });
  EXPECT_EQ(opened.code, 0) << opened.message;
  EXPECT_EQ(opened.source.product_name, "Camera");
  EXPECT_EQ(RecoveryFileText(), R"({"dsm_profile":"compat-2.3.0"})");
  ExpectTwoChildrenTheFirstEndedByTheFault();
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST_F(X86DsmFallbackRealChildTest, AListingWhosePrivateChildEndsIsListedByTheCompatChild) {
  SetFault({{"dat", "DAT_IDENTITY"}, {"msg", "MSG_GETFIRST"}});
  struct Listed {
    std::int32_t code = 0;
    std::string message;
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed = true;
  };
  const Listed listed = OnHost<Listed>([&] {
    std::vector<TwainSourceInfo> sources;
    Listed result;
    result.diagnostics = worker_->AppendBridgeSources(&sources, false, &result.failed);
    for (const auto& source : sources) result.ids.push_back(source.source_id);
    return result;
  });
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"twain-bridge:x86:twain:Camera:1"}));
  EXPECT_EQ(listed.diagnostics, "helper_mode=0, runtime_arch=x64");
  EXPECT_FALSE(listed.failed);
  EXPECT_EQ(RecoveryFileText(), R"({"dsm_profile":"compat-2.3.0"})");
  ExpectTwoChildrenTheFirstEndedByTheFault();
}
#endif

}  // namespace
}  // namespace editor::module::twain::testing
