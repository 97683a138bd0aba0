// The x86 DSM profile fallback with the real 32-bit helper beside its DSM:
// the child started with the private profile ends while it lists its
// sources or opens one, and the one started with "--dsm-profile
// compat-2.3.0" does the step again, which is then remembered. A child that
// had ended before the step was sent is no reason for it.
#include <cstdint>
#include <filesystem>
#include <fstream>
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

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
struct Listed {
  std::int32_t code = 0;  // of the hand-off
  std::string message;
  std::vector<std::string> ids;
  std::string diagnostics;
  bool failed = true;
};

// The sources that the worker's helpers list.
Listed ListThroughHelpers(RealChildRig& rig) {
  TwainWorker& worker = rig.worker();
  return worker.Invoke<Listed>([&] {
    std::vector<TwainSourceInfo> sources;
    Listed result;
    result.diagnostics = worker.AppendBridgeSources(&sources, false, &result.failed);
    for (const auto& source : sources) result.ids.push_back(source.source_id);
    return result;
  });
}
#endif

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
  const Listed listed = ListThroughHelpers(rig);
  EXPECT_EQ(listed.ids, (std::vector<std::string>{"twain-bridge:x86:twain:Camera:1"}));
  EXPECT_EQ(listed.diagnostics, "helper_mode=0, runtime_arch=x64");
  EXPECT_FALSE(listed.failed);
  EXPECT_EQ(ReadFileText(recovery.path() / "x86-dsm-recovery.json"),
            R"({"dsm_profile":"compat-2.3.0"})");
  ExpectTwoChildrenTheFirstEndedByTheFault(rig);
}
#endif

// The idle child ends between two sessions (killed here, as a crash or
// another program would end it): the next listing or open is no failure of
// that child's DSM but goes to a new child of the same DSM profile, time
// after time, and the recovery file stays as it was. A child of the other
// profile would end at its first DSM call.
TEST(X86DsmFallbackRealChildTest, AnIdleChildThatEndedIsReplacedByOneOfTheSameProfile) {
  struct Case {
    const char* profile;
    const char* other_profile;
    std::string recovery_text;  // the file's content ("" for none), before and after
  };
  const Case cases[] = {
      {"private-2.5.1", "compat-2.3.0", ""},
      {"compat-2.3.0", "private-2.5.1", R"({"dsm_profile":"compat-2.3.0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    ScopedTempFolder recovery;
    ScopedRecoveryFolder recovery_override(recovery.utf8());
    const std::filesystem::path recovery_file = recovery.path() / "x86-dsm-recovery.json";
    if (!c.recovery_text.empty()) {
      std::ofstream(recovery_file, std::ios::binary) << c.recovery_text;
    }
    RealChildRig rig("x86", json{{"sources", {{{"product_name", "Camera"}, {"id", 1}}}},
                                 {"faults", {{{"dsm_profile", c.other_profile}, {"exit_code", 3}}}}});
    std::set<DWORD> killed;
    const auto served_by_a_new_child = [&] { EXPECT_EQ(killed.count(rig.LastCaller()), 0u); };
    const auto open_and_close = [&] {
      const TwainOpenResult opened = rig.Open("twain:Camera:1");
      ASSERT_EQ(opened.code, 0) << opened.message;
      served_by_a_new_child();
      EXPECT_EQ(rig.Close(opened.session_id).code, 0);
    };

    open_and_close();
    killed.insert(rig.KillLastCaller());
#if !defined(__i386__)
    const Listed listed = ListThroughHelpers(rig);
    EXPECT_EQ(listed.ids, (std::vector<std::string>{"twain-bridge:x86:twain:Camera:1"}))
        << listed.diagnostics;
    EXPECT_FALSE(listed.failed);
    served_by_a_new_child();
    killed.insert(rig.KillLastCaller());
#endif
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE("open after a kill, time " + std::to_string(time));
      open_and_close();
      killed.insert(rig.KillLastCaller());
    }
    EXPECT_TRUE(rig.Journal("fault").empty());
    EXPECT_EQ(ReadFileText(recovery_file), c.recovery_text);
  }
}

}  // namespace
}  // namespace editor::module::twain::testing
