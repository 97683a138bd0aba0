// A bridged session of an embedded worker served by the real 32-bit helper
// program: when its child is lost, the session is opened again in a new
// child with the capability values it had set there.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "real_child_rig.h"
#include "test_host/process_end.h"

namespace editor::module::twain::testing {
namespace {

using nlohmann::json;

std::string ValueOf(const TwainGetCapabilitiesResult& read, const std::string& cap) {
  for (const TwainCapabilityInfo& info : read.capabilities) {
    if (info.cap == cap) return info.value;
  }
  return "missing";
}

// A flatbed whose resolution goes up to `max_resolution` dpi.
json Scenario(int max_resolution) {
  return {{"sources",
           {{{"product_name", "Flatbed"},
             {"id", 1},
             {"capabilities",
              {{{"cap", "ICAP_XRESOLUTION"}, {"container", "range"}, {"type", "TWTY_FIX32"},
                {"min", 50}, {"max", max_resolution}, {"step", 50}, {"current", 200}},
               {{"cap", "ICAP_BITDEPTH"}, {"container", "enumeration"}, {"values", {1, 8, 24}},
                {"current", 24}}}}}}}};
}

// The processes that made the journal's calls, in the order they first
// appear.
std::vector<int> Children(const RealChildRig& rig) {
  std::vector<int> children;
  for (const json& call : rig.Journal()) {
    const int pid = call.value("pid", 0);
    if (std::find(children.begin(), children.end(), pid) == children.end()) children.push_back(pid);
  }
  return children;
}

// Ends the child that made the latest call, as a crash would.
void EndLatestChild(const RealChildRig& rig) {
  const std::vector<int> children = Children(rig);
  ASSERT_FALSE(children.empty());
  EXPECT_TRUE(tools::test_host::EndProcessNow(static_cast<DWORD>(children.back())));
}

TwainSetCapabilitiesResult Set(RealChildRig& rig, const std::string& session_id,
                               const std::vector<TwainCapabilitySetting>& settings) {
  return rig.worker().Invoke<TwainSetCapabilitiesResult>(
      [&] { return rig.worker().SetCapabilities({session_id, settings}); });
}

TEST(BridgeSessionRealChildTest, ANewChildGetsTheSettingsOfTheSession) {
  RealChildRig rig("x86", Scenario(600));
  const TwainOpenResult opened = rig.Open("twain:Flatbed:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  const TwainSetCapabilitiesResult set = Set(rig, opened.session_id, {{"ICAP_XRESOLUTION", "", "300"}});
  ASSERT_EQ(set.code, 0) << set.message;

  ASSERT_EQ(Children(rig).size(), 1u);
  const int first_child = Children(rig).front();
  EndLatestChild(rig);

  const TwainGetCapabilitiesResult read = rig.ReadCapabilities(opened.session_id);
  ASSERT_EQ(read.code, 0) << read.message;
  EXPECT_EQ(ValueOf(read, "ICAP_XRESOLUTION"), "300.0");

  // The new child set the value before it was read.
  std::vector<std::string> new_child_calls;
  for (const json& call : rig.Journal()) {
    if (call.value("pid", 0) == first_child || call.value("dat", "") != "DAT_CAPABILITY") {
      continue;
    }
    if (call.value("cap", "") == "ICAP_XRESOLUTION") new_child_calls.push_back(call.value("msg", ""));
  }
  ASSERT_FALSE(new_child_calls.empty());
  EXPECT_EQ(new_child_calls.front(), "MSG_SET");
}

// A set or a profile that the source takes only in part (a resolution
// beyond its range) leaves the values it did take in the session: a new
// child gets them.
TEST(BridgeSessionRealChildTest, TheValuesOfAPartlyAppliedSetOrProfileReachANewChild) {
  const std::vector<TwainCapabilitySetting> values = {{"ICAP_BITDEPTH", "", "8"},
                                                      {"ICAP_XRESOLUTION", "", "900"}};
  for (const bool profile : {false, true}) {
    SCOPED_TRACE(profile ? "twain.profile_apply" : "twain.set_capabilities");
    RealChildRig rig("x86", Scenario(600));
    const TwainOpenResult opened = rig.Open("twain:Flatbed:1");
    ASSERT_EQ(opened.code, 0) << opened.message;
    std::int32_t code = 0;
    if (profile) {
      TwainProfileRequest request;
      request.session_id = opened.session_id;
      request.profile_id = "depth-and-resolution";
      request.capabilities = values;
      const TwainProfileResult saved = rig.worker().Invoke<TwainProfileResult>(
          [&] { return rig.worker().SaveProfile(request); });
      ASSERT_EQ(saved.code, 0) << saved.message;
      request.capabilities.clear();
      const TwainProfileResult applied = rig.worker().Invoke<TwainProfileResult>(
          [&] { return rig.worker().ApplyProfile(request); });
      code = applied.code;
      ASSERT_EQ(applied.results.size(), 2u);
      EXPECT_EQ(applied.results[0].status, "applied");
      EXPECT_EQ(applied.results[1].status, "failed");
    } else {
      code = Set(rig, opened.session_id, values).code;
    }
    EXPECT_EQ(code, 1713);

    EndLatestChild(rig);
    const TwainGetCapabilitiesResult read = rig.ReadCapabilities(opened.session_id);
    ASSERT_EQ(read.code, 0) << read.message;
    EXPECT_EQ(ValueOf(read, "ICAP_BITDEPTH"), "8");
    EXPECT_EQ(ValueOf(read, "ICAP_XRESOLUTION"), "200.0");
    EXPECT_EQ(Children(rig).size(), 2u);
  }
}

// A value that the new child's source refuses (it offers less than before)
// fails the call that needed the new child, naming the value; the session
// then goes on in that child, without the value: a child lost after that
// gets only the values the session still holds, and its call succeeds.
TEST(BridgeSessionRealChildTest, AValueTheNewChildRefusesDoesNotHoldTheSession) {
  RealChildRig rig("x86", Scenario(600));
  const TwainOpenResult opened = rig.Open("twain:Flatbed:1");
  ASSERT_EQ(opened.code, 0) << opened.message;
  ASSERT_EQ(Set(rig, opened.session_id, {{"ICAP_BITDEPTH", "", "8"}, {"ICAP_XRESOLUTION", "", "300"}})
                .code,
            0);

  rig.SetScenario(Scenario(200));
  EndLatestChild(rig);
  const TwainGetCapabilitiesResult refused = rig.ReadCapabilities(opened.session_id);
  EXPECT_EQ(refused.code, 1713);
  EXPECT_EQ(refused.message,
            "TWAIN bridge session settings could not be applied again in a new helper: some TWAIN "
            "capabilities were not applied; not set again: ICAP_XRESOLUTION=300");

  EndLatestChild(rig);
  const std::size_t before_third_child = rig.Journal().size();
  const TwainGetCapabilitiesResult third = rig.ReadCapabilities(opened.session_id);
  ASSERT_EQ(third.code, 0) << third.message;
  EXPECT_EQ(ValueOf(third, "ICAP_XRESOLUTION"), "200.0");
  EXPECT_EQ(ValueOf(third, "ICAP_BITDEPTH"), "8");
  EXPECT_EQ(Children(rig).size(), 3u);
  // The third child was given the depth again, and the refused resolution
  // was never sent to it.
  std::vector<std::string> set_again;
  const std::vector<json> calls = rig.Journal();
  for (std::size_t i = before_third_child; i < calls.size(); ++i) {
    if (calls[i].value("dat", "") == "DAT_CAPABILITY" && calls[i].value("msg", "") == "MSG_SET") {
      set_again.push_back(calls[i].value("cap", ""));
    }
  }
  EXPECT_EQ(set_again, std::vector<std::string>{"ICAP_BITDEPTH"});

  const TwainSetCapabilitiesResult set = Set(rig, opened.session_id, {{"ICAP_XRESOLUTION", "", "150"}});
  EXPECT_EQ(set.code, 0) << set.message;
  const TwainGetCapabilitiesResult read = rig.ReadCapabilities(opened.session_id);
  ASSERT_EQ(read.code, 0) << read.message;
  EXPECT_EQ(ValueOf(read, "ICAP_XRESOLUTION"), "150.0");
  EXPECT_EQ(ValueOf(read, "ICAP_BITDEPTH"), "8");
  EXPECT_EQ(Children(rig).size(), 3u);

  // The values the session holds now are those a later child gets.
  EndLatestChild(rig);
  const TwainGetCapabilitiesResult again = rig.ReadCapabilities(opened.session_id);
  ASSERT_EQ(again.code, 0) << again.message;
  EXPECT_EQ(ValueOf(again, "ICAP_XRESOLUTION"), "150.0");
  EXPECT_EQ(ValueOf(again, "ICAP_BITDEPTH"), "8");
}

}  // namespace
}  // namespace editor::module::twain::testing
