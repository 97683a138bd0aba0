// JSON helpers of the TWAIN module: tolerant member readers, parsing without
// exceptions, compact serialisation, and the JSON forms of the shared
// records. Objects keep their keys in ascending byte order, and every key of
// a record's form is written whatever its value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// Tolerant member readers: the member's value when `value` is an object that
// holds `key` with the matching JSON kind, else `fallback`. Never throw.
// ReadJsonInt takes signed and unsigned integers and keeps their low 32 bits;
// ReadJsonDouble takes any JSON number.
bool ReadJsonBool(const nlohmann::json& value, const std::string& key, bool fallback);
std::int32_t ReadJsonInt(const nlohmann::json& value, const std::string& key,
                         std::int32_t fallback);
double ReadJsonDouble(const nlohmann::json& value, const std::string& key, double fallback);
std::string ReadJsonString(const nlohmann::json& value, const std::string& key,
                           const std::string& fallback);

// The deepest nesting of arrays and objects that TryParseJson accepts. Real
// messages nest fewer than ten levels; copying, comparing and writing a
// value recurse once per level, so a much deeper text would exhaust the
// stack of whatever thread handled it.
constexpr int kMaxJsonNesting = 512;

// How deep the arrays and objects of `value` nest: 0 for a scalar, 1 for an
// array or object of scalars, and so on.
int JsonNestingDepth(const nlohmann::json& value);

// Parses exactly one JSON value (no comments, nothing but whitespace around
// it, arrays and objects nested at most kMaxJsonNesting deep). On success
// replaces *output and returns true. On failure leaves *output unchanged,
// sets *error (when given) to "invalid json", or to "output json is null"
// when output is absent, and returns false.
bool TryParseJson(const std::string& text, nlohmann::json* output, std::string* error);

// Compact text: no indentation, no blanks, keys ascending, non-ASCII written
// as UTF-8. Byte sequences that are not valid UTF-8 are written as U+FFFD so
// the text is always valid JSON; this never throws.
std::string DumpJson(const nlohmann::json& value);

// The parsed value of a JSON text, or the text itself as a JSON string when
// it does not parse (the empty text included).
nlohmann::json ValueTextToJson(const std::string& text);

// A JSON array holding `writer(record)` for each record, in order.
template <typename Record, typename Writer>
nlohmann::json ArrayOf(const std::vector<Record>& records, Writer writer) {
  nlohmann::json array = nlohmann::json::array();
  for (const Record& record : records) {
    array.push_back(writer(record));
  }
  return array;
}

// JSON forms of the serialised records.
nlohmann::json SourceToJson(const TwainSourceInfo& source);
nlohmann::json CapabilityConstraintToJson(const TwainCapabilityConstraint& constraint);
nlohmann::json CapabilityToJson(const TwainCapabilityInfo& capability);
nlohmann::json CapabilitySettingToJson(const TwainCapabilitySetting& setting);
// The settings as an array of setting objects, in order.
nlohmann::json CapabilitySettingsToJson(const std::vector<TwainCapabilitySetting>& settings);
nlohmann::json CapabilitySetEntryToJson(const TwainCapabilitySetEntry& entry);
nlohmann::json ProfileToJson(const TwainProfile& profile);
nlohmann::json AssetToJson(const TwainTaskAsset& asset);
nlohmann::json ScanTaskToJson(const TwainScanTaskSnapshot& task);

}  // namespace editor::module::twain
