// One request to a child helper with everything its reply carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/bridge/scanmule_pipe_client.h"

namespace editor::module::twain {

struct HelperReply {
  nlohmann::json data;  // null when the call failed without a reply
  std::int32_t code = 0;
  std::string message;
  // The call left no child running: whatever session it held is gone.
  bool child_gone = false;
  // The whole request went into the pipe: the child may have acted on it.
  bool request_written = false;
  // The child let go by itself (it ended, or its pipe broke).
  bool child_ended = false;
  // The number of the child's start that got the request (0: none).
  std::uint64_t child = 0;
};

// The call ends by its time-out, by `cancel` (when given) and, when the
// calling thread runs a provider operation, by that operation's deadline.
// With `only_child` it reaches that child of the client or none (see
// HelperCallEnds).
HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout,
                       const HelperCallSignal* cancel = nullptr, std::uint64_t only_child = 0);

// A call of the worker's clean-up after its stop: it goes through the
// stop, to the child that runs only (none is started for it), within its
// time-out.
HelperReply CallHelperAtCleanUp(ScanmulePipeClient& client, const std::string& method,
                                const nlohmann::json& params, std::chrono::milliseconds timeout,
                                std::uint64_t only_child = 0);

}  // namespace editor::module::twain
