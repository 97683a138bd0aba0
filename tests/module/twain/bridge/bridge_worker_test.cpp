// The worker's side of the bridge with the fake child helper standing in
// for the helper program: merging what a helper lists, the x86 DSM profile
// fallback of a listing and of an open, bridged sessions and the replies
// they must read tolerantly, and cancelling an open that waits for its child.
#include <windows.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_helper_folder.h"
#include "worker_on_host.h"
#include "module/twain/bridge/scanmule_pipe_client.h"
#include "module/twain/host/twain_worker.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::FakeHelperFolder;
using testing::ScopedRecoveryFolder;
using testing::ReadFileText;
using testing::ScopedEnvironmentVariable;
using testing::ScopedTempFolder;
using testing::ScopedTwainTimeouts;
using namespace std::chrono_literals;

const std::string kBridgeId = "twain-bridge:x86:twain:Acme-F1:4";

json Reply(const json& data, int code = 0, const std::string& message = "ok") {
  return {{"reply", {{"code", code}, {"data", data}, {"message", message}}}};
}

json Source(const std::string& id, const std::string& product = "F1") {
  return {{"source_id", id},
          {"source_name", product},
          {"manufacturer", "Acme"},
          {"product_family", "Flatbed"},
          {"product_name", product}};
}

json Listing(const std::vector<json>& sources) {
  return Reply({{"sources", sources}});
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
TwainSourceInfo DirectSource(const std::string& id, const std::string& product) {
  TwainSourceInfo source;
  source.source_id = id;
  source.manufacturer = "Acme";
  source.product_family = "Flatbed";
  source.product_name = product;
  return source;
}
#endif

// An embedded worker (helper mode off) whose x86 helper is the fake, with
// its recovery file and trace in folders of the test's own.
class BridgeWorkerTest : public ::testing::Test {
 protected:
  BridgeWorkerTest() {
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
  }
  ~BridgeWorkerTest() override { worker_->Stop(); }

  // Runs the operation on the worker's host thread and returns its value.
  template <typename R>
  R OnHost(std::function<R()> operation) {
    return testing::OnHostThread<R>(*worker_, std::move(operation));
  }

  struct Listed {
    std::vector<std::string> ids;
    std::string diagnostics;
    bool failed = false;
  };
  Listed AppendBridgeSources(std::vector<TwainSourceInfo> direct = {}) {
    return OnHost<Listed>([this, direct]() mutable {
      Listed listed;
      listed.diagnostics = worker_->AppendBridgeSources(&direct, false, &listed.failed);
      for (const auto& source : direct) listed.ids.push_back(source.source_id);
      return listed;
    });
  }

  TwainOpenResult Open(const std::string& id = kBridgeId) {
    TwainOpenRequest request;
    request.source_id = id;
    return OnHost<TwainOpenResult>([this, request] { return worker_->OpenSource(request); });
  }

  // A script is read when a child starts: a new script needs a new child.
  void SetScriptForNextChild(const json& script) {
    OnHost<bool>([this] {
      worker_->HelperForArch("x86")->Terminate();
      return true;
    });
    fake_.SetScript(script);
  }

  // Waits for the children to get somewhere (at most a minute: children
  // start slowly under emulation).
  void WaitUntil(const std::function<bool()>& reached) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(reached());
  }

  std::string X86ClientProfile() {
    return OnHost<std::string>([this] { return worker_->HelperForArch("x86")->dsm_profile_id(); });
  }

  std::vector<std::string> StartedProfiles() const {
    std::vector<std::string> profiles;
    for (const json& start : fake_.Records("start")) profiles.push_back(start.value("dsm_profile", ""));
    return profiles;
  }

  std::vector<json> RequestsOf(const std::string& method) const {
    std::vector<json> requests;
    for (const json& request : fake_.Requests()) {
      if (request.value("method", "") == method) requests.push_back(request);
    }
    return requests;
  }

  std::filesystem::path RecoveryFile() const {
    return recovery_folder_.path() / "x86-dsm-recovery.json";
  }

  // The fallback lines of the trace, in order.
  std::vector<std::string> FallbackTrace() const {
    std::istringstream trace(ReadFileText(trace_folder_.path() / ("scanmule_trace_" +
                                                              std::to_string(GetCurrentProcessId()) +
                                                              ".log")));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(trace, line)) {
      const auto at = line.find("twain.helper.fallback ");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }

  ScopedEnvironmentVariable helper_mode_{L"VEXO_SCANMULE_MODE", std::nullopt};
  ScopedTempFolder recovery_folder_;
  ScopedRecoveryFolder recovery_override_{recovery_folder_.utf8()};
  ScopedTempFolder trace_folder_;
  ScopedEnvironmentVariable trace_variable_{L"VEXO_SCANMULE_DUMP_DIR",
                                            trace_folder_.path().wstring()};
  FakeHelperFolder fake_{"x86"};
  std::shared_ptr<TwainWorker> worker_;
};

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

TEST_F(BridgeWorkerTest, BridgedSessionsReadTheHelpersRepliesTolerantly) {
  fake_.SetScript(
      {{"requests",
        {{"twain.open",
          {Reply({{"source", {{"product_name", "P"}, {"status", "offline"}, {"openable", false}}}}),
           Reply({{"session_id", "s-2"}})}},
         {"twain.set_capabilities", {Reply(json::object(), 1713, "not all")}}}}});

  // Without "opened" the open counts as opened; without "session_id" the
  // session exists and its close needs no call.
  const TwainOpenResult first = Open();
  ASSERT_EQ(first.code, 0) << first.message;
  EXPECT_TRUE(first.opened);
  EXPECT_EQ(first.session_id, "twain-session-1");
  EXPECT_EQ(first.source.source_id, kBridgeId);
  EXPECT_EQ(first.source.product_family, "x86 source via helper");
  EXPECT_EQ(first.source.status, "offline");
  EXPECT_FALSE(first.source.openable);
  EXPECT_EQ(Open().code, 1712);
  const TwainCloseResult quiet =
      OnHost<TwainCloseResult>([this] { return worker_->CloseSource("twain-session-1"); });
  EXPECT_TRUE(quiet.closed);
  EXPECT_TRUE(quiet.was_opened);
  EXPECT_TRUE(RequestsOf("twain.close").empty());

  const TwainOpenResult second = Open();
  ASSERT_EQ(second.session_id, "twain-session-2");
  const TwainSetCapabilitiesResult set = OnHost<TwainSetCapabilitiesResult>([this] {
    return worker_->SetCapabilities({"twain-session-2", {{"ICAP_XRESOLUTION", "", "300"}}});
  });
  EXPECT_EQ(set.code, 1713);
  EXPECT_EQ(set.message, "not all");
  EXPECT_FALSE(set.applied);
  EXPECT_FALSE(set.requires_reload);
  EXPECT_EQ(RequestsOf("twain.set_capabilities").back()["params"],
            json::parse(R"({"capabilities":[{"cap":"ICAP_XRESOLUTION","name":"","value":300}],
                            "session_id":"s-2"})"));
}

// A call that loses its child (here: it times out, and the child is ended)
// forgets the child's session; the next use opens the session again in a
// new child, under the same public session id.
TEST_F(BridgeWorkerTest, TheNextUseAfterACallLostItsChildReopensTheSession) {
  ScopedTwainTimeouts shortened([](TwainTimeouts* t) { t->helper_call = 300ms; });
  fake_.SetScript({{"requests",
                    {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                     {"twain.get_capabilities", {{{"hang", true}}}}}}});
  ASSERT_EQ(Open().session_id, "twain-session-1");
  const TwainGetCapabilitiesResult read = OnHost<TwainGetCapabilitiesResult>(
      [this] { return worker_->GetCapabilities("twain-session-1"); });
  EXPECT_EQ(read.code, 1902);
  EXPECT_THAT(read.message, StartsWith("TWAIN helper RPC twain.get_capabilities timed out after 300 ms"));
  EXPECT_TRUE(read.capabilities.empty());

  const TwainSetCapabilitiesResult set = OnHost<TwainSetCapabilitiesResult>([this] {
    return worker_->SetCapabilities({"twain-session-1", {{"ICAP_XRESOLUTION", "", "300"}}});
  });
  EXPECT_EQ(set.code, 0) << set.message;
  std::vector<std::string> methods;
  for (const json& request : fake_.Requests()) methods.push_back(request.value("method", ""));
  EXPECT_EQ(methods, (std::vector<std::string>{"twain.open", "twain.get_capabilities",
                                               "twain.open", "twain.set_capabilities"}));
  EXPECT_EQ(fake_.Records("start").size(), 2u);
  EXPECT_EQ(RequestsOf("twain.set_capabilities").back()["params"].value("session_id", ""), "s-1");
}

// A child that does not know the session (another call restarted it) gets
// the session opened again and the request once more.
TEST_F(BridgeWorkerTest, AChildThatDoesNotKnowTheSessionGetsItOpenedAgain) {
  fake_.SetScript({{"requests",
                    {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                     {"twain.get_capabilities",
                      {Reply(json::object(), 1711, "TWAIN source session not found"),
                       Reply({{"capabilities", json::array({{{"cap", "ICAP_XRESOLUTION"}}})}})}}}}});
  ASSERT_EQ(Open().code, 0);
  const TwainGetCapabilitiesResult read = OnHost<TwainGetCapabilitiesResult>(
      [this] { return worker_->GetCapabilities("twain-session-1"); });
  EXPECT_EQ(read.code, 0) << read.message;
  EXPECT_EQ(read.capabilities.size(), 1u);
  std::vector<std::string> methods;
  for (const json& request : fake_.Requests()) methods.push_back(request.value("method", ""));
  EXPECT_EQ(methods, (std::vector<std::string>{"twain.open", "twain.get_capabilities",
                                               "twain.open", "twain.get_capabilities"}));
  EXPECT_EQ(fake_.Records("start").size(), 1u);
}

// A close leaves the session to this worker as long as the child holds its
// own: a child that refused (or did not do) the close keeps it; a child that
// is gone took it along.
TEST_F(BridgeWorkerTest, AClosedSessionStaysWhileItsChildStillHoldsIt) {
  ScopedTwainTimeouts shortened([](TwainTimeouts* t) { t->helper_call = 300ms; });
  struct Case {
    const char* name;
    json close_step;
    std::int32_t code;
    bool closed;
    bool kept;
  };
  const Case cases[] = {
      {"the child closes", Reply({{"closed", true}}), 0, true, false},
      {"the child refuses", Reply({{"closed", false}}, 1712, "TWAIN source is scanning"), 1712,
       false, true},
      {"the child answers without closing", Reply({{"closed", false}}), 0, false, true},
      {"the child does not answer and is ended", {{"hang", true}}, 1902, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    fake_.SetScript({{"requests",
                      {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                       {"twain.close", {c.close_step}}}}});
    ASSERT_EQ(Open().session_id, "twain-session-1");
    const TwainCloseResult closed =
        OnHost<TwainCloseResult>([this] { return worker_->CloseSource("twain-session-1"); });
    EXPECT_EQ(closed.code, c.code) << closed.message;
    EXPECT_EQ(closed.closed, c.closed);
    EXPECT_TRUE(closed.was_opened);
    EXPECT_EQ(OnHost<bool>([this] {
                return worker_->FindSession("twain-session-1", nullptr, nullptr) != nullptr;
              }),
              c.kept);
  }
}

TEST_F(BridgeWorkerTest, AReopenAnsweredWithoutASessionIdFails) {
  fake_.SetScript({{"requests",
                    {{"twain.open",
                      {Reply(json::object()), Reply(json::object()), Reply({{"session_id", "s-9"}}),
                       Reply(nullptr, 1714, "")}}}}});
  ASSERT_EQ(Open().code, 0);
  struct Reopen {
    bool ok = false;
    std::int32_t code = 0;
    std::string message;
    std::string helper_session;
  };
  const auto reopen = [this] {
    return OnHost<Reopen>([this] {
      Reopen result;
      TwainSourceSession* session = worker_->FindSession("twain-session-1", nullptr, nullptr);
      result.ok = worker_->EnsureBridgeSession(session, &result.code, &result.message);
      result.helper_session = session->helper_session_id;
      if (result.ok) session->helper_session_id.clear();
      return result;
    });
  };
  const Reopen without_id = reopen();
  EXPECT_FALSE(without_id.ok);
  EXPECT_EQ(without_id.code, 1714);
  EXPECT_EQ(without_id.message, "TWAIN bridge source reopen failed: ok");
  const Reopen reopened = reopen();
  EXPECT_TRUE(reopened.ok);
  EXPECT_EQ(reopened.helper_session, "s-9");
  EXPECT_EQ(RequestsOf("twain.open").back()["params"], json({{"source_id", "twain:Acme-F1:4"}}));
  const Reopen refused = reopen();
  EXPECT_EQ(refused.code, 1714);
  EXPECT_EQ(refused.message, "TWAIN bridge source reopen failed");
}

#if !defined(__i386__)  // only a 64-bit host lists through the x86 helper
// Without a child source of its own, a session is reopened through the
// route that a listing recorded for its source id.
TEST_F(BridgeWorkerTest, AReopenWithoutAChildSourceTakesTheSourcesRoute) {
  fake_.SetScript({{"requests",
                    {{"twain.list", {Listing({Source("twain:Acme-F1:4")})}},
                     {"twain.open", {Reply({{"session_id", "s-1"}})}}}}});
  // The helper's F1 is this process's twain:Acme-F1:1: a route, not a source.
  ASSERT_EQ(AppendBridgeSources({DirectSource("twain:Acme-F1:1", "F1")}).ids,
            std::vector<std::string>{"twain:Acme-F1:1"});
  ASSERT_EQ(Open().code, 0);
  struct Case {
    const char* source_id;
    std::int32_t code;
    std::string opened_helper_source;
  };
  const Case cases[] = {
      {"twain:Acme-F1:1", 0, "twain:Acme-F1:4"},
      {"twain:Acme-F9:1", 1711, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_id);
    const std::size_t opens = RequestsOf("twain.open").size();
    const std::int32_t code = OnHost<std::int32_t>([this, &c] {
      TwainSourceSession* session = worker_->FindSession("twain-session-1", nullptr, nullptr);
      session->source_id = c.source_id;
      session->helper_source_id.clear();
      session->helper_session_id.clear();
      std::int32_t failure = -1;
      return worker_->EnsureBridgeSession(session, &failure, nullptr) ? 0 : failure;
    });
    EXPECT_EQ(code, c.code);
    const std::vector<json> sent = RequestsOf("twain.open");
    if (c.opened_helper_source.empty()) {
      EXPECT_EQ(sent.size(), opens);
    } else {
      ASSERT_EQ(sent.size(), opens + 1);
      EXPECT_EQ(sent.back()["params"], json({{"source_id", c.opened_helper_source}}));
    }
  }
}
#endif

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
// answers with its own failure.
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
}  // namespace editor::module::twain
