// The x86 DSM profile fallback with the real 32-bit helper beside its DSM:
// the child started with the private profile ends while it lists its
// sources or opens one, and the one started with "--dsm-profile
// compat-2.3.0" does the step again, which is then remembered.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "real_child_rig.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;

// One source; the private-profile child ends at the first call that
// matches `fault`.
json CameraWithPrivateChildEndingAt(json fault) {
  fault["dsm_profile"] = "private-2.5.1";
  fault["exit_code"] = 3;
  return json{{"sources", {{{"product_name", "Camera"}, {"id", 1}}}}, {"faults", {fault}}};
}

// Two 32-bit processes called the DSM, and the fault ended the first.
void ExpectTwoChildrenTheFirstEndedByTheFault(const RealChildRig& rig) {
  std::set<int> children;
  for (const json& entry : rig.Journal("")) {
    EXPECT_EQ(entry.value("arch", ""), "x86") << entry.dump();
    children.insert(entry.value("pid", 0));
  }
  EXPECT_EQ(children.size(), 2u);
  EXPECT_EQ(rig.Journal("fault").size(), 1u);
}

// An open of a remembered bridge id, with nothing listed before.
TEST(X86DsmFallbackRealChildTest, AnOpenWhosePrivateChildEndsIsServedByTheCompatChild) {
  ScopedTempFolder recovery;
  ScopedRecoveryFolder recovery_override(recovery.utf8());
  RealChildRig rig("x86", CameraWithPrivateChildEndingAt({{"dat", "DAT_IDENTITY"},
                                                          {"msg", "MSG_OPENDS"}}));
  const TwainOpenResult opened = rig.Open("twain:Camera:1");
  EXPECT_EQ(opened.code, 0) << opened.message;
  EXPECT_EQ(opened.source.product_name, "Camera");
  EXPECT_EQ(ReadFileText(recovery.path() / "x86-dsm-recovery.json"),
            R"({"dsm_profile":"compat-2.3.0"})");
  ExpectTwoChildrenTheFirstEndedByTheFault(rig);
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST(X86DsmFallbackRealChildTest, AListingWhosePrivateChildEndsIsListedByTheCompatChild) {
  ScopedTempFolder recovery;
  ScopedRecoveryFolder recovery_override(recovery.utf8());
  RealChildRig rig("x86", CameraWithPrivateChildEndingAt({{"dat", "DAT_IDENTITY"},
                                                          {"msg", "MSG_GETFIRST"}}));
  struct Listed {
    std::int32_t code = 0;
    std::string message;
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed = true;
  };
  TwainWorker& worker = rig.worker();
  const Listed listed = worker.Invoke<Listed>([&] {
    std::vector<TwainSourceInfo> sources;
    Listed result;
    result.diagnostics = worker.AppendBridgeSources(&sources, false, &result.failed);
    for (const auto& source : sources) result.ids.push_back(source.source_id);
    return result;
  });
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"twain-bridge:x86:twain:Camera:1"}));
  EXPECT_EQ(listed.diagnostics, "helper_mode=0, runtime_arch=x64");
  EXPECT_FALSE(listed.failed);
  EXPECT_EQ(ReadFileText(recovery.path() / "x86-dsm-recovery.json"),
            R"({"dsm_profile":"compat-2.3.0"})");
  ExpectTwoChildrenTheFirstEndedByTheFault(rig);
}
#endif

}  // namespace
}  // namespace editor::module::twain::testing
