#include "module/twain/bridge/helper_call.h"

#include <algorithm>
#include <limits>

namespace editor::module::twain {

HelperReply CallHelper(ScanmulePipeClient& client, const std::string& method,
                       const nlohmann::json& params, std::chrono::milliseconds timeout) {
  const auto limit = std::chrono::milliseconds(std::numeric_limits<std::int32_t>::max());
  HelperReply reply;
  reply.data = client.Call(method, params, static_cast<std::int32_t>(std::min(timeout, limit).count()),
                           &reply.code, &reply.message);
  return reply;
}

}  // namespace editor::module::twain
