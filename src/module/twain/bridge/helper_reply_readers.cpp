/*
 * Turns the JSON a child helper sends back into the provider's records. Each record reader starts
 * from a default-built record and returns it untouched when the value is not an object. Otherwise
 * it fills the record field by field, each with its own fallback for a missing member. Members
 * that hold a value of any kind are kept as compact JSON text rather than being converted. The
 * list readers run the single-record readers once per array element. ReplyMember hands readers an
 * object to start from, so a missing member needs no null check.
 */
#include "module/twain/bridge/helper_reply_readers.h"

#include <string>

#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

using json = nlohmann::json;

// The compact text of a member, keeping a string's quotes; empty when the
// member is absent.
std::string ValueText(const json& object, const char* key) {
  // A non-object and a missing key both give empty text, while a present member always dumps to
  // something. For example, {"value":"A4"} gives "\"A4\"" with its quotes, {"value":300} gives
  // "300", and {"value":null} gives "null".
  if (!object.is_object()) return std::string();
  const auto member = object.find(key);
  return member == object.end() ? std::string() : DumpJson(*member);
}

// Supplies "" as the usual fallback, so most text fields read empty when their member is absent.
std::string Text(const json& object, const char* key, const char* fallback = "") {
  return ReadJsonString(object, key, fallback);
}

}  // namespace

// Returns a copy of the member whatever its kind, so an array or string passes through. Callers
// still check the kind: on {"results":[1]} this gives the array, and on [1,2] it gives {}.
json ReplyMember(const json& reply, const char* key) {
  if (!reply.is_object()) return json::object();
  const auto member = reply.find(key);
  return member == reply.end() ? json::object() : *member;
}

// For example, [1,2,3] gives 3, {"a":1,"b":2} gives 2, "x" or 7 gives 1, and null gives 0.
std::size_t JsonElementCount(const json& value) {
  if (value.is_null()) return 0;
  if (value.is_array() || value.is_object()) return value.size();
  return 1;
}

// With the member absent, status reads "online", openable reads true and both protocol numbers
// read 0.
TwainSourceInfo ParseSourceJson(const json& value) {
  TwainSourceInfo source;
  if (!value.is_object()) return source;
  source.source_id = Text(value, "source_id");
  source.source_name = Text(value, "source_name");
  source.manufacturer = Text(value, "manufacturer");
  source.product_family = Text(value, "product_family");
  source.product_name = Text(value, "product_name");
  source.protocol_major = ReadJsonInt(value, "protocol_major", 0);
  source.protocol_minor = ReadJsonInt(value, "protocol_minor", 0);
  source.status = Text(value, "status", "online");
  source.openable = ReadJsonBool(value, "openable", true);
  return source;
}

// A non-object element still yields a default record, so the result has exactly as many entries as
// the array.
std::vector<TwainSourceInfo> ParseSourceListJson(const json& value) {
  std::vector<TwainSourceInfo> sources;
  if (!value.is_array()) return sources;
  for (const json& element : value) sources.push_back(ParseSourceJson(element));
  return sources;
}

// The value and each allowed value of the constraint are stored in the same compact JSON text
// form.
TwainCapabilityInfo ParseCapabilityJson(const json& value) {
  TwainCapabilityInfo info;
  if (!value.is_object()) return info;
  info.cap = Text(value, "cap");
  info.cap_id = ReadJsonInt(value, "cap_id", 0);
  info.name = Text(value, "name");
  info.title = Text(value, "title");
  info.type = Text(value, "type");
  info.value = ValueText(value, "value");
  // A missing constraint comes back from ReplyMember as {}, which is still an object. So the
  // constraint type becomes "none" with min, max and quant at 0, not left at the record's own
  // defaults.
  const json constraint = ReplyMember(value, "constraint");
  if (constraint.is_object()) {
    info.constraint.type = Text(constraint, "type", "none");
    info.constraint.min = ReadJsonDouble(constraint, "min", 0);
    info.constraint.max = ReadJsonDouble(constraint, "max", 0);
    info.constraint.quant = ReadJsonDouble(constraint, "quant", 0);
    const auto values = constraint.find("values");
    if (values != constraint.end() && values->is_array()) {
      for (const json& element : *values) info.constraint.values.push_back(DumpJson(element));
    }
  }
  // When absent, a capability reads as not readonly, settable and not advanced.
  info.readonly = ReadJsonBool(value, "readonly", false);
  info.settable = ReadJsonBool(value, "settable", true);
  info.advanced = ReadJsonBool(value, "advanced", false);
  return info;
}

TwainCapabilitySetEntry ParseCapabilitySetEntryJson(const json& value) {
  TwainCapabilitySetEntry entry;
  if (!value.is_object()) return entry;
  entry.cap = Text(value, "cap");
  entry.name = Text(value, "name");
  entry.status = Text(value, "status");
  entry.message = Text(value, "message");
  entry.value = ValueText(value, "value");
  return entry;
}

// A reply without a "results" array, or whose "results" is not an array, gives an empty list.
std::vector<TwainCapabilitySetEntry> ParseCapabilitySetResultsJson(const json& reply) {
  std::vector<TwainCapabilitySetEntry> entries;
  const json results = ReplyMember(reply, "results");
  if (results.is_array()) {
    for (const json& element : results) entries.push_back(ParseCapabilitySetEntryJson(element));
  }
  return entries;
}

TwainTaskAsset ParseAssetJson(const json& value) {
  TwainTaskAsset asset;
  if (!value.is_object()) return asset;
  asset.asset_id = Text(value, "asset_id");
  asset.kind = Text(value, "kind");
  asset.path = Text(value, "path");
  asset.content_type = Text(value, "content_type");
  // The unsigned test comes first because nlohmann also counts an unsigned number as an integer.
  // Reading it as unsigned keeps sizes above the int64 range intact. A float, string or other kind
  // leaves size at its default.
  const auto size = value.find("size");
  if (size != value.end()) {
    if (size->is_number_unsigned()) {
      asset.size = size->get<std::uint64_t>();
    } else if (size->is_number_integer()) {
      asset.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
  }
  return asset;
}

TwainScanTaskSnapshot ParseScanTaskJson(const json& value) {
  TwainScanTaskSnapshot task;
  if (!value.is_object()) return task;
  task.task_id = Text(value, "task_id");
  task.connection_id = Text(value, "connection_id");
  task.session_id = Text(value, "session_id");
  // When their members are absent, status, phase and message read "queued", output_type reads
  // "images", export_type reads "multi-page" and transfer_mechanism reads "native".
  task.status = Text(value, "status", "queued");
  task.phase = Text(value, "phase", "queued");
  task.progress = ReadJsonInt(value, "progress", 0);
  task.page_count = ReadJsonInt(value, "page_count", 0);
  task.current_page = ReadJsonInt(value, "current_page", 0);
  task.output_type = Text(value, "output_type", "images");
  task.output_format = Text(value, "output_format");
  task.output_dir = Text(value, "output_dir");
  task.export_type = Text(value, "export_type", "multi-page");
  task.output_path = Text(value, "output_path");
  const auto paths = value.find("output_paths");
  if (paths != value.end() && paths->is_array()) {
    // Non-string elements of output_paths are skipped. Non-object elements of assets below still
    // become default assets.
    for (const json& element : *paths) {
      if (element.is_string()) task.output_paths.push_back(element.get<std::string>());
    }
  }
  task.last_page_path = Text(value, "last_page_path");
  const auto assets = value.find("assets");
  if (assets != value.end() && assets->is_array()) {
    for (const json& element : *assets) task.assets.push_back(ParseAssetJson(element));
  }
  task.message = Text(value, "message", "queued");
  task.error = Text(value, "error");
  task.started_at = Text(value, "started_at");
  task.updated_at = Text(value, "updated_at");
  task.cancel_requested = ReadJsonBool(value, "cancel_requested", false);
  task.ui_required = ReadJsonBool(value, "ui_required", false);
  task.transfer_mechanism = Text(value, "transfer_mechanism", "native");
  return task;
}

}  // namespace editor::module::twain
