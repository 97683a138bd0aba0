// Request dispatch of the TWAIN helper's pipe protocol: one parsed request
// line in, one response object {"code","data","id","message"} out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::apps::scanmule {

// One response object: {"code","data","id","message"}.
nlohmann::json HelperResponse(std::int32_t code, nlohmann::json data, const std::string& id,
                              const std::string& message);

// Calls the provider operation named by the request's "method" and builds the
// response. Raises nlohmann::json::type_error when the request is not an
// object, when params is not an object for "twain.set_capabilities", the
// profile methods and "twain.scan", and when "ui_parent_handle" is not a
// number; the pipe loop answers those with 1902.
nlohmann::json DispatchHelperRequest(module::twain::ITwainProvider& provider,
                                     const nlohmann::json& request);

// Reads a "capabilities" array; elements that are not objects are skipped.
// Never raises.
std::vector<module::twain::TwainCapabilitySetting> ParseCapabilityValues(
    const nlohmann::json& value);

// Raises nlohmann::json::type_error when params is not an object.
module::twain::TwainProfileRequest ParseProfileRequest(const nlohmann::json& params);

// Raises nlohmann::json::type_error when params is not an object or when
// "ui_parent_handle" is present and not a number.
module::twain::TwainScanRequest ParseScanRequest(const nlohmann::json& params);

}  // namespace editor::apps::scanmule
