// The worker's side of the bridge with the fake child helper standing in
// for the helper program: merging what a helper lists, the x86 DSM profile
// fallback of a listing and of an open, and cancelling an open that waits
// for its child. Bridged sessions are in bridge_worker_sessions_test.cpp.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_worker_fixture.h"

namespace editor::module::twain::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST_F(BridgeWorkerTest, HelperSourcesAreMergedOrReportedWithTheReasonTheyAreMissing) {
  const std::string base = "helper_mode=0, runtime_arch=" + testing::kOwnArch;
  const std::vector<TwainSourceInfo> direct = {DirectSource("twain:Acme-F1:1", "F1")};
  struct Case {
    const char* name;
    json list_step;
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"same device merged, others appended",
       Listing({Source("twain:Acme-F1:1"), Source("twain:Acme-F2:2", "F2")}),
       {"twain:Acme-F1:1", "twain-bridge:x86:twain:Acme-F2:2"}, base, false},
      {"a failed listing",
       Reply(nullptr, 1714, "no DSM"),
       {"twain:Acme-F1:1"}, base + "; helper_x86_call_failed: code=1714, message=no DSM", true},
      {"a reply without sources", Reply(json::array()), {"twain:Acme-F1:1"}, base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetScriptForNextChild({{"requests", {{"twain.list", {c.list_step}}}}});
    const Listed listed = AppendBridgeSources(direct);
    EXPECT_EQ(listed.ids, c.ids);
    EXPECT_EQ(listed.diagnostics, c.diagnostics);
    EXPECT_EQ(listed.failed, c.failed);
  }

  SetScriptForNextChild({{"requests", {{"twain.list", {{{"raw", "not json\n"}}}}}}});
  EXPECT_THAT(AppendBridgeSources().diagnostics,
              HasSubstr("helper_x86_call_failed: code=1902, message=invalid TWAIN helper RPC "
                        "twain.list response: not json; helper_pid="));

  SetScriptForNextChild(json::object());
  std::filesystem::remove(fake_.path() / "scanmule_x86.exe");
  const Listed missing = AppendBridgeSources(direct);
  EXPECT_EQ(missing.diagnostics, base + "; helper_x86_unavailable");
  EXPECT_TRUE(missing.failed);
}
#endif

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST_F(BridgeWorkerTest, AListingWhoseX86ChildEndsIsRetriedOnceWithTheCompatDsm) {
  struct Case {
    const char* name;
    json compat_list_step;
    std::vector<std::string> ids;
    std::string profile_after;
    std::vector<std::string> trace;
    bool file_written;
  };
  const std::vector<Case> cases = {
      {"the retry succeeds",
       Listing({Source("twain:Acme-F1:4")}),
       {"twain-bridge:x86:twain:Acme-F1:4"},
       "compat-2.3.0",
       {"twain.helper.fallback arch=x86 profile=compat-2.3.0 persisted=0 pending_recovery=1",
        "twain.helper.fallback arch=x86 stage=list profile=compat-2.3.0 persisted=1",
        "twain.helper.fallback arch=x86 from=private-2.5.1 to=compat-2.3.0 code=0 first_error="},
       true},
      {"the retry fails as well",
       {{"exit", 4}},
       {},
       "private-2.5.1",
       {"twain.helper.fallback arch=x86 profile=compat-2.3.0 persisted=0 pending_recovery=1",
        "twain.helper.fallback arch=x86 stage=list profile=compat-2.3.0 persisted=0 "
        "recovery_failed=1",
        "twain.helper.fallback arch=x86 from=private-2.5.1 to=compat-2.3.0 code=1902 "
        "first_error="},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh worker starts from the recovery file, which this case removes.
    std::filesystem::remove(RecoveryFile());
    std::filesystem::remove_all(trace_folder_.path());
    std::filesystem::create_directories(trace_folder_.path());
    std::filesystem::remove(fake_.RecordPath());
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());

    fake_.SetScript({{"requests", {{"twain.list", {{{"exit", 3}}}}}},
                     {"profiles", {{"compat-2.3.0", {{"requests", {{"twain.list", {c.compat_list_step}}}}}}}}});
    const Listed listed = AppendBridgeSources();
    EXPECT_EQ(listed.ids, c.ids);
    EXPECT_EQ(StartedProfiles(), (std::vector<std::string>{"private-2.5.1", "compat-2.3.0"}));
    const std::vector<std::string> trace = FallbackTrace();
    ASSERT_EQ(trace.size(), c.trace.size());
    for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_THAT(trace[i], StartsWith(c.trace[i]));
    EXPECT_THAT(trace.back(), HasSubstr("exit_code=0x3"));
    EXPECT_EQ(X86ClientProfile(), c.profile_after);
    EXPECT_EQ(ReadFileText(RecoveryFile()), c.file_written ? R"({"dsm_profile":"compat-2.3.0"})" : "");
  }
}
#endif

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TEST_F(BridgeWorkerTest, AChildThatTimesOutRunsNoFallback) {
  ScopedTwainTimeouts shortened([](TwainTimeouts* t) { t->helper_call = 300ms; });
  fake_.SetScript({{"requests", {{"twain.list", {{{"hang", true}}}}}}});
  EXPECT_THAT(AppendBridgeSources().diagnostics, HasSubstr("timed out after 300 ms"));
  EXPECT_EQ(StartedProfiles(), (std::vector<std::string>{"private-2.5.1"}));
  EXPECT_EQ(X86ClientProfile(), "private-2.5.1");
}
#endif

// A child that ends before it connects never saw the request, so its DSM
// is not to blame: the request goes once more to a new child of the same
// profile, and the older DSM is not tried.
TEST_F(BridgeWorkerTest, AChildThatEndsBeforeItConnectsRunsNoFallback) {
  fake_.SetScript({{"before_connect", {{"exit", 3}}}});
  const TwainOpenResult opened = Open("twain-bridge:x86:twain:Acme-F1:4");
  EXPECT_EQ(opened.code, 1902);
  EXPECT_THAT(opened.message, HasSubstr("exit_code=0x3"));
  EXPECT_EQ(StartedProfiles(), (std::vector<std::string>{"private-2.5.1", "private-2.5.1"}));
  EXPECT_TRUE(FallbackTrace().empty());
  EXPECT_EQ(ReadFileText(RecoveryFile()), "");
}

// An ended child of another architecture, or an x86 child that already
// runs the compat DSM, gets no second try.
TEST_F(BridgeWorkerTest, OnlyAnX86ChildWithThePrivateDsmFallsBack) {
  struct Case {
    const char* name;
    std::string arch;
    std::string recovery_file;
    std::string started_profile;
  };
  const std::vector<Case> cases = {
      {"an x64 child", "x64", "", "private-2.5.1"},
      {"an x86 child with the compat DSM", "x86", R"({"dsm_profile":"compat-2.3.0"})",
       "compat-2.3.0"},
  };
  fake_.PlaceFake("scanmule_x64.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(RecoveryFile(), std::ios::binary | std::ios::trunc) << c.recovery_file;
    std::filesystem::remove(fake_.RecordPath());
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    fake_.SetScript({{"requests", {{"twain.open", {{{"exit", 3}}}}}}});
    const TwainOpenResult opened = Open("twain-bridge:" + c.arch + ":twain:Acme-F1:4");
    EXPECT_EQ(opened.code, 1902);
    EXPECT_THAT(opened.message, HasSubstr("exit_code=0x3"));
    EXPECT_EQ(StartedProfiles(), std::vector<std::string>{c.started_profile});
    EXPECT_TRUE(FallbackTrace().empty());
    EXPECT_EQ(ReadFileText(RecoveryFile()), c.recovery_file);
  }
}

// The open's retry finds the source again by the identity key the helper
// listed it with; a host that never listed it (a remembered bridge id, or
// the helper program) has only the bridge id: its inner DSM id, else its
// stable part. A failure names the ended child.
TEST_F(BridgeWorkerTest, AnOpenWhoseX86ChildEndsFindsTheSourceAgain) {
  const json private_script = {{"twain.list", {Listing({Source("twain:Acme-F1:4")})}},
                               {"twain.open", {{{"exit", 3}}}}};
  const std::vector<std::string> switched = {
      "twain.helper.fallback arch=x86 profile=compat-2.3.0 persisted=0 pending_recovery=1"};
  struct Case {
    const char* name;
    bool listed_first;
    json compat_list_step;
    std::int32_t code;
    std::string message;
    std::string opened_helper_source;
  };
  const std::vector<Case> cases = {
      {"listed, renumbered", true, Listing({Source("twain:Acme-F1:9")}), 0, "ok",
       "twain:Acme-F1:9"},
      {"listed, gone", true, Listing({Source("twain:Acme-F7:9", "F7")}), 1711,
       "TWAIN source not found after DSM 2.3.0 recovery: identity=acme|flatbed|f1; first error: "
       "TWAIN helper RPC twain.open",
       ""},
      {"not listed, same id", false,
       Listing({Source("twain:Acme-F1:9", "F9"), Source("twain:Acme-F1:4", "F4")}), 0, "ok",
       "twain:Acme-F1:4"},
      {"not listed, renumbered", false,
       Listing({Source("twain:Acme-F7:4", "F7"), Source("twain:Acme-F1:9", "F9")}), 0, "ok",
       "twain:Acme-F1:9"},
      {"not listed, gone", false, Listing({Source("twain:Acme-F7:4", "F7")}), 1711,
       "TWAIN source not found after DSM 2.3.0 recovery: source_id=twain:Acme-F1:4; first error: "
       "TWAIN helper RPC twain.open",
       ""},
      {"not listed, ambiguous", false,
       Listing({Source("twain:Acme-F1:8", "F8"), Source("twain:Acme-F1:9", "F9")}), 1711,
       "TWAIN source not found after DSM 2.3.0 recovery: source_id=twain:Acme-F1:4", ""},
      {"not listed, the retry's open fails", false, Listing({Source("twain:Acme-F1:4")}), 1714,
       "open refused; first error: TWAIN helper RPC twain.open", "twain:Acme-F1:4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a 64-bit host lists through the x86 helper.
    if (c.listed_first && sizeof(void*) == 4) continue;
    std::filesystem::remove(RecoveryFile());
    std::filesystem::remove(fake_.RecordPath());
    std::filesystem::remove_all(trace_folder_.path());
    std::filesystem::create_directories(trace_folder_.path());
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    const json compat_open = c.code == 1714
                                 ? Reply(nullptr, 1714, "open refused")
                                 : Reply({{"session_id", "s-7"}, {"source", Source("x")}});
    fake_.SetScript(
        {{"requests", private_script},
         {"profiles",
          {{"compat-2.3.0",
            {{"requests", {{"twain.list", {c.compat_list_step}}, {"twain.open", {compat_open}}}}}}}}});
    if (c.listed_first) {
      ASSERT_EQ(AppendBridgeSources().ids, std::vector<std::string>{kBridgeId});
    }
    const TwainOpenResult opened = Open();
    EXPECT_EQ(opened.code, c.code);
    EXPECT_THAT(opened.message, StartsWith(c.message));
    const std::vector<json> opens = RequestsOf("twain.open");
    if (c.opened_helper_source.empty()) {
      EXPECT_EQ(opens.size(), 1u);
    } else {
      ASSERT_EQ(opens.size(), 2u);
      EXPECT_EQ(opens[1]["params"].value("source_id", ""), c.opened_helper_source);
    }
    std::vector<std::string> trace = switched;
    if (c.code == 0) {
      EXPECT_THAT(opened.message, Not(HasSubstr("first error")));
      EXPECT_EQ(ReadFileText(RecoveryFile()), R"({"dsm_profile":"compat-2.3.0"})");
      trace.push_back("twain.helper.fallback arch=x86 stage=open profile=compat-2.3.0 persisted=1");
    } else {
      // The ended child is named: its pid and exit code.
      EXPECT_THAT(opened.message, HasSubstr("helper_pid="));
      EXPECT_THAT(opened.message, HasSubstr("exit_code=0x3"));
      EXPECT_EQ(X86ClientProfile(), "private-2.5.1");
      trace.push_back(
          "twain.helper.fallback arch=x86 stage=open profile=compat-2.3.0 persisted=0 "
          "recovery_failed=1");
    }
    trace.push_back("twain.helper.fallback arch=x86 stage=open from=private-2.5.1 to=compat-2.3.0 "
                    "code=" + std::to_string(c.code) + " first_error=TWAIN helper RPC twain.open");
    const std::vector<std::string> written = FallbackTrace();
    ASSERT_EQ(written.size(), trace.size());
    for (std::size_t i = 0; i < trace.size(); ++i) EXPECT_THAT(written[i], StartsWith(trace[i]));
  }
}

// A bridge id that holds another bridge id would have each child start a
// child of its own: it is refused before any child starts.
TEST_F(BridgeWorkerTest, NestedBridgeIdsAreRefusedWithoutAChild) {
  fake_.PlaceFake("scanmule_x64.exe");
  for (const std::string id :
       {"twain-bridge:x86:twain-bridge:x86:twain:Acme-F1:4",
        "twain-bridge:x64:twain-bridge:x64:twain-bridge:x64:twain:Acme-F1:4",
        "twain-bridge:x64:twain-bridge:x86:twain:Acme-F1:4",
        "twain-bridge:x86:twain-bridge:"}) {
    SCOPED_TRACE(id);
    const TwainOpenResult refused = Open(id);
    EXPECT_EQ(refused.code, 1711);
    EXPECT_EQ(refused.message, "nested helper route is not allowed for a TWAIN bridge source");
    EXPECT_TRUE(refused.session_id.empty());
  }
  EXPECT_TRUE(fake_.Records("start").empty());
}

// The cancel of an open ends whichever of its helper calls waits, the
// x86 fallback's listing included, and is no longer registered afterwards.
TEST_F(BridgeWorkerTest, ACancelEndsTheOpenItNamesAndNothingElse) {
  struct Case {
    const char* name;
    json script;
    const char* waiting_method;
  };
  const Case cases[] = {
      {"while the child opens", {{"requests", {{"twain.open", {{{"hang", true}}}}}}}, "twain.open"},
      {"while the fallback lists",
       {{"requests", {{"twain.open", {{{"exit", 3}}}}}},
        {"profiles", {{"compat-2.3.0", {{"requests", {{"twain.list", {{{"hang", true}}}}}}}}}}},
       "twain.list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(RecoveryFile());
    std::filesystem::remove(fake_.RecordPath());
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    fake_.SetScript(c.script);

    EXPECT_FALSE(worker_->CancelPendingOpen(kBridgeId));
    auto open = std::async(std::launch::async, [this] { return Open(); });
    WaitUntil([&] { return !RequestsOf(c.waiting_method).empty(); });
    EXPECT_FALSE(worker_->CancelPendingOpen("twain-bridge:x86:twain:other:1"));
    EXPECT_FALSE(worker_->CancelPendingOpen(""));
    EXPECT_TRUE(worker_->CancelPendingOpen(kBridgeId));
    const TwainOpenResult result = open.get();
    EXPECT_EQ(result.code, 1902);
    EXPECT_THAT(result.message,
                StartsWith(std::string("TWAIN helper source open cancelled during RPC ") +
                           c.waiting_method + ": helper_pid="));
    EXPECT_FALSE(worker_->CancelPendingOpen(kBridgeId));
    // The next open (in a new child: the cancel stopped the last one) is
    // not hit by the cancel that ended the last one.
    fake_.SetScript(json::object());
    EXPECT_EQ(Open().code, 0);
  }
}

// Stopping the worker ends a helper call in flight at once; the call
// answers with its own failure. The child that worked on it is not let go
// before the clean-up has closed the session it holds, and no child is
// started for the clean-up.
TEST_F(BridgeWorkerTest, StopEndsTheHelperCallsInFlight) {
  fake_.SetScript({{"requests", {{"twain.open", {{{"hang", true}}}}}}});
  auto open = std::async(std::launch::async, [this] { return Open(); });
  WaitUntil([&] { return !RequestsOf("twain.open").empty(); });
  worker_->Stop();
  const TwainOpenResult result = open.get();
  EXPECT_EQ(result.code, 1902);
  EXPECT_THAT(result.message,
              StartsWith("TWAIN helper RPC twain.open ended because the TWAIN worker is stopping: "
                         "helper_pid="));

  worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
  fake_.SetScript({{"requests",
                    {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                     {"twain.get_capabilities", {{{"delay_ms", 500}, {"reply", {{"code", 0}}}}}}}}});
  const std::size_t records = fake_.Records().size();
  ASSERT_EQ(Open().code, 0);
  std::future<TwainGetCapabilitiesResult> read = std::async(std::launch::async, [this] {
    return worker_->Invoke<TwainGetCapabilitiesResult>(
        [this] { return worker_->GetCapabilities("twain-session-1"); });
  });
  WaitUntil([this] { return !RequestsOf("twain.get_capabilities").empty(); });
  worker_->Stop();
  const TwainGetCapabilitiesResult stopped = read.get();
  EXPECT_EQ(stopped.code, 1902);
  EXPECT_THAT(stopped.message, StartsWith("TWAIN helper RPC twain.get_capabilities ended because "
                                          "the TWAIN worker is stopping"));
  std::vector<std::string> events;
  const std::vector<json> recorded = fake_.Records();
  for (std::size_t i = records; i < recorded.size(); ++i) {
    const std::string event = recorded[i].value("event", "");
    events.push_back(
        event == "request" ? json::parse(recorded[i].value("line", "")).value("method", "") : event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"start", "connected", "twain.open",
                                              "twain.get_capabilities", "twain.close",
                                              "pipe_closed"}));
  EXPECT_EQ(RequestsOf("twain.close").back()["params"], (json{{"session_id", "s-1"}}));
}

TEST_F(BridgeWorkerTest, TheSameArchitectureGuardRefusesPlainDsmIds) {
  const TwainOpenResult refused = OnHost<TwainOpenResult>(
      [this] {
        return worker_->OpenBridgeSource("twain:Acme-F1:1", testing::kOwnArch, "twain:Acme-F1:1",
                                         false);
      });
  EXPECT_EQ(refused.code, 1711);
  EXPECT_EQ(refused.message, "same-architecture helper route is not allowed for a normal TWAIN source");
  EXPECT_TRUE(fake_.Records("start").empty());
}

}  // namespace
}  // namespace editor::module::twain::testing
