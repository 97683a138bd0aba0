#include "module/twain/bridge/twain_bridge_ids.h"

#include "module/twain/bridge/twain_helper_mode.h"

namespace editor::module::twain {

std::vector<std::string> ListBridgeArchitectures(bool include_x64) {
  if (IsHelperMode()) return {};
  std::vector<std::string> architectures;
  if (include_x64) architectures.push_back("x64");
  architectures.push_back("x86");
  return architectures;
}

bool ParseBridgeId(std::string_view id, std::string* arch, std::string* inner_id) {
  constexpr std::string_view kPrefix = "twain-bridge:";
  if (id.substr(0, kPrefix.size()) != kPrefix) return false;
  const std::string_view rest = id.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size()) return false;
  if (arch != nullptr) *arch = std::string(rest.substr(0, colon));
  if (inner_id != nullptr) *inner_id = std::string(rest.substr(colon + 1));
  return true;
}

}  // namespace editor::module::twain
