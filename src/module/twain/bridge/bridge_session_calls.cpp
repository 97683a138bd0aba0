#include "module/twain/bridge/bridge_session_calls.h"

#include <algorithm>
#include <utility>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_result_codes.h"

namespace editor::module::twain {
namespace {

// The child answered, but holds no session under the id it was sent: it is
// not the child that opened it.
bool ChildDoesNotKnowSession(const HelperReply& reply) {
  return reply.code == kNotFoundCode && reply.message == kSessionNotFoundMessage;
}

}  // namespace

HelperReply CallBridgeSession(TwainWorker& worker, TwainSourceSession& session,
                              const std::string& method, nlohmann::json params,
                              std::chrono::milliseconds timeout) {
  for (int attempt = 1;; ++attempt) {
    HelperReply reply;
    // A reopen whose request met a child that had ended stopped that
    // child: the next one starts a new child.
    bool reopen_unsent = false;
    if (!worker.EnsureBridgeSession(&session, &reply.code, &reply.message, &reopen_unsent)) {
      if (attempt == 1 && reopen_unsent) continue;
      return reply;
    }
    params["session_id"] = session.helper_session_id;
    reply = CallHelper(*worker.HelperForArch(session.helper_arch), method, params, timeout);
    const bool lost = reply.child_gone;
    const bool unknown = ChildDoesNotKnowSession(reply);
    if (!lost && !unknown) return reply;

    TWAIN_LOG_WARN(
        "[twain] bridge session lost its child session source={} arch={} helper_session={} "
        "method={} code={} message={}",
        session.source_id, session.helper_arch, session.helper_session_id, method, reply.code,
        reply.message);
    WriteTwainTrace("bridge_session_child_lost source_session=" + session.session_id +
                    " arch=" + session.helper_arch + " method=" + method +
                    " code=" + std::to_string(reply.code));
    session.helper_session_id.clear();
    // Sent once more: a request that no child can have read (the child had
    // ended before it was written), or one that the child did not take for
    // lack of the session. A request the child may have worked on is not
    // sent again; nor is one whose child was stopped for a time-out or a
    // cancel.
    if (attempt > 1 || !(RequestNeverReachedAChild(reply) || unknown)) return reply;
  }
}

void RememberBridgedSettings(TwainSourceSession* session,
                             const std::vector<TwainCapabilitySetting>& settings,
                             const std::vector<TwainCapabilitySetEntry>& results, bool all_applied) {
  std::vector<TwainCapabilitySetting>& kept = session->bridged_settings;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (!all_applied && (i >= results.size() || results[i].status != "applied")) continue;
    // Only the last value of a capability counts: the list stays as long
    // as the capabilities set.
    const TwainCapabilitySetting& setting = settings[i];
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&setting](const TwainCapabilitySetting& earlier) {
                                return earlier.cap == setting.cap && earlier.name == setting.name;
                              }),
               kept.end());
    kept.push_back(setting);
  }
}

}  // namespace editor::module::twain
