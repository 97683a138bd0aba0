// Requests about a bridged session, sent to the child helper that holds
// the session.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/helper_call.h"

namespace editor::module::twain {

class TwainWorker;
struct TwainSourceSession;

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
