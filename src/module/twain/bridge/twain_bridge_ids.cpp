/*
 * Makes and checks bridge ids, and picks which helper architectures a listing consults. An id is
 * the prefix, a non-empty architecture, a colon and a non-empty inner id. ParseBridgeId is the one
 * reader, and IsNestedBridgeId and DsmSourceIdOf build on it.
 */
#include "module/twain/bridge/twain_bridge_ids.h"

#include "module/twain/host/twain_helper_mode.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::string_view kBridgePrefix = "twain-bridge:";

}  // namespace

std::vector<std::string> ListBridgeArchitectures(bool include_x64) {
  if (IsHelperMode()) return {};
  std::vector<std::string> architectures;
  if (include_x64) architectures.push_back("x64");
  if (RuntimeArch() != "x86") architectures.push_back("x86");
  return architectures;
}

bool ParseBridgeId(std::string_view id, std::string* arch, std::string* inner_id) {
  if (id.substr(0, kBridgePrefix.size()) != kBridgePrefix) return false;
  const std::string_view rest = id.substr(kBridgePrefix.size());
  const std::size_t colon = rest.find(':');
  // Only the first colon splits the id, so the inner id may hold colons.
  // "twain-bridge:x86:twain:5" gives x86 and "twain:5"; "twain-bridge::a" and "twain-bridge:x86:"
  // are rejected.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size()) return false;
  if (arch != nullptr) *arch = std::string(rest.substr(0, colon));
  if (inner_id != nullptr) *inner_id = std::string(rest.substr(colon + 1));
  return true;
}

bool IsNestedBridgeId(std::string_view id) {
  std::string inner;
  return ParseBridgeId(id, nullptr, &inner) &&
         std::string_view(inner).substr(0, kBridgePrefix.size()) == kBridgePrefix;
}

std::string MakeBridgeId(const std::string& arch, const std::string& inner_id) {
  return std::string(kBridgePrefix) + arch + ":" + inner_id;
}

std::string DsmSourceIdOf(const std::string& source_id) {
  std::string dsm_id = source_id;
  // A failed parse leaves dsm_id untouched, so a plain "twain:5" passes through as itself.
  ParseBridgeId(source_id, nullptr, &dsm_id);
  return dsm_id.rfind("twain:", 0) == 0 ? dsm_id : std::string();
}

}  // namespace editor::module::twain
