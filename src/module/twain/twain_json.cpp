/*
 * Helpers around nlohmann::json for the TWAIN module. The typed readers return a fallback when a
 * member is missing or has the wrong type. TryParseJson never throws, and it rejects text that
 * nests deeper than kMaxJsonNesting before the parser builds anything. DumpJson writes one compact
 * line and replaces invalid UTF-8. The converters turn source, capability, profile and scan-task
 * structs into JSON objects. Capability values arrive as text, and ValueTextToJson makes each one
 * parsed JSON when the text parses, or a JSON string otherwise.
 */
#include "module/twain/twain_json.h"

#include <algorithm>
#include <utility>

namespace editor::module::twain {
namespace {

using nlohmann::json;

// The member `key` of `value`, or null when `value` is not an object or has
// no such member. Looks the key up once.
const json* FindMember(const json& value, const std::string& key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// True when the arrays and objects of `text` nest deeper than
// kMaxJsonNesting. Brackets inside strings do not count. Checked before the
// parser builds anything; the count only has to be right up to the first
// syntax error, where the parser stops anyway.
bool NestsTooDeep(const std::string& text) {
  // A closing bracket with no opener drives the depth below zero. For example, "]][" ends at -1,
  // which only delays the limit, and the parser rejects that text anyway.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // After a backslash the next character is skipped, so an escaped quote does not end the
      // string, and a bracket inside a string never changes the depth.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

bool ReadJsonBool(const json& value, const std::string& key, bool fallback) {
  const json* member = FindMember(value, key);
  // Only a real JSON boolean is accepted. The number 1 or the string "true" both give the
  // fallback.
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

std::int32_t ReadJsonInt(const json& value, const std::string& key, std::int32_t fallback) {
  const json* member = FindMember(value, key);
  if (member == nullptr) {
    return fallback;
  }
  // Only the low 32 bits are kept and then read as signed. For example, 4294967295 reads as -1 and
  // 4294967296 reads as 0.
  if (member->is_number_unsigned()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(member->get<std::uint64_t>()));
  }
  // A negative value comes through unchanged, for example -1 goes to 0xFFFFFFFF and back to -1. A
  // floating value such as 2.5 is not an integer, so it gives the fallback.
  if (member->is_number_integer()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(member->get<std::int64_t>()));
  }
  return fallback;
}

double ReadJsonDouble(const json& value, const std::string& key, double fallback) {
  const json* member = FindMember(value, key);
  // Integers count as numbers here too, so 3 reads as 3.0.
  return member != nullptr && member->is_number() ? member->get<double>() : fallback;
}

std::string ReadJsonString(const json& value, const std::string& key,
                           const std::string& fallback) {
  const json* member = FindMember(value, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : fallback;
}

// Scalars count as 0 and each array or object adds 1 above its deepest element. For example, [] is
// 1, [[1]] is 2 and {"a":{}} is 2. The recursion goes as deep as the value does.
int JsonNestingDepth(const json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const json& element : value) deepest = std::max(deepest, JsonNestingDepth(element));
  return deepest + 1;
}

bool TryParseJson(const std::string& text, json* output, std::string* error) {
  if (output == nullptr) {
    if (error != nullptr) {
      *error = "output json is null";
    }
    return false;
  }
  // The depth check comes first, so text nested too deeply is turned away before the recursive
  // parser runs. Syntax errors give a discarded value instead of an exception, and comments are
  // rejected.
  json parsed = NestsTooDeep(text) ? json(json::value_t::discarded)
                                   : json::parse(text, nullptr, /*allow_exceptions=*/false,
                                                 /*ignore_comments=*/false);
  // On any rejection, *output is left as it was.
  if (parsed.is_discarded()) {
    if (error != nullptr) {
      *error = "invalid json";
    }
    return false;
  }
  *output = std::move(parsed);
  return true;
}

// An indent of -1 makes dump emit no newlines. With ensure_ascii false, valid non-ASCII UTF-8 is
// written as it is instead of being escaped.
std::string DumpJson(const json& value) {
  // Texts reach us from source identities, file names and exception
  // messages that may not be UTF-8; replacing bad sequences keeps every
  // line valid JSON instead of failing the whole response.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

json ValueTextToJson(const std::string& text) {
  json parsed;
  if (TryParseJson(text, &parsed, nullptr)) {
    return parsed;
  }
  // Text that does not parse as JSON is kept as a JSON string. For example, A4 becomes "A4", while
  // 5 becomes the number 5.
  return text;
}

json SourceToJson(const TwainSourceInfo& source) {
  json object = json::object();
  object["source_id"] = source.source_id;
  object["source_name"] = source.source_name;
  object["manufacturer"] = source.manufacturer;
  object["product_family"] = source.product_family;
  object["product_name"] = source.product_name;
  object["protocol_major"] = source.protocol_major;
  object["protocol_minor"] = source.protocol_minor;
  object["status"] = source.status;
  object["openable"] = source.openable;
  return object;
}

json CapabilityConstraintToJson(const TwainCapabilityConstraint& constraint) {
  json object = json::object();
  object["type"] = constraint.type;
  object["min"] = constraint.min;
  object["max"] = constraint.max;
  object["quant"] = constraint.quant;
  // Each constraint value is converted on its own, so a list can mix numbers and strings.
  object["values"] = ArrayOf(constraint.values, ValueTextToJson);
  return object;
}

json CapabilityToJson(const TwainCapabilityInfo& capability) {
  json object = json::object();
  object["cap"] = capability.cap;
  object["cap_id"] = capability.cap_id;
  object["name"] = capability.name;
  object["title"] = capability.title;
  object["type"] = capability.type;
  object["value"] = ValueTextToJson(capability.value);
  object["constraint"] = CapabilityConstraintToJson(capability.constraint);
  object["readonly"] = capability.readonly;
  object["settable"] = capability.settable;
  object["advanced"] = capability.advanced;
  return object;
}

json CapabilitySettingToJson(const TwainCapabilitySetting& setting) {
  json object = json::object();
  object["cap"] = setting.cap;
  object["name"] = setting.name;
  // A setting keeps its value as JSON text in value_json, and it goes through the same
  // parse-or-string step as capability values.
  object["value"] = ValueTextToJson(setting.value_json);
  return object;
}

json CapabilitySettingsToJson(const std::vector<TwainCapabilitySetting>& settings) {
  return ArrayOf(settings, CapabilitySettingToJson);
}

json CapabilitySetEntryToJson(const TwainCapabilitySetEntry& entry) {
  json object = json::object();
  object["cap"] = entry.cap;
  object["name"] = entry.name;
  object["status"] = entry.status;
  object["message"] = entry.message;
  object["value"] = ValueTextToJson(entry.value);
  return object;
}

json ProfileToJson(const TwainProfile& profile) {
  json object = json::object();
  object["profile_id"] = profile.profile_id;
  object["source_key"] = profile.source_key;
  object["name"] = profile.name;
  object["capabilities"] = ArrayOf(profile.capabilities, CapabilitySettingToJson);
  object["created_at"] = profile.created_at;
  object["updated_at"] = profile.updated_at;
  return object;
}

json AssetToJson(const TwainTaskAsset& asset) {
  json object = json::object();
  object["asset_id"] = asset.asset_id;
  object["kind"] = asset.kind;
  object["path"] = asset.path;
  object["content_type"] = asset.content_type;
  object["size"] = asset.size;
  return object;
}

json ScanTaskToJson(const TwainScanTaskSnapshot& task) {
  json object = json::object();
  object["task_id"] = task.task_id;
  object["connection_id"] = task.connection_id;
  object["session_id"] = task.session_id;
  object["status"] = task.status;
  object["phase"] = task.phase;
  object["progress"] = task.progress;
  object["page_count"] = task.page_count;
  object["current_page"] = task.current_page;
  object["output_type"] = task.output_type;
  object["output_format"] = task.output_format;
  object["output_dir"] = task.output_dir;
  object["export_type"] = task.export_type;
  object["output_path"] = task.output_path;
  object["output_paths"] = task.output_paths;
  object["last_page_path"] = task.last_page_path;
  object["assets"] = ArrayOf(task.assets, AssetToJson);
  object["message"] = task.message;
  object["error"] = task.error;
  object["started_at"] = task.started_at;
  object["updated_at"] = task.updated_at;
  object["cancel_requested"] = task.cancel_requested;
  object["ui_required"] = task.ui_required;
  object["transfer_mechanism"] = task.transfer_mechanism;
  return object;
}

}  // namespace editor::module::twain
