// One request to a child helper with everything its reply carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {

// What became of the call (see HelperCallFate), and the child's answer.
struct HelperReply : HelperCallFate {
  nlohmann::json data;  // null when the call failed without a reply
  std::int32_t code = 0;
  std::string message;
};

// The answer to a request that no child was asked: `code` and `message`,
// no data, no child.
HelperReply HelperNotCalled(std::int32_t code, std::string message);

// The call ends by its time-out, by `cancel` (when given) and, when the
// calling thread runs a provider operation, by that operation's deadline.
// With `only_child` it reaches that child of the client or none (see
// HelperCallEnds).
HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout,
                       const HelperCallSignal* cancel = nullptr, std::uint64_t only_child = 0);

// As CallHelper, for a request that no particular child has to serve (one
// that holds no session there): when no child can have read it, it is sent
// once more, to a new child of the client (the same DSM profile).
HelperReply CallAnyHelper(ScanmulePipeClient& client, const std::string& method,
                          const nlohmann::json& params, std::chrono::milliseconds timeout,
                          const HelperCallSignal* cancel = nullptr);

// The call's request never went into a pipe, and its child had ended: no
// child can have read it.
bool RequestNeverReachedAChild(const HelperCallFate& fate);

// A call of the worker's clean-up after its stop: it goes through the
// stop, to the child that runs only (none is started for it), within its
// time-out.
HelperReply CallHelperAtCleanUp(ScanmulePipeClient& client, const std::string& method,
                                const nlohmann::json& params, std::chrono::milliseconds timeout,
                                std::uint64_t only_child = 0);

}  // namespace editor::module::twain
