// Requests about a bridged session, sent to the child helper that holds
// the session.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/helper_call.h"
#include "module/twain/twain_provider.h"

namespace editor::module::twain {

class TwainWorker;

// Sends `method` with `params` and the child's session id ("session_id") to
// the child that holds the session, reopening the child's session first
// when there is none. A call that loses the child, or that the child
// answers without knowing the session, forgets the child's session id.
// The session is reopened and the request sent once more only when no
// child can have read it (the child had ended before it was written) or
// the child did not know the session; a request that was written to a
// child that then ended is answered with that failure, and the session is
// reopened at its next use.
HelperReply CallBridgeSession(TwainWorker& worker, TwainSourceSession& session,
                              const std::string& method, nlohmann::json params,
                              std::chrono::milliseconds timeout);

// Adds to the session's settings those of `settings` that its child
// applied: all when `all_applied`, else those whose entry of `results` (in
// the same order) says "applied". A capability set again moves to the end
// with its new value.
void RememberBridgedSettings(TwainSourceSession* session,
                             const std::vector<TwainCapabilitySetting>& settings,
                             const std::vector<TwainCapabilitySetEntry>& results, bool all_applied);

}  // namespace editor::module::twain
