// Requests about a bridged session, sent to the child helper that holds
// the session, and what a failed call says about that child.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/helper_call.h"

namespace editor::module::twain {

class TwainWorker;
struct TwainSourceSession;

// True when a call failed without an answer from the child and left no
// child behind: the client stopped it (a failed write or read, a time-out,
// a cancel) or could not start one. Whatever session the child held is
// gone with it. An invalid reply leaves the child running.
bool CallLostChild(const HelperReply& reply);

// Sends `method` with `params` and the child's session id ("session_id") to
// the child that holds the session, reopening the child's session first
// when there is none. A call that loses the child, or that the child
// answers without knowing the session, forgets the child's session id; when
// the child had ended before it answered, or did not know the session, the
// session is reopened and the request sent once more.
HelperReply CallBridgeSession(TwainWorker& worker, TwainSourceSession& session,
                              const std::string& method, nlohmann::json params,
                              std::chrono::milliseconds timeout);

}  // namespace editor::module::twain
