#include "module/twain/bridge/bridge_session_calls.h"

#include <utility>

#include "module/twain/bridge/scanmule_pipe_client.h"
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
    // A reopen that met a child which had ended stopped that child: the
    // next one starts a new child.
    if (!worker.EnsureBridgeSession(&session, &reply.code, &reply.message)) {
      if (attempt == 1 && DiagnosticsShowHelperExited(reply.message)) continue;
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
    // A child stopped for a time-out or a cancel is not asked again; one
    // that had ended, or that never held the session, is replaced.
    const bool ended = lost && DiagnosticsShowHelperExited(reply.message);
    if (attempt > 1 || !(ended || unknown)) return reply;
  }
}

}  // namespace editor::module::twain
