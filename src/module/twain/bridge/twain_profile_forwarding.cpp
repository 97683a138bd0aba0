// Profile operations of a session that a child helper serves: the same
// method, sent to that helper with the child's own session id (reopened in
// a new child when the last one is gone).
#include <string>

#include "module/twain/bridge/bridge_session_calls.h"
#include "module/twain/bridge/helper_reply_readers.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/profiles/twain_profile_store.h"
#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

// Every forwarded call sends the session's source_id together with the request's key, id, name and
// capability settings.
nlohmann::json ProfileRpcParams(const TwainSourceSession& session,
                                const TwainProfileRequest& request) {
  return {{"source_id", session.source.source_id},
          {"source_key", request.source_key},
          {"profile_id", request.profile_id},
          {"name", request.name},
          {"capabilities", CapabilitySettingsToJson(request.capabilities)}};
}

}  // namespace

// The method name is passed through unchanged. The reply's code and message are returned even on
// failure, and any flag missing from data reads as false.
TwainProfileResult TwainWorker::ForwardProfileToHelper(TwainSourceSession& session,
                                                       const std::string& method,
                                                       const TwainProfileRequest& request) {
  const HelperReply reply = CallBridgeSession(*this, session, method,
                                              ProfileRpcParams(session, request),
                                              CurrentTwainTimeouts().helper_call);
  TwainProfileResult result;
  result.code = reply.code;
  result.message = reply.message;
  result.applied = ReadJsonBool(reply.data, "applied", false);
  result.saved = ReadJsonBool(reply.data, "saved", false);
  result.deleted = ReadJsonBool(reply.data, "deleted", false);
  // Without a "profile" member the result keeps a default profile, so an apply then records no
  // capabilities for it.
  if (reply.data.is_object() && reply.data.contains("profile")) {
    result.profile = ParseProfileJson(reply.data["profile"]);
  }
  // Only apply updates the session's bridged settings. The last argument marks whether the whole
  // profile took effect: code 0 and applied true.
  if (method == "twain.profile_apply") {
    result.results = ParseCapabilitySetResultsJson(reply.data);
    RememberBridgedSettings(&session, result.profile.capabilities, result.results,
                            reply.code == 0 && result.applied);
  }
  return result;
}

TwainProfileListResult TwainWorker::ListHelperProfiles(TwainSourceSession& session,
                                                       const TwainProfileRequest& request) {
  const HelperReply reply = CallBridgeSession(*this, session, "twain.profile_list",
                                              ProfileRpcParams(session, request),
                                              CurrentTwainTimeouts().helper_call);
  TwainProfileListResult result;
  result.code = reply.code;
  result.message = reply.message;
  // A missing or non-array "profiles" member yields an empty list, but the reply's code and
  // message are kept.
  const nlohmann::json listed = ReplyMember(reply.data, "profiles");
  if (listed.is_array()) {
    for (const nlohmann::json& element : listed) result.profiles.push_back(ParseProfileJson(element));
  }
  return result;
}

}  // namespace editor::module::twain
