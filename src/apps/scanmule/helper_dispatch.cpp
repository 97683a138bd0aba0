/*
 * Turns one parsed helper request into a response. DispatchHelperRequest reads "id", "method" and
 * "params", builds the matching TWAIN request struct from params with defaults for missing keys,
 * and calls the one ITwainProvider operation the method names. It then wraps the result's code and
 * message around a method-specific data object. Every response goes through HelperResponse, so all
 * carry the same four keys. Unknown methods get code 1002 with empty data, and type errors from
 * non-object input propagate to the caller.
 */
#include "apps/scanmule/helper_dispatch.h"

#include <cmath>
#include <utility>

#include "module/twain/twain_json.h"

namespace editor::apps::scanmule {
namespace {

using nlohmann::json;
using namespace editor::module::twain;

// The same code the pipe loop uses for request lines that do not parse as JSON.
constexpr std::int32_t kUnknownMethodCode = 1002;

// Works for any result type with code and message members; the data object is built by the caller
// and passed in.
template <typename Result>
json ResultResponse(const Result& result, json data, const std::string& id) {
  return HelperResponse(result.code, std::move(data), id, result.message);
}

// The keys set here and in the other *Data builders are the wire names the host reads, so renaming
// one changes the protocol.
json StatusData(const TwainStatusResult& result) {
  json data = json::object();
  data["available"] = result.available;
  data["platform"] = result.platform;
  data["supported_platforms"] = result.supported_platforms;
  data["dsm_loaded"] = result.dsm_loaded;
  data["dsm_path"] = result.dsm_path;
  data["twain_version"] = result.twain_version;
  data["reason"] = result.reason;
  return data;
}

json ListData(const TwainListResult& result) {
  json data = json::object();
  data["generation"] = result.generation;
  data["sources"] = ArrayOf(result.sources, SourceToJson);
  return data;
}

json OpenData(const TwainOpenResult& result) {
  json data = json::object();
  data["opened"] = result.opened;
  data["session_id"] = result.session_id;
  data["source"] = SourceToJson(result.source);
  return data;
}

json CloseData(const TwainCloseResult& result) {
  json data = json::object();
  data["closed"] = result.closed;
  data["was_opened"] = result.was_opened;
  return data;
}

json GetCapabilitiesData(const TwainGetCapabilitiesResult& result) {
  json data = json::object();
  data["capabilities"] = ArrayOf(result.capabilities, CapabilityToJson);
  return data;
}

json SetCapabilitiesData(const TwainSetCapabilitiesResult& result) {
  json data = json::object();
  data["applied"] = result.applied;
  data["requires_reload"] = result.requires_reload;
  data["results"] = ArrayOf(result.results, CapabilitySetEntryToJson);
  return data;
}

json ProfileListData(const TwainProfileListResult& result) {
  json data = json::object();
  data["profiles"] = ArrayOf(result.profiles, ProfileToJson);
  return data;
}

json ProfileData(const TwainProfileResult& result) {
  json data = json::object();
  data["applied"] = result.applied;
  data["saved"] = result.saved;
  data["deleted"] = result.deleted;
  data["profile"] = ProfileToJson(result.profile);
  return data;
}

json ScanData(const TwainScanResult& result) {
  json data = json::object();
  data["accepted"] = result.accepted;
  data["task_id"] = result.task_id;
  data["task"] = ScanTaskToJson(result.task);
  return data;
}

// A window handle's value as the host sends it. Signed integers keep their
// 64 bits (so -1 is all ones); floating-point values drop their fraction.
// Floats outside the 64-bit range have no handle value and mean no parent.
std::uint64_t HandleValueOf(const json& value) {
  // Integers, including negatives, go through get<uint64_t>, which turns a signed -1 into all
  // ones. A non-number raises type_error.
  if (!value.is_number_float()) {
    return value.get<std::uint64_t>();
  }
  // Example: 12.9 truncates to 12. -1.5 truncates to -1 and takes the signed path, giving all
  // ones. 2^64 or NaN falls through to 0.
  const double number = std::trunc(value.get<double>());
  constexpr double kTwoPow63 = 9223372036854775808.0;
  // 2 * kTwoPow63 is 2^64, the first value that no longer fits in uint64_t.
  if (number >= 0 && number < 2 * kTwoPow63) {
    return static_cast<std::uint64_t>(number);
  }
  if (number < 0 && number >= -kTwoPow63) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
  }
  return 0;
}

HWND ReadUiParentHandle(const json& params) {
  // Strict access: params that is not an object raises here.
  const json handle = params.value("ui_parent_handle", json(std::uint64_t{0}));
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(HandleValueOf(handle)));
}

std::vector<TwainCapabilitySetting> ReadCapabilities(const json& params) {
  // A missing "capabilities" gives an empty array and so no settings, as does a non-array value.
  // Params that is not an object raises in value().
  return ParseCapabilityValues(params.value("capabilities", json::array()));
}

}  // namespace

// nlohmann::json objects keep keys sorted, so the output order is code, data, id, message whatever
// order they are set in.
json HelperResponse(std::int32_t code, json data, const std::string& id,
                    const std::string& message) {
  json response = json::object();
  response["code"] = code;
  response["data"] = std::move(data);
  response["id"] = id;
  response["message"] = message;
  return response;
}

// Each object becomes one setting even when all its keys are missing, so the count and order of
// object elements are kept.
std::vector<TwainCapabilitySetting> ParseCapabilityValues(const json& value) {
  std::vector<TwainCapabilitySetting> settings;
  if (!value.is_array()) {
    return settings;
  }
  for (const json& element : value) {
    if (!element.is_object()) {
      continue;
    }
    TwainCapabilitySetting setting;
    setting.cap = ReadJsonString(element, "cap", "");
    setting.name = ReadJsonString(element, "name", "");
    // "value" wins over "value_json" when both are present. Either is stored re-serialized as JSON
    // text, whatever its type; with neither, value_json keeps its default.
    if (const auto it = element.find("value"); it != element.end()) {
      setting.value_json = DumpJson(*it);
    } else if (const auto legacy = element.find("value_json"); legacy != element.end()) {
      setting.value_json = DumpJson(*legacy);
    }
    settings.push_back(std::move(setting));
  }
  return settings;
}

// Shared by the four profile methods: each gets the same fields, with empty strings for those not
// sent.
TwainProfileRequest ParseProfileRequest(const json& params) {
  TwainProfileRequest request;
  request.session_id = ReadJsonString(params, "session_id", "");
  request.source_id = ReadJsonString(params, "source_id", "");
  request.source_key = ReadJsonString(params, "source_key", "");
  request.profile_id = ReadJsonString(params, "profile_id", "");
  request.name = ReadJsonString(params, "name", "");
  request.capabilities = ReadCapabilities(params);
  return request;
}

// Keys that are not sent take the defaults below: native transfer, "images" output, "multi-page"
// export, and no UI or vendor fallback.
TwainScanRequest ParseScanRequest(const json& params) {
  TwainScanRequest request;
  request.connection_id = ReadJsonString(params, "connection_id", "");
  request.session_id = ReadJsonString(params, "session_id", "");
  request.show_ui = ReadJsonBool(params, "show_ui", false);
  request.allow_vendor_ui_fallback = ReadJsonBool(params, "allow_vendor_ui_fallback", false);
  request.ui_parent_handle = ReadUiParentHandle(params);
  request.transfer_mechanism = ReadJsonString(params, "transfer_mechanism", "native");
  request.output_type = ReadJsonString(params, "output_type", "images");
  request.output_format = ReadJsonString(params, "output_format", "");
  request.output_path = ReadJsonString(params, "output_path", "");
  request.output_dir = ReadJsonString(params, "output_dir", "");
  request.export_type = ReadJsonString(params, "export_type", "multi-page");
  request.page_names_file = ReadJsonString(params, "page_names_file", "");
  request.capabilities = ReadCapabilities(params);
  return request;
}

json DispatchHelperRequest(ITwainProvider& provider, const json& request) {
  const std::string id = ReadJsonString(request, "id", "");
  const std::string method = ReadJsonString(request, "method", "");
  // Strict access for every method: a request that is not an object raises.
  const json params = request.value("params", json::object());

  // Methods are matched by exact string, and each branch reads only the params keys its request
  // type carries.
  if (method == "twain.status") {
    const TwainStatusResult result = provider.GetStatus();
    return ResultResponse(result, StatusData(result), id);
  }
  if (method == "twain.list") {
    TwainListRequest list;
    // "refresh" defaults to true, unlike the other flags here, so a list request without it asks
    // for a refresh.
    list.refresh = ReadJsonBool(params, "refresh", true);
    const TwainListResult result = provider.ListSources(list);
    return ResultResponse(result, ListData(result), id);
  }
  if (method == "twain.open") {
    TwainOpenRequest open;
    open.source_id = ReadJsonString(params, "source_id", "");
    open.verify_online = ReadJsonBool(params, "verify_online", false);
    const TwainOpenResult result = provider.OpenSource(open);
    return ResultResponse(result, OpenData(result), id);
  }
  if (method == "twain.close") {
    TwainCloseRequest close;
    close.session_id = ReadJsonString(params, "session_id", "");
    const TwainCloseResult result = provider.CloseSource(close);
    return ResultResponse(result, CloseData(result), id);
  }
  if (method == "twain.get_capabilities") {
    TwainGetCapabilitiesRequest get;
    get.session_id = ReadJsonString(params, "session_id", "");
    const TwainGetCapabilitiesResult result = provider.GetCapabilities(get);
    return ResultResponse(result, GetCapabilitiesData(result), id);
  }
  if (method == "twain.set_capabilities") {
    TwainSetCapabilitiesRequest set;
    set.session_id = ReadJsonString(params, "session_id", "");
    set.capabilities = ReadCapabilities(params);
    const TwainSetCapabilitiesResult result = provider.SetCapabilities(set);
    return ResultResponse(result, SetCapabilitiesData(result), id);
  }
  if (method == "twain.profile_list") {
    const TwainProfileListResult result = provider.ListProfiles(ParseProfileRequest(params));
    return ResultResponse(result, ProfileListData(result), id);
  }
  if (method == "twain.profile_save" || method == "twain.profile_apply" ||
      method == "twain.profile_delete") {
    const TwainProfileRequest profile = ParseProfileRequest(params);
    // The method name picks the provider call; "twain.profile_delete" is the remaining case of the
    // outer test.
    const TwainProfileResult result = method == "twain.profile_save"    ? provider.SaveProfile(profile)
                                      : method == "twain.profile_apply" ? provider.ApplyProfile(profile)
                                                                        : provider.DeleteProfile(profile);
    json data = ProfileData(result);
    // What an apply set, as for "twain.set_capabilities": a bridge keeps
    // the values its child applied.
    if (method == "twain.profile_apply") {
      data["results"] = ArrayOf(result.results, CapabilitySetEntryToJson);
    }
    return ResultResponse(result, data, id);
  }
  if (method == "twain.scan") {
    const TwainScanResult result = provider.StartScan(ParseScanRequest(params));
    return ResultResponse(result, ScanData(result), id);
  }
  // scan_get and scan_cancel answer with the same data shape as twain.scan, built from the task
  // the provider returns.
  if (method == "twain.scan_get") {
    TwainGetScanTaskRequest get;
    get.task_id = ReadJsonString(params, "task_id", "");
    const TwainScanResult result = provider.GetScanTask(get);
    return ResultResponse(result, ScanData(result), id);
  }
  if (method == "twain.scan_cancel") {
    TwainCancelScanRequest cancel;
    cancel.task_id = ReadJsonString(params, "task_id", "");
    const TwainScanResult result = provider.CancelScan(cancel);
    return ResultResponse(result, ScanData(result), id);
  }
  // Reached for an empty or unrecognised method; the request's id is still echoed back.
  return HelperResponse(kUnknownMethodCode, json::object(), id, "unknown helper method");
}

}  // namespace editor::apps::scanmule
