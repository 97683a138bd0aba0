#include "module/twain/bridge/helper_call.h"

#include <algorithm>
#include <limits>

#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {
namespace {

HelperReply Send(ScanmulePipeClient& client, const std::string& method,
                 const nlohmann::json& params, std::chrono::milliseconds timeout,
                 const HelperCallEnds& ends) {
  const auto limit = std::chrono::milliseconds(std::numeric_limits<std::int32_t>::max());
  HelperReply reply;
  HelperCallFate fate;
  const auto timeout_ms = static_cast<std::int32_t>(std::min(timeout, limit).count());
  reply.data = client.Call(method, params, timeout_ms, &reply.code, &reply.message, ends, &fate);
  reply.child_gone = fate.child_gone;
  reply.request_written = fate.request_written;
  reply.child_ended = fate.child_ended;
  reply.child = fate.child;
  return reply;
}

}  // namespace

HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout,
                       const HelperCallSignal* cancel, std::uint64_t only_child) {
  HelperCallEnds ends;
  ends.deadline = CurrentOperationDeadline();
  ends.cancel = cancel;
  ends.only_child = only_child;
  return Send(client, method, params, timeout, ends);
}

HelperReply CallHelperAtCleanUp(ScanmulePipeClient& client, const std::string& method,
                                const nlohmann::json& params, std::chrono::milliseconds timeout,
                                std::uint64_t only_child) {
  HelperCallEnds ends;
  ends.clean_up = true;
  ends.only_child = only_child;
  return Send(client, method, params, timeout, ends);
}

}  // namespace editor::module::twain
