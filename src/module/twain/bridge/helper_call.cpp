/*
 * Turns one pipe-client call into a HelperReply. Every call goes through Send, which clamps the
 * time-out and lets the client write the call's fate straight into the reply. CallHelper bounds
 * the call by the current operation's deadline and an optional cancel. CallAnyHelper repeats a
 * call once when no child can have read it. CallHelperAtCleanUp drops both the deadline and the
 * cancel, and marks the call as clean-up instead.
 */
#include "module/twain/bridge/helper_call.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {
namespace {

HelperReply Send(ScanmulePipeClient& client, const std::string& method,
                 const nlohmann::json& params, std::chrono::milliseconds timeout,
                 const HelperCallEnds& ends) {
  // The client takes an int32 millisecond count, so longer time-outs are capped at 2147483647 ms,
  // about 24.8 days.
  const auto limit = std::chrono::milliseconds(std::numeric_limits<std::int32_t>::max());
  HelperReply reply;
  const auto timeout_ms = static_cast<std::int32_t>(std::min(timeout, limit).count());
  // The reply is passed as the fate out-parameter as well, since HelperReply derives from
  // HelperCallFate, so child_ended and request_written land in the same object that is returned.
  reply.data = client.Call(method, params, timeout_ms, &reply.code, &reply.message, ends, &reply);
  return reply;
}

}  // namespace

HelperReply HelperNotCalled(std::int32_t code, std::string message) {
  // The data stays null and the fate stays default-constructed.
  HelperReply reply;
  reply.code = code;
  reply.message = std::move(message);
  return reply;
}

HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout,
                       const HelperCallSignal* cancel, std::uint64_t only_child) {
  HelperCallEnds ends;
  ends.deadline = CurrentOperationDeadline();
  ends.cancel = cancel;
  ends.only_child = only_child;
  return Send(client, method, params, timeout, ends);
}

HelperReply CallAnyHelper(ScanmulePipeClient& client, const std::string& method,
                          const nlohmann::json& params, std::chrono::milliseconds timeout,
                          const HelperCallSignal* cancel) {
  const HelperReply reply = CallHelper(client, method, params, timeout, cancel);
  // The client let the ended child go: the next call starts a new one.
  if (!RequestNeverReachedAChild(reply)) return reply;
  return CallHelper(client, method, params, timeout, cancel);
}

bool RequestNeverReachedAChild(const HelperCallFate& fate) {
  // Both conditions are needed: a written request may already have been read by the child before
  // it ended.
  return fate.child_ended && !fate.request_written;
}

HelperReply CallHelperAtCleanUp(ScanmulePipeClient& client, const std::string& method,
                                const nlohmann::json& params, std::chrono::milliseconds timeout,
                                std::uint64_t only_child) {
  HelperCallEnds ends;
  // No deadline and no cancel are set, so neither the operation's deadline nor the worker's stop
  // cuts this call short.
  ends.clean_up = true;
  ends.only_child = only_child;
  return Send(client, method, params, timeout, ends);
}

}  // namespace editor::module::twain
