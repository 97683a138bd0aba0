// A bridged session of an embedded worker served by the real 32-bit helper
// program: when its child is lost, the session is opened again in a new
// child with the capability values it had set there.
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "real_child_rig.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;

std::string ValueOf(const TwainGetCapabilitiesResult& read, const std::string& cap) {
  for (const TwainCapabilityInfo& info : read.capabilities) {
    if (info.cap == cap) return info.value;
  }
  return "missing";
}

TEST(BridgeSessionRealChildTest, ANewChildGetsTheSettingsOfTheSession) {
  RealChildRig rig(
      "x86",
      {{"sources",
        {{{"product_name", "Flatbed"},
          {"id", 1},
          {"capabilities",
           {{{"cap", "ICAP_XRESOLUTION"}, {"container", "range"}, {"type", "TWTY_FIX32"},
             {"min", 50}, {"max", 600}, {"step", 50}, {"current", 200}}}}}}}});
  const TwainOpenResult opened = rig.Open("twain:Flatbed:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainSetCapabilitiesResult set =
      rig.worker().Invoke<TwainSetCapabilitiesResult>([&rig, &opened] {
        return rig.worker().SetCapabilities(
            {opened.session_id, {{"ICAP_XRESOLUTION", "", "300"}}});
      });
  ASSERT_EQ(set.code, 0) << set.message;

  // The child dies.
  std::set<int> children;
  for (const json& call : rig.Journal()) children.insert(call.value("pid", 0));
  ASSERT_EQ(children.size(), 1u);
  const HANDLE child =
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(*children.begin()));
  ASSERT_NE(child, nullptr);
  TerminateProcess(child, 9);
  WaitForSingleObject(child, 60000);
  CloseHandle(child);

  const TwainGetCapabilitiesResult read = rig.ReadCapabilities(opened.session_id);
  ASSERT_EQ(read.code, 0) << read.message;
  EXPECT_EQ(ValueOf(read, "ICAP_XRESOLUTION"), "300.0");

  // The new child set the value before it was read.
  std::vector<std::string> new_child_calls;
  for (const json& call : rig.Journal()) {
    if (call.value("pid", 0) == *children.begin() || call.value("dat", "") != "DAT_CAPABILITY") {
      continue;
    }
    if (call.value("cap", "") == "ICAP_XRESOLUTION") new_child_calls.push_back(call.value("msg", ""));
  }
  ASSERT_FALSE(new_child_calls.empty());
  EXPECT_EQ(new_child_calls.front(), "MSG_SET");
}

}  // namespace
}  // namespace editor::module::twain::testing
