// Sources served by child helpers, end to end: a host application that
// embeds the TWAIN module (helper mode off) lists its own DSM's sources
// together with those of its helpers, opens a source through a helper by
// its bridge id, reads and sets its capabilities, keeps profiles there and
// closes it. The children are the real helper programs beside the virtual
// DSMs: the 32-bit helper with its DSM in "x86", and this architecture's.
#include <windows.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/twain/dsm/twain_dsm_recovery.h"
#include "module/twain/twain_provider_impl.h"
#include "helper_e2e_support.h"
#include "test_host/process_end.h"
#include "test_host/real_x86_helper.h"

namespace editor::apps::scanmule::e2e {
namespace {

namespace tw = module::twain;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kDirectId = "twain:Virtual-Scanner:1";
const std::string kBridgeId = "twain-bridge:x86:" + kDirectId;
// A 32-bit host lists its DSM itself; a 64-bit one also asks the x86 helper.
const std::string kEmbeddedListing =
    "ok; helper_mode=0, runtime_arch=" + kOwnArch + (kIs32Bit ? "; bridge_arches=none" : "");

tw::TwainCapabilitySetting Setting(const std::string& cap, const std::string& value) {
  return tw::TwainCapabilitySetting{cap, "", value};
}

// ---------------------------------------------------------------------------
// Driver side: runs in a copy of this program, beside the DSM and the helper.

TEST(BridgeSessionsDriver, DISABLED_ListOpenReadSetProfilesAndClose) {
  const auto provider = tw::CreateTwainProvider();

  tw::TwainListRequest list_request;
  list_request.refresh = true;
  const tw::TwainListResult listed = provider->ListSources(list_request);
  ASSERT_EQ(listed.code, 0) << listed.message;
  // The x86 helper lists the same source: merged, so the list holds it once.
  EXPECT_EQ(listed.message, kEmbeddedListing);
  ASSERT_EQ(listed.sources.size(), 1u);
  EXPECT_EQ(listed.sources[0].source_id, kDirectId);

  tw::TwainOpenRequest open_request;
  open_request.source_id = kBridgeId;
  const tw::TwainOpenResult opened = provider->OpenSource(open_request);
  ASSERT_EQ(opened.code, 0) << opened.message;
  EXPECT_TRUE(opened.opened);
  EXPECT_EQ(opened.session_id, "twain-session-1");
  EXPECT_EQ(opened.source.source_id, kBridgeId);
  EXPECT_EQ(opened.source.product_family, "x86 source via helper");
  EXPECT_EQ(opened.source.product_name, "Virtual Scanner");

  // One session at a time, whichever side holds it.
  open_request.source_id = kDirectId;
  EXPECT_EQ(provider->OpenSource(open_request).code, 1712);

  const tw::TwainGetCapabilitiesResult read = provider->GetCapabilities({opened.session_id});
  ASSERT_EQ(read.code, 0) << read.message;
  std::vector<std::string> caps;
  for (const auto& capability : read.capabilities) caps.push_back(capability.cap);
  EXPECT_THAT(caps, Contains("ICAP_XRESOLUTION"));

  const tw::TwainSetCapabilitiesResult set = provider->SetCapabilities(
      {opened.session_id, {Setting("ICAP_XRESOLUTION", "300"), Setting("CAP_NOSUCH", "1")}});
  EXPECT_EQ(set.code, 1713) << set.message;
  ASSERT_EQ(set.results.size(), 2u);
  EXPECT_EQ(set.results[0].status, "applied");
  EXPECT_EQ(set.results[1].status, "unsupported");

  tw::TwainProfileRequest profile;
  profile.session_id = opened.session_id;
  profile.name = "Office";
  profile.capabilities = {Setting("ICAP_XRESOLUTION", "200")};
  const tw::TwainProfileResult saved = provider->SaveProfile(profile);
  ASSERT_EQ(saved.code, 0) << saved.message;
  EXPECT_TRUE(saved.saved);
  // The helper keeps it, under the source id the host knows.
  EXPECT_EQ(saved.profile.source_key, kBridgeId);
  profile.profile_id = saved.profile.profile_id;
  const tw::TwainProfileResult applied = provider->ApplyProfile(profile);
  EXPECT_EQ(applied.code, 0) << applied.message;
  EXPECT_TRUE(applied.applied);
  EXPECT_EQ(provider->ListProfiles(profile).profiles.size(), 1u);

  const tw::TwainCloseResult closed = provider->CloseSource({opened.session_id});
  EXPECT_EQ(closed.code, 0) << closed.message;
  EXPECT_TRUE(closed.closed);
  EXPECT_TRUE(closed.was_opened);

  // The session counter is shared with direct sessions.
  const tw::TwainOpenResult direct = provider->OpenSource(open_request);
  EXPECT_EQ(direct.session_id, "twain-session-2") << direct.message;
}

TEST(BridgeSessionsDriver, DISABLED_MissingHelperIsReportedAndTheListingStillSucceeds) {
  const auto provider = tw::CreateTwainProvider();
  tw::TwainListRequest list_request;
  list_request.refresh = true;
  const tw::TwainListResult listed = provider->ListSources(list_request);
  EXPECT_EQ(listed.code, 0);
  if (kIs32Bit) {
    EXPECT_EQ(listed.message, kEmbeddedListing);
    EXPECT_FALSE(listed.helper_failed);
  } else {
    EXPECT_EQ(listed.message, kEmbeddedListing + "; helper_x86_unavailable");
    EXPECT_TRUE(listed.helper_failed);
  }

  tw::TwainOpenRequest open_request;
  open_request.source_id = kBridgeId;
  const tw::TwainOpenResult opened = provider->OpenSource(open_request);
  EXPECT_EQ(opened.code, 1710);
  EXPECT_EQ(opened.message, "TWAIN helper not found for x86");
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
// The x86 child (the fake) first lists a source, then no longer; the open
// of that source's bridge id then meets an x86 child that ends, and the
// recovery with the older DSM must not look for the source by what the
// first listing said of it.
TEST(BridgeSessionsDriver, DISABLED_ASourceGoneFromTheListingKeepsNoIdentity) {
  wchar_t self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  tw::SetX86DsmRecoveryDirectoryOverride(fs::path(self).parent_path().u8string());
  const auto provider = tw::CreateTwainProvider();
  tw::TwainListRequest list_request;
  list_request.refresh = true;
  const auto listed_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& source : provider->ListSources(list_request).sources) {
      ids.push_back(source.source_id);
    }
    return ids;
  };
  const std::string bridge_id = "twain-bridge:x86:twain:Acme-Old:4";
  EXPECT_THAT(listed_ids(), Contains(bridge_id));
  EXPECT_THAT(listed_ids(), Not(Contains(bridge_id)));

  tw::TwainOpenRequest open_request;
  open_request.source_id = bridge_id;
  const tw::TwainOpenResult opened = provider->OpenSource(open_request);
  EXPECT_EQ(opened.code, 1711) << opened.message;
}
#endif

// ---------------------------------------------------------------------------
// Test side.

class BridgeSessionsEndToEnd : public ::testing::Test {
 protected:
  // The real helper of the architecture beside the program, with its DSM:
  // the x86 helper in its shipped shape, or the program itself.
  void AddHelper(const std::string& arch) {
    if (arch == "x86") tools::test_host::PlaceRealX86Helper(folder_.path());
  }

  // The child is the process that opened the source last.
  DWORD LastSourceOpener() {
    DWORD pid = 0;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("msg", "") == "MSG_OPENDS") pid = call.value("pid", 0u);
    }
    return pid;
  }

  // Ends the process as a crash would, and waits until it is gone.
  static void Kill(DWORD pid) {
    ASSERT_TRUE(tools::test_host::EndProcessNow(pid)) << "process " << pid;
  }

  ProgramFolder folder_{"scanmule_bridge"};
};

TEST_F(BridgeSessionsEndToEnd, EmbeddedHostWorksASourceThroughItsHelper) {
  AddHelper("x86");
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const DWORD host_pid =
      RunDriverCopy(folder_, "BridgeSessionsDriver.DISABLED_ListOpenReadSetProfilesAndClose");

  // Who made which call: the source was opened, read and set in the child;
  // after the bridged close, the direct open came from the host itself.
  std::vector<std::string> opens;
  for (const json& call : folder_.JournalCalls()) {
    if (call.value("msg", "") != "MSG_OPENDS") continue;
    opens.push_back(call.value("pid", 0u) == host_pid ? "host" : "child");
  }
  EXPECT_EQ(opens, (std::vector<std::string>{"child", "host"}));
}

TEST_F(BridgeSessionsEndToEnd, MissingHelperLeavesTheListingToThisProcess) {
  fs::remove(folder_.path() / "scanmule_x86.exe");  // the 32-bit program folder's own
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  RunDriverCopy(folder_,
                "BridgeSessionsDriver.DISABLED_MissingHelperIsReportedAndTheListingStillSucceeds");
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST_F(BridgeSessionsEndToEnd, AListingForgetsTheIdentitiesOfEarlierListings) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  tools::test_host::CopyIntoFolder(tools::test_host::BuiltFilePath(FAKE_HELPER_EXE_PATH),
                                   folder_.path(), "scanmule_x86.exe");
  const json f1 = {{"manufacturer", "Acme"}, {"product_family", "Flatbed"},
                   {"product_name", "F1"}, {"source_name", "F1"}};
  const auto listing = [](std::vector<json> sources) {
    return json{{"reply", {{"code", 0}, {"message", "ok"}, {"data", {{"sources", sources}}}}}};
  };
  json old_f1 = f1;
  old_f1["source_id"] = "twain:Acme-Old:4";
  json same_f1 = f1;
  same_f1["source_id"] = "twain:Acme-F1:9";
  const fs::path record = folder_.path() / "fake_record.jsonl";
  const json script = {
      {"record", record.u8string()},
      {"requests", {{"twain.list", {listing({old_f1}), listing({})}}, {"twain.open", {{{"exit", 3}}}}}},
      {"profiles",
       {{"compat-2.3.0",
         {{"requests",
           {{"twain.list", {listing({same_f1})}},
            {"twain.open",
             {{{"reply", {{"code", 0}, {"message", "ok"}, {"data", {{"session_id", "s-7"}}}}}}}}}}}}}}};
  const fs::path script_path = folder_.path() / "fake_script.json";
  std::ofstream(script_path, std::ios::binary) << script.dump();

  RunDriverCopy(folder_, "BridgeSessionsDriver.DISABLED_ASourceGoneFromTheListingKeepsNoIdentity",
                {{"FAKE_HELPER_SCRIPT", script_path.u8string()}});
  std::istringstream lines(ReadFileText(record));
  std::string line;
  std::vector<std::string> opened;
  while (std::getline(lines, line)) {
    const json entry = json::parse(line, nullptr, false);
    if (!entry.is_object() || entry.value("event", "") != "request") continue;
    const json request = json::parse(entry.value("line", ""), nullptr, false);
    if (request.value("method", "") == "twain.open") {
      opened.push_back(request["params"].value("source_id", ""));
    }
  }
  EXPECT_EQ(opened, std::vector<std::string>{"twain:Acme-Old:4"});
}
#endif

// The child dies between two calls (it is killed here): the next use of the
// session, whichever method it is, opens the session again in a new child
// and succeeds, under the same public session.
TEST_F(BridgeSessionsEndToEnd, TheNextUseAfterTheChildDiedReopensTheSessionInANewChild) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const auto helper = folder_.Start();
  ASSERT_NE(helper, nullptr);
  const json opened = Request(*helper, "twain.open",
                              {{"source_id", "twain-bridge:" + kOwnArch + ":" + kDirectId}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const std::string session = opened["data"]["session_id"];

  const json resolution = json::array({{{"cap", "ICAP_XRESOLUTION"}, {"value", 300}}});
  std::string profile_id;
  const std::vector<std::pair<std::string, std::function<json()>>> uses = {
      {"twain.get_capabilities", [&] { return json{{"session_id", session}}; }},
      {"twain.set_capabilities",
       [&] { return json{{"session_id", session}, {"capabilities", resolution}}; }},
      {"twain.profile_save",
       [&] { return json{{"session_id", session}, {"name", "Office"}, {"capabilities", resolution}}; }},
      {"twain.profile_list", [&] { return json{{"session_id", session}}; }},
      {"twain.profile_apply",
       [&] { return json{{"session_id", session}, {"profile_id", profile_id}}; }},
      {"twain.profile_delete",
       [&] { return json{{"session_id", session}, {"profile_id", profile_id}}; }},
      {"twain.scan",
       [&] {
         return json{{"session_id", session},
                     {"show_ui", true},
                     {"output_dir", (folder_.path() / "pages").u8string()}};
       }},
  };
  for (const auto& [method, params] : uses) {
    SCOPED_TRACE(method);
    const DWORD dead = LastSourceOpener();
    ASSERT_NO_FATAL_FAILURE(Kill(dead));

    const json used = Request(*helper, method, params());
    EXPECT_EQ(used["code"], 0) << used.dump();
    EXPECT_NE(LastSourceOpener(), dead);
    if (method == "twain.profile_save") profile_id = used["data"]["profile"].value("profile_id", "");
    if (method == "twain.scan") {
      EXPECT_EQ(PollTaskToEnd(*helper, used["data"].value("task_id", ""))["status"], "completed");
    }
  }
  EXPECT_EQ(Request(*helper, "twain.close", {{"session_id", session}})["data"]["closed"], true);
}

// The helper program's idle x86 child ends between two sessions (it is
// killed here, as a crash would end it): the next open goes to a new child
// of the same DSM profile and succeeds, twice in a row and after the helper
// program started again. No child runs the older DSM: one would end at its
// first DSM call.
TEST_F(BridgeSessionsEndToEnd, AnIdleX86ChildThatEndedBetweenSessionsIsReplacedWithTheSameDsm) {
  AddHelper("x86");
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}},
                       {"faults", {{{"dsm_profile", "compat-2.3.0"}, {"exit_code", 3}}}}});
  std::vector<DWORD> killed;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("helper run " + std::to_string(run));
    const auto helper = folder_.Start();
    ASSERT_NE(helper, nullptr);
    for (int open = 1; open <= 3; ++open) {
      SCOPED_TRACE("open " + std::to_string(open));
      const json opened = Request(*helper, "twain.open", {{"source_id", "twain-bridge:x86:" + kDirectId}});
      ASSERT_EQ(opened["code"], 0) << opened.dump();
      const DWORD child = LastSourceOpener();
      EXPECT_NE(child, helper->process().id());
      EXPECT_THAT(killed, Not(Contains(child)));
      const json closed = Request(*helper, "twain.close", {{"session_id", opened["data"]["session_id"]}});
      EXPECT_EQ(closed["data"]["closed"], true) << closed.dump();

      ASSERT_NO_FATAL_FAILURE(Kill(child));
      killed.push_back(child);
    }
  }
  EXPECT_THAT(ReadFileText(folder_.JournalPath()), Not(HasSubstr(R"("kind":"fault")")));
}

// The values a session's profile set reach a new 32-bit child; one that the
// new child's source refuses (it offers less than before) fails the call
// that needed the child, naming the value, and the session goes on there.
TEST_F(BridgeSessionsEndToEnd, AValueANewChildRefusesLeavesTheSessionWorking) {
  const auto scenario = [](int max_resolution) {
    json source = ScenarioSource("Virtual Scanner", 1);
    source["capabilities"] = {{{"cap", "ICAP_XRESOLUTION"}, {"container", "range"},
                               {"type", "TWTY_FIX32"}, {"min", 50}, {"max", max_resolution},
                               {"step", 50}, {"current", 200}},
                              {{"cap", "ICAP_BITDEPTH"}, {"container", "enumeration"},
                               {"values", {1, 8, 24}}, {"current", 24}}};
    return json{{"sources", {source}}};
  };
  folder_.SetScenario(scenario(600));
  AddHelper("x86");
  const auto helper = folder_.Start();
  ASSERT_NE(helper, nullptr);
  const json opened =
      Request(*helper, "twain.open", {{"source_id", "twain-bridge:x86:" + kDirectId}});
  ASSERT_EQ(opened["code"], 0) << opened.dump();
  const json session = opened["data"]["session_id"];
  const json saved = Request(
      *helper, "twain.profile_save",
      {{"session_id", session},
       {"capabilities", {{{"cap", "ICAP_BITDEPTH"}, {"value", 8}},
                         {{"cap", "ICAP_XRESOLUTION"}, {"value", 300}}}}});
  ASSERT_EQ(saved["code"], 0) << saved.dump();
  const json applied = Request(*helper, "twain.profile_apply",
                               {{"session_id", session},
                                {"profile_id", saved["data"]["profile"]["profile_id"]}});
  ASSERT_EQ(applied["code"], 0) << applied.dump();
  EXPECT_EQ(applied["data"]["results"].size(), 2u) << applied.dump();

  folder_.SetScenario(scenario(200));
  ASSERT_NO_FATAL_FAILURE(Kill(LastSourceOpener()));

  const json refused = Request(*helper, "twain.get_capabilities", {{"session_id", session}});
  EXPECT_EQ(refused["code"], 1713);
  EXPECT_THAT(refused.value("message", ""), HasSubstr("; not set again: ICAP_XRESOLUTION=300"));
  const json set = Request(*helper, "twain.set_capabilities",
                           {{"session_id", session},
                            {"capabilities", {{{"cap", "ICAP_XRESOLUTION"}, {"value", 150}}}}});
  EXPECT_EQ(set["code"], 0) << set.dump();
  const json read = Request(*helper, "twain.get_capabilities", {{"session_id", session}});
  ASSERT_EQ(read["code"], 0) << read.dump();
  std::map<std::string, json> values;
  for (const json& capability : read["data"]["capabilities"]) {
    values[capability.value("cap", "")] = capability["value"];
  }
  EXPECT_EQ(values["ICAP_XRESOLUTION"], 150.0);
  EXPECT_EQ(values["ICAP_BITDEPTH"], 8);
  EXPECT_EQ(Request(*helper, "twain.close", {{"session_id", session}})["data"]["closed"], true);
}

// The helper program opens explicit bridge ids too: its own child helper
// serves the source, and the session is used and closed through it. The
// 64-bit helper starts the 32-bit one and a second 64-bit one; the 32-bit
// helper a second 32-bit one.
TEST_F(BridgeSessionsEndToEnd, TheHelperProgramOpensBridgeIdsInAChild) {
  folder_.SetScenario({{"sources", {ScenarioSource("Virtual Scanner", 1)}}});
  const std::vector<std::string> arches =
      kIs32Bit ? std::vector<std::string>{"x86"} : std::vector<std::string>{"x86", "x64"};
  for (const std::string& arch : arches) {
    SCOPED_TRACE(arch);
    AddHelper(arch);
    const auto helper = folder_.Start();
    ASSERT_NE(helper, nullptr);
    const DWORD helper_pid = helper->process().id();
    EXPECT_EQ(Request(*helper, "twain.list")["message"], "ok; " + kHelperDiagnostics);

    const std::string bridge_id = "twain-bridge:" + arch + ":" + kDirectId;
    const json opened = Request(*helper, "twain.open", {{"source_id", bridge_id}});
    ASSERT_EQ(opened["code"], 0) << opened.dump();
    EXPECT_EQ(opened["data"]["source"]["source_id"], bridge_id);
    EXPECT_EQ(opened["data"]["source"]["product_family"], arch + " source via helper");
    const json session = opened["data"]["session_id"];
    const json read = Request(*helper, "twain.get_capabilities", {{"session_id", session}});
    EXPECT_EQ(read["code"], 0) << read.dump();
    EXPECT_FALSE(read["data"]["capabilities"].empty());
    EXPECT_EQ(Request(*helper, "twain.close", {{"session_id", session}})["data"]["closed"], true);

    std::vector<bool> opened_by_helper;
    for (const json& call : folder_.JournalCalls()) {
      if (call.value("msg", "") == "MSG_OPENDS") {
        opened_by_helper.push_back(call.value("pid", 0u) == helper_pid);
      }
    }
    EXPECT_EQ(opened_by_helper.back(), false);
  }
}

}  // namespace
}  // namespace editor::apps::scanmule::e2e
