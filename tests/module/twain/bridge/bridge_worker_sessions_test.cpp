// Bridged sessions of the worker with the fake child helper standing in
// for the helper program: the replies they must read tolerantly, and how a
// session survives a child that was lost, restarted or refused its close.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge_worker_fixture.h"
#include "module/twain/bridge/bridge_session_calls.h"

namespace editor::module::twain::testing {
namespace {

using ::testing::StartsWith;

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
  ASSERT_FALSE(RequestsOf("twain.set_capabilities").empty());
  EXPECT_EQ(RequestsOf("twain.set_capabilities").back()["params"],
            json::parse(R"({"capabilities":[{"cap":"ICAP_XRESOLUTION","name":"","value":300}],
                            "session_id":"s-2"})"));
}

// A call that loses its child (here: it times out, and the child is ended)
// forgets the child's session; the next use opens the session again in a
// new child, under the same public session id.
TEST_F(BridgeWorkerTest, TheNextUseAfterACallLostItsChildReopensTheSession) {
  // Long enough for a busy child to read the request that it never
  // answers, and for a child just started to answer: the read is checked,
  // so the call waits all of it.
  ScopedTwainTimeouts patient([](TwainTimeouts* t) { t->helper_call = 20000ms; });
  fake_.SetScript({{"requests",
                    {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                     {"twain.get_capabilities", {{{"hang", true}}}}}}});
  ASSERT_EQ(Open().session_id, "twain-session-1");
  const TwainGetCapabilitiesResult read = OnHost<TwainGetCapabilitiesResult>(
      [this] { return worker_->GetCapabilities("twain-session-1"); });
  EXPECT_EQ(read.code, 1902);
  EXPECT_THAT(read.message, StartsWith("TWAIN helper RPC twain.get_capabilities timed out after 20000 ms"));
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
  ASSERT_FALSE(RequestsOf("twain.set_capabilities").empty());
  EXPECT_EQ(RequestsOf("twain.set_capabilities").back()["params"].value("session_id", ""), "s-1");
}

// A request is sent to a new child only when no child can have read it. A
// request that the child worked on before it ended is answered with that
// failure, naming the ended child, and is not sent again; the session is
// reopened at its next use.
TEST_F(BridgeWorkerTest, OnlyARequestNoChildCouldReadIsSentAgain) {
  const char* const methods[] = {"twain.profile_save", "twain.scan", "twain.set_capabilities"};
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    const std::size_t starts = fake_.Records("start").size();
    fake_.SetScript({{"requests",
                      {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                       {method, {{{"delay_ms", 300}, {"exit", 7}}}}}}});
    ASSERT_EQ(Open().code, 0);
    const HelperReply reply = OnHost<HelperReply>([this, method] {
      TwainSourceSession* session = worker_->FindSession("twain-session-1", nullptr, nullptr);
      return CallBridgeSession(*worker_, *session, method, json::object(), 10s);
    });
    EXPECT_EQ(reply.code, 1902);
    const std::string pid = std::to_string(fake_.Records("start").back().value("pid", 0));
    EXPECT_THAT(reply.message,
                StartsWith(std::string("TWAIN helper RPC ") + method +
                           " read response failed: helper_pid=" + pid + ", exit_code=0x"));
    EXPECT_EQ(RequestsOf(method).size(), 1u);
    EXPECT_EQ(fake_.Records("start").size(), starts + 1);

    const TwainGetCapabilitiesResult next = OnHost<TwainGetCapabilitiesResult>(
        [this] { return worker_->GetCapabilities("twain-session-1"); });
    EXPECT_EQ(next.code, 0) << next.message;
    EXPECT_EQ(fake_.Records("start").size(), starts + 2);
  }
}

TEST_F(BridgeWorkerTest, ARequestOrAReopenThatMetAnEndedChildIsSentToANewOne) {
  fake_.SetScript({{"requests", {{"twain.open", {Reply({{"session_id", "s-1"}})}}}}});
  ASSERT_EQ(Open().code, 0);
  struct Case {
    const char* name;
    bool session_lost;  // the child's session was forgotten before it ended
  };
  const Case cases[] = {{"the request", false}, {"the reopen", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t starts = fake_.Records("start").size();
    const std::size_t opens = RequestsOf("twain.open").size();
    if (c.session_lost) {
      OnHost<bool>([this] {
        worker_->FindSession("twain-session-1", nullptr, nullptr)->helper_session_id.clear();
        return true;
      });
    }
    ASSERT_TRUE(fake_.EndChild(starts - 1, 5));
    const TwainGetCapabilitiesResult read = OnHost<TwainGetCapabilitiesResult>(
        [this] { return worker_->GetCapabilities("twain-session-1"); });
    EXPECT_EQ(read.code, 0) << read.message;
    EXPECT_EQ(fake_.Records("start").size(), starts + 1);
    // The ended child read nothing; the new one opened the session.
    EXPECT_EQ(RequestsOf("twain.open").size(), opens + 1);
    EXPECT_EQ(RequestsOf("twain.get_capabilities").size(), fake_.Records("start").size() - 1);
  }
}

// A session reopened in a new child gets there, first, the capability
// values it had set (the last value of each, in order); a value that cannot
// be set again fails the call that needed the new child, and when the
// child's answer does not say what became of each value, the new child's
// session is closed.
TEST_F(BridgeWorkerTest, ANewChildGetsTheSettingsTheSessionHadSet) {
  const json profile = {{"profile_id", "p-1"},
                        {"capabilities", {{{"cap", "ICAP_PIXELTYPE"}, {"value", "TWPT_GRAY"}}}}};
  fake_.SetScript({{"requests",
                    {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                     {"twain.set_capabilities",
                      {Reply({{"applied", true}}),
                       Reply({{"results",
                               {{{"cap", "ICAP_XRESOLUTION"}, {"status", "applied"}},
                                {{"cap", "ICAP_CONTRAST"}, {"status", "failed"}}}}},
                             1713, "not all")}},
                     {"twain.profile_apply", {Reply({{"applied", true}, {"profile", profile}})}}}}});
  ASSERT_EQ(Open().code, 0);
  const auto set = [this](const std::vector<TwainCapabilitySetting>& settings) {
    return OnHost<TwainSetCapabilitiesResult>(
        [this, settings] { return worker_->SetCapabilities({"twain-session-1", settings}); });
  };
  ASSERT_EQ(set({{"ICAP_XRESOLUTION", "", "300"}}).code, 0);
  TwainProfileRequest apply;
  apply.session_id = "twain-session-1";
  apply.profile_id = "p-1";
  ASSERT_EQ(OnHost<TwainProfileResult>([this, apply] { return worker_->ApplyProfile(apply); }).code,
            0);
  ASSERT_EQ(set({{"ICAP_XRESOLUTION", "", "400"}, {"ICAP_CONTRAST", "", "5"}}).code, 1713);
  const json kept = json::parse(R"([{"cap":"ICAP_PIXELTYPE","name":"","value":"TWPT_GRAY"},
                                   {"cap":"ICAP_XRESOLUTION","name":"","value":400}])");

  struct Case {
    const char* name;
    json set_step;
    std::int32_t code;
    std::string message;
    std::vector<std::string> methods;  // what the new child was sent
  };
  const Case cases[] = {
      {"the values are set again", Reply({{"applied", true}}), 0, "ok",
       {"twain.open", "twain.set_capabilities", "twain.get_capabilities"}},
      {"a value cannot be set again", Reply(json::object(), 1713, "refused"), 1713,
       "TWAIN bridge session settings could not be applied again in a new helper: refused",
       {"twain.open", "twain.set_capabilities", "twain.close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.SetScript({{"requests",
                      {{"twain.open", {Reply({{"session_id", "s-2"}})}},
                       {"twain.set_capabilities", {c.set_step}}}}});
    ASSERT_TRUE(fake_.EndChild(fake_.Records("start").size() - 1, 5));
    const std::size_t sent = fake_.Requests().size();
    const TwainGetCapabilitiesResult read = OnHost<TwainGetCapabilitiesResult>(
        [this] { return worker_->GetCapabilities("twain-session-1"); });
    EXPECT_EQ(read.code, c.code);
    EXPECT_EQ(read.message, c.message);
    const std::vector<json> requests = fake_.Requests();
    std::vector<std::string> methods;
    for (std::size_t i = sent; i < requests.size(); ++i) {
      methods.push_back(requests[i].value("method", ""));
    }
    EXPECT_EQ(methods, c.methods);
    EXPECT_EQ(RequestsOf("twain.set_capabilities").back()["params"],
              (json{{"session_id", "s-2"}, {"capabilities", kept}}));
  }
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
// is gone took it along, and the close succeeds.
TEST_F(BridgeWorkerTest, AClosedSessionStaysWhileItsChildStillHoldsIt) {
  struct Case {
    const char* name;
    json close_step;
    std::int32_t code;
    bool closed;
    bool kept;
    bool end_child_first = false;
  };
  const Case cases[] = {
      {"the child closes", Reply({{"closed", true}}), 0, true, false},
      {"the child refuses", Reply({{"closed", false}}, 1712, "TWAIN source is scanning"), 1712,
       false, true},
      {"the child answers without closing", Reply({{"closed", false}}), 0, false, true},
      {"the child does not answer and is ended", {{"hang", true}}, 0, true, false},
      {"the child ends during the close", {{"exit", 3}}, 0, true, false},
      {"the child had ended before the close", Reply({{"closed", false}}), 0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shortened only for the child that never answers, of which nothing
    // more is checked; the others answer within the shipped limit.
    ScopedTwainTimeouts close_limit([&c](TwainTimeouts* t) {
      if (c.close_step.contains("hang")) t->helper_call = 3000ms;
    });
    worker_->Stop();
    worker_ = TwainWorker::Create(std::make_shared<TwainTaskSnapshotStore>());
    fake_.SetScript({{"requests",
                      {{"twain.open", {Reply({{"session_id", "s-1"}})}},
                       {"twain.close", {c.close_step}}}}});
    ASSERT_EQ(Open().session_id, "twain-session-1");
    if (c.end_child_first) {
      ASSERT_TRUE(fake_.EndChild(fake_.Records("start").size() - 1, 5));
    }
    const std::size_t starts = fake_.Records("start").size();
    const TwainCloseResult closed =
        OnHost<TwainCloseResult>([this] { return worker_->CloseSource("twain-session-1"); });
    EXPECT_EQ(closed.code, c.code) << closed.message;
    EXPECT_EQ(closed.closed, c.closed);
    EXPECT_TRUE(closed.was_opened);
    EXPECT_EQ(OnHost<bool>([this] {
                return worker_->FindSession("twain-session-1", nullptr, nullptr) != nullptr;
              }),
              c.kept);
    EXPECT_EQ(fake_.Records("start").size(), starts) << "no child is started to close";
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
  ASSERT_FALSE(RequestsOf("twain.open").empty());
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
      ASSERT_FALSE(sent.empty());
      EXPECT_EQ(sent.back()["params"], json({{"source_id", c.opened_helper_source}}));
    }
  }
}
#endif

}  // namespace
}  // namespace editor::module::twain::testing
