// Reading a capability's current value by its name (the transfer mechanism,
// the file format), for the scan's resolution of what the source will do.
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_json.h"

namespace editor::module::twain {

bool TwainWorker::ReadCapabilityValueText(TwainSourceSession* session, TW_UINT16 cap_id,
                                          std::string* text, bool current_only) {
  TwainCapabilityInfo info;
  try {
    if (!ReadCapability(session, cap_id, &info, nullptr, current_only)) return false;
  } catch (const std::exception&) {
    return false;  // a value that cannot be represented has no name either
  }
  nlohmann::json value;
  if (!TryParseJson(info.value, &value, nullptr) || !value.is_string()) return false;
  if (text != nullptr) *text = value.get<std::string>();
  return true;
}

bool TwainWorker::ReadTransferMechanism(TwainSourceSession* session, std::string* mechanism) {
  if (mechanism == nullptr) return false;
  std::string current;
  if (!ReadCapabilityValueText(session, ICAP_XFERMECH, &current, true)) return false;
  const std::string normalized = NormalizeTransferMechanism(current);
  if (normalized.empty()) return false;
  *mechanism = normalized;
  return true;
}

}  // namespace editor::module::twain
