// Sessions whose source lives in a child helper: opened, reopened after the
// helper was reset or lost, closed, and read and set through the helper,
// which holds the real TWAIN session.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "module/twain/bridge/bridge_session_calls.h"
#include "module/twain/bridge/helper_call.h"
#include "module/twain/bridge/helper_reply_readers.h"
#include "module/twain/bridge/helper_source_merge.h"
#include "module/twain/bridge/twain_bridge.h"
#include "module/twain/bridge/twain_bridge_ids.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/sources/twain_identity.h"
#include "module/twain/twain_json.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_result_codes.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Copies only the helper's code and message into any result type that has those two fields; each
// caller then reads its own data members from the reply.
template <typename Result>
void TakeCall(Result* result, const HelperReply& reply) {
  result->code = reply.code;
  result->message = reply.message;
}

// "CAP=value, …" of the settings whose entry of `results` (in the same
// order) is not "applied".
std::string SettingsNotApplied(const std::vector<TwainCapabilitySetting>& settings,
                               const std::vector<TwainCapabilitySetEntry>& results) {
  // Settings are matched to results by position, and a setting with no result at that position
  // counts as not applied. For example, settings A, B, C with results "applied" and "refused" give
  // "B=…, C=…". When a setting's cap is empty, its name stands in for it.
  std::string listed;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (i < results.size() && results[i].status == "applied") continue;
    if (!listed.empty()) listed += ", ";
    listed += (settings[i].cap.empty() ? settings[i].name : settings[i].cap) + "=" +
              settings[i].value_json;
  }
  return listed;
}

}  // namespace

// Only one open is tracked at a time: a new registration replaces the source id and signal of any
// earlier one.
void TwainWorker::SetPendingOpen(const std::string& source_id,
                                 std::shared_ptr<HelperCallSignal> cancel) {
  std::lock_guard<std::mutex> lock(pending_open_mutex);
  pending_open_source_id = source_id;
  pending_open_cancel = std::move(cancel);
}

// Clears only when both the source id and the signal pointer match. This keeps an earlier open of
// the same source from unregistering a later open's signal.
void TwainWorker::ClearPendingOpen(const std::string& source_id, const HelperCallSignal* cancel) {
  std::lock_guard<std::mutex> lock(pending_open_mutex);
  if (pending_open_source_id == source_id && pending_open_cancel.get() == cancel) {
    pending_open_source_id.clear();
    pending_open_cancel.reset();
  }
}

bool TwainWorker::CancelPendingOpen(const std::string& source_id) {
  // The signal belongs to the open that registered it: only that open's
  // helper calls wait on it, so a late cancel reaches nothing else.
  std::lock_guard<std::mutex> lock(pending_open_mutex);
  // An empty id never matches, even when no open is registered and the stored id is also empty.
  if (source_id.empty() || source_id != pending_open_source_id || !pending_open_cancel) {
    return false;
  }
  pending_open_cancel->Raise();
  return true;
}

TwainOpenResult TwainWorker::OpenBridgeSource(const std::string& source_id, const std::string& arch,
                                              const std::string& helper_source_id,
                                              bool verify_online) {
  TwainOpenResult result;
  // A child would open the inner bridge id in a child of its own, and so on.
  if (IsNestedBridgeId(source_id)) {
    TWAIN_LOG_WARN("[twain] rejected nested bridge id process_id={} source_id={}",
                   GetCurrentProcessId(), source_id);
    result.code = kNotFoundCode;
    result.message = "nested helper route is not allowed for a TWAIN bridge source";
    return result;
  }
  // A helper of the worker's own architecture is refused only for ids with the "twain:" prefix.
  // Other ids may still take that route.
  if (arch == RuntimeArch() && source_id.rfind("twain:", 0) == 0) {
    TWAIN_LOG_WARN(
        "[twain] rejected implicit same-architecture bridge process_id={} arch={} source_id={}",
        GetCurrentProcessId(), arch, source_id);
    result.code = kNotFoundCode;
    result.message = "same-architecture helper route is not allowed for a normal TWAIN source";
    return result;
  }
  // Any open session blocks a new open, whether or not it is bridged.
  if (!sessions.empty()) {
    result.code = kSessionConflictCode;
    result.message = "another TWAIN source session is already opened";
    return result;
  }
  std::shared_ptr<ScanmulePipeClient> client = HelperForArch(arch);
  // The helper executable is checked before any call, so a missing helper never reaches the cancel
  // registration below.
  if (!client->IsExecutablePresent()) {
    result.code = kDsmUnavailableCode;
    result.message = "TWAIN helper not found for " + arch;
    return result;
  }

  // The helper's own identity key of the source, as it listed it: the list
  // entry carries the bridge's product family in place of the helper's.
  std::string listed_key;
  // The key recorded for this bridge id takes precedence. Otherwise it is computed from the
  // matching listed source. When neither exists, listed_key stays empty.
  const auto helper_key = bridge_source_keys.find(source_id);
  if (helper_key != bridge_source_keys.end()) {
    listed_key = helper_key->second;
  } else {
    for (const TwainSourceInfo& listed : sources) {
      if (listed.source_id != source_id) continue;
      listed_key = MakeSourceKey(listed);
      break;
    }
  }

  // Every helper call of this open, the recovery's included, ends on a
  // cancel that names it.
  const auto cancel = std::make_shared<HelperCallSignal>();
  SetPendingOpen(source_id, cancel);
  // This guard's destructor unregisters the cancel on every return from here on, including the
  // error returns. It compares the signal only by pointer, so it needs no ownership of it.
  struct Unregister {
    TwainWorker* worker;
    const std::string& source_id;
    const HelperCallSignal* cancel;
    ~Unregister() { worker->ClearPendingOpen(source_id, cancel); }
  } unregister{this, source_id, cancel.get()};

  const auto timeouts = CurrentTwainTimeouts();
  std::string opened_source_id = helper_source_id;
  // The lambda captures opened_source_id by reference. After recovery changes that id, the second
  // call opens the newly found source.
  const auto open_in = [&](const std::shared_ptr<ScanmulePipeClient>& helper) {
    return CallAnyHelper(*helper, "twain.open",
                         {{"source_id", opened_source_id}, {"verify_online", verify_online}},
                         timeouts.helper_open_call, cancel.get());
  };
  HelperReply reply = open_in(client);

  // The recovery re-lists sources in the switched x86 helper and searches for the same source
  // again. If the listing itself fails, its failure reply becomes the open's result.
  if (X86FallbackApplies(arch, reply)) {
    const std::string first_error = reply.message;
    SwitchX86HelperToCompatProfile();
    client = HelperForArch("x86");
    reply = CallAnyHelper(*client, "twain.list", {{"refresh", true}}, timeouts.helper_call,
                          cancel.get());
    if (reply.code == 0) {
      // Without a listing the bridge id itself names the source.
      const std::string found_id = FindHelperSourceAgain(
          ParseSourceListJson(ReplyMember(reply.data, "sources")), listed_key, helper_source_id);
      if (!found_id.empty()) {
        // The route is recorded so that a later reopen in EnsureBridgeSession can find the
        // recovered id when the session's own helper id is empty.
        bridge_routes[source_id] = MakeBridgeId(arch, found_id);
        opened_source_id = found_id;
        reply = open_in(client);
      } else {
        reply = HelperNotCalled(kNotFoundCode,
                                "TWAIN source not found after DSM 2.3.0 recovery: " +
                                    (listed_key.empty() ? "source_id=" + helper_source_id
                                                        : "identity=" + listed_key));
      }
    }
    // The fallback is ended on every path through the recovery: found, not found, or listing
    // failed.
    EndX86Fallback("open", reply.code, first_error);
    // The ended child's pid and exit code are in the first error.
    if (reply.code != 0) reply.message += "; first error: " + first_error;
  }

  if (reply.code != 0) {
    TakeCall(&result, reply);
    return result;
  }
  // The session number advances only when an open succeeds.
  TwainSourceSession session;
  session.session_id = "twain-session-" + std::to_string(next_session_number++);
  session.source_id = source_id;
  session.source = ParseSourceJson(ReplyMember(reply.data, "source"));
  // The public id and the arch label replace what the helper reported, so callers never see the
  // helper's own source id.
  session.source.source_id = source_id;
  session.source.product_family = arch + " source via helper";
  session.bridged = true;
  session.helper_arch = arch;
  session.helper_source_id = opened_source_id;
  session.helper_session_id = ReadJsonString(reply.data, "session_id", "");
  // A reply without "opened" counts as opened.
  result.opened = ReadJsonBool(reply.data, "opened", true);
  result.session_id = session.session_id;
  result.source = session.source;
  sessions[session.session_id] = std::move(session);
  return result;
}

// Returns true at once while a helper session id is held. Otherwise it reopens the source in the
// helper and replays the remembered settings. Each of code, message and reopen_unsent is optional.
bool TwainWorker::EnsureBridgeSession(TwainSourceSession* session, std::int32_t* code,
                                      std::string* message, bool* reopen_unsent) {
  if (reopen_unsent != nullptr) *reopen_unsent = false;
  const auto fail = [&](std::int32_t failure_code, const std::string& text) {
    if (code != nullptr) *code = failure_code;
    if (message != nullptr) *message = text;
    return false;
  };
  if (session == nullptr || !session->bridged) {
    return fail(kNotFoundCode, "TWAIN bridge session not found");
  }
  if (!session->helper_session_id.empty()) return true;

  std::string helper_source = session->helper_source_id;
  std::string arch;
  std::string inner;
  // An empty helper source id is taken from the public id when that id is a bridge id for this
  // session's architecture.
  if (helper_source.empty() && ParseBridgeId(session->source_id, &arch, &inner) &&
      arch == session->helper_arch) {
    helper_source = inner;
  }
  if (helper_source.empty()) {
    // As a last resort, the route recorded by an x86 recovery is used, but only if it names the
    // same architecture.
    const auto route = bridge_routes.find(session->source_id);
    if (route == bridge_routes.end()) {
      return fail(kNotFoundCode, "TWAIN bridge source cannot be reopened");
    }
    if (ParseBridgeId(route->second, &arch, &inner) && arch == session->helper_arch) {
      helper_source = inner;
      TWAIN_LOG_INFO(
          "[twain] bridge session reopen uses mapped helper source={} arch={} helper_source={}",
          session->source_id, session->helper_arch, helper_source);
    }
    if (helper_source.empty()) {
      return fail(kNotFoundCode, "TWAIN bridge source cannot be reopened");
    }
  }

  // Unlike an open, this call carries no cancel signal.
  const HelperReply reply = CallHelper(*HelperForArch(session->helper_arch), "twain.open",
                                       {{"source_id", helper_source}},
                                       CurrentTwainTimeouts().helper_open_call);
  const std::string new_id = ReadJsonString(reply.data, "session_id", "");
  // An "ok" reply without a session id is treated as a failure here, just like an error code.
  if (reply.code != 0 || new_id.empty()) {
    TWAIN_LOG_WARN("[twain] bridge session reopen failed source={} arch={} code={} message={}",
                   session->source_id, session->helper_arch, reply.code, reply.message);
    // Reports whether the failed reopen was never delivered to any child.
    if (reopen_unsent != nullptr) *reopen_unsent = RequestNeverReachedAChild(reply);
    // A helper that answered "ok" without a session has still failed the
    // reopen: the code handed back must say so.
    if (reply.code == 0) {
      return fail(kTwainFailureCode, "TWAIN bridge source reopen failed: " + reply.message);
    }
    return fail(reply.code,
                reply.message.empty() ? "TWAIN bridge source reopen failed" : reply.message);
  }
  TWAIN_LOG_INFO("[twain] bridge session reopened source={} arch={} helper_session={}",
                 session->source_id, session->helper_arch, new_id);
  // The new id is stored only once the session is usable. On the failure path at the end, the id
  // stays empty.
  if (session->bridged_settings.empty()) {
    session->helper_session_id = new_id;
    return true;
  }
  // The new child knows nothing of what the session set: the same values
  // again, in the same order, before anything else.
  ScanmulePipeClient& client = *HelperForArch(session->helper_arch);
  const HelperReply applied = CallHelper(
      client, "twain.set_capabilities",
      {{"session_id", new_id}, {"capabilities", CapabilitySettingsToJson(session->bridged_settings)}},
      CurrentTwainTimeouts().helper_call);
  if (applied.code == 0) {
    session->helper_session_id = new_id;
    return true;
  }
  TWAIN_LOG_WARN("[twain] bridge session settings not applied again source={} arch={} code={} "
                 "message={}",
                 session->source_id, session->helper_arch, applied.code, applied.message);
  const std::vector<TwainCapabilitySetEntry> results = ParseCapabilitySetResultsJson(applied.data);
  // Only an answer from a live child that includes per-value results counts as a partial success.
  if (!applied.child_gone && !results.empty()) {
    // The child's source refused some values: the session goes on with
    // what the new child holds, and this call says what it lost.
    const std::vector<TwainCapabilitySetting> earlier = std::move(session->bridged_settings);
    session->bridged_settings.clear();
    RememberBridgedSettings(session, earlier, results, false);
    session->helper_session_id = new_id;
    // The session keeps the new id and stays usable, yet the call returns false so the caller
    // learns which values were lost.
    return fail(applied.code,
                "TWAIN bridge session settings could not be applied again in a new helper: " +
                    applied.message + "; not set again: " + SettingsNotApplied(earlier, results));
  }
  // Without an answer for each value, a session without its settings is
  // not used: the next use tries again.
  if (!applied.child_gone) {
    // The new session is closed so the child does not hold a session this worker has not recorded.
    // A gone child needs no close.
    CallHelper(client, "twain.close", {{"session_id", new_id}}, CurrentTwainTimeouts().helper_call);
  }
  // helper_session_id remains empty here, so the next use of the session attempts the whole reopen
  // again.
  return fail(applied.code,
              "TWAIN bridge session settings could not be applied again in a new helper: " +
                  applied.message);
}

TwainCloseResult TwainWorker::CloseBridgeSession(TwainSourceSession& session,
                                                 std::chrono::milliseconds timeout,
                                                 bool at_clean_up) {
  TwainCloseResult result;
  // A copy is taken because the erase below destroys the referenced session, while the logs and
  // the erase still need its ids.
  const TwainSourceSession closing = session;
  result.closed = true;
  result.was_opened = true;
  // A session whose helper id was cleared after a helper reset is dropped without any call and
  // reported as closed.
  if (!closing.helper_session_id.empty()) {
    ScanmulePipeClient& client = *HelperForArch(closing.helper_arch);
    const nlohmann::json params = {{"session_id", closing.helper_session_id}};
    const HelperReply reply = at_clean_up ? CallHelperAtCleanUp(client, "twain.close", params, timeout)
                                          : CallHelper(client, "twain.close", params, timeout);
    if (reply.child_gone) {
      // The child took its session along: nothing is left open.
      TWAIN_LOG_WARN("[twain] bridged session closed with its child source={} arch={} code={} "
                     "message={}",
                     closing.source_id, closing.helper_arch, reply.code, reply.message);
    } else {
      TakeCall(&result, reply);
      // When the reply omits "closed", success of the call decides it.
      result.closed = ReadJsonBool(reply.data, "closed", reply.code == 0);
      result.was_opened = ReadJsonBool(reply.data, "was_opened", true);
    }
    // A child that refused the close still holds its session, and so does
    // this worker.
    if (!result.closed) {
      TWAIN_LOG_WARN("[twain] bridged session kept after a refused close source={} arch={} "
                     "code={} message={}",
                     closing.source_id, closing.helper_arch, reply.code, reply.message);
      return result;
    }
  }
  // Every successful close also clears all change signatures, not just the ones belonging to this
  // session.
  sessions.erase(closing.session_id);
  change_signatures.clear();
  return result;
}

TwainGetCapabilitiesResult TwainWorker::GetBridgeCapabilities(TwainSourceSession& session) {
  TwainGetCapabilitiesResult result;
  const HelperReply reply = CallBridgeSession(*this, session, "twain.get_capabilities",
                                              nlohmann::json::object(),
                                              CurrentTwainTimeouts().helper_call);
  TakeCall(&result, reply);
  const nlohmann::json capabilities = ReplyMember(reply.data, "capabilities");
  // A missing or non-array member leaves the list empty, with the code and message still taken
  // from the reply.
  if (capabilities.is_array()) {
    for (const nlohmann::json& element : capabilities) {
      result.capabilities.push_back(ParseCapabilityJson(element));
    }
  }
  return result;
}

TwainSetCapabilitiesResult TwainWorker::SetBridgeCapabilities(
    TwainSourceSession& session, const TwainSetCapabilitiesRequest& request) {
  TwainSetCapabilitiesResult result;
  const HelperReply reply = CallBridgeSession(
      *this, session, "twain.set_capabilities",
      {{"capabilities", CapabilitySettingsToJson(request.capabilities)}},
      CurrentTwainTimeouts().helper_call);
  TakeCall(&result, reply);
  result.applied = ReadJsonBool(reply.data, "applied", false);
  result.requires_reload = ReadJsonBool(reply.data, "requires_reload", false);
  result.results = ParseCapabilitySetResultsJson(reply.data);
  // The request is remembered even when the call fails, with the success flag passed along. These
  // remembered settings are what a reopen replays.
  RememberBridgedSettings(&session, request.capabilities, result.results, reply.code == 0);
  return result;
}

}  // namespace editor::module::twain
