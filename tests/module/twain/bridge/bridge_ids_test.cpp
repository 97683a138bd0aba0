/*
 * Checks the bridge id helpers against fixed strings: splitting a bridged id into architecture and
 * inner id, building one back, mapping ids to the DSM's own source id, and which helper
 * architectures a listing consults. That last answer depends on the VEXO_SCANMULE_MODE variable
 * and on the process's pointer size.
 */
#include "module/twain/bridge/twain_bridge_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedEnvironmentVariable;

TEST(BridgeIdsTest, WellFormedIdsSplitAtTheFirstColon) {
  struct Case {
    std::string id;
    bool valid;
    std::string arch;
    std::string inner;
  };
  // A valid id needs a non-empty architecture, a colon, then a non-empty inner id. The prefix
  // match is case-sensitive, so "twain-bridge:x86" with no inner part fails.
  const std::vector<Case> cases = {
      {"twain-bridge:x86:twain:scanner:7", true, "x86", "twain:scanner:7"},
      {"twain-bridge:x64:a", true, "x64", "a"},
      {"twain-bridge:", false, "", ""},
      {"twain-bridge::", false, "", ""},
      {"twain-bridge::twain:a:1", false, "", ""},
      {"twain-bridge:x86:", false, "", ""},
      {"twain-bridge:x86", false, "", ""},
      {"twain:scanner:7", false, "", ""},
      {"TWAIN-BRIDGE:x86:a", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::string arch = "untouched";
    std::string inner = "untouched";
    // Outputs are written only on success: a rejected id leaves both strings as "untouched", which
    // the next two checks rely on.
    ASSERT_EQ(ParseBridgeId(c.id, &arch, &inner), c.valid);
    EXPECT_EQ(arch, c.valid ? c.arch : "untouched");
    EXPECT_EQ(inner, c.valid ? c.inner : "untouched");
  }
  // Null output pointers are accepted, and only validity is reported.
  EXPECT_TRUE(ParseBridgeId("twain-bridge:x86:a", nullptr, nullptr));
}

TEST(BridgeIdsTest, DsmIdsAreThoseOfEnumeratedSourcesOnly) {
  EXPECT_EQ(MakeBridgeId("x86", "twain:a:1"), "twain-bridge:x86:twain:a:1");
  EXPECT_EQ(DsmSourceIdOf("twain-bridge:x86:twain:a:1"), "twain:a:1");
  EXPECT_EQ(DsmSourceIdOf("twain:a:1"), "twain:a:1");
  // Installed-source ids, bridged or not, map to an empty string, as does a bridge id with no
  // inner part.
  EXPECT_EQ(DsmSourceIdOf("twain-bridge:x86:twain-installed:x86:a"), "");
  EXPECT_EQ(DsmSourceIdOf("twain-installed:x86:a"), "");
  EXPECT_EQ(DsmSourceIdOf("twain-bridge:x86"), "");
}

TEST(BridgeIdsTest, ListingsConsultHelpersOfOtherArchitecturesOutsideHelperMode) {
  {
    // In helper mode, with the variable set to 1, no architecture is listed, whatever the
    // argument.
    ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", L"1");
    EXPECT_TRUE(ListBridgeArchitectures(true).empty());
    EXPECT_TRUE(ListBridgeArchitectures(false).empty());
  }
  ScopedEnvironmentVariable mode(L"VEXO_SCANMULE_MODE", std::nullopt);
  if (sizeof(void*) == 4) {
    // A 32-bit process lists the 32-bit DSM itself: no x86 helper.
    EXPECT_EQ(ListBridgeArchitectures(true), (std::vector<std::string>{"x64"}));
    EXPECT_TRUE(ListBridgeArchitectures(false).empty());
  } else {
    // On a 64-bit process, true lists x64 before x86, while false lists only x86.
    EXPECT_EQ(ListBridgeArchitectures(true), (std::vector<std::string>{"x64", "x86"}));
    EXPECT_EQ(ListBridgeArchitectures(false), (std::vector<std::string>{"x86"}));
  }
}

}  // namespace
}  // namespace editor::module::twain
