#include "module/twain/bridge/helper_call.h"

#include <algorithm>
#include <limits>

#include "module/twain/twain_timeouts.h"

namespace editor::module::twain {

HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout,
                       const HelperCallSignal* cancel, std::uint64_t only_child) {
  const auto limit = std::chrono::milliseconds(std::numeric_limits<std::int32_t>::max());
  HelperCallEnds ends;
  ends.deadline = CurrentOperationDeadline();
  ends.cancel = cancel;
  ends.only_child = only_child;
  HelperReply reply;
  const auto timeout_ms = static_cast<std::int32_t>(std::min(timeout, limit).count());
  reply.data = client.Call(method, params, timeout_ms, &reply.code, &reply.message, ends,
                           &reply.child_gone, &reply.child);
  return reply;
}

}  // namespace editor::module::twain
