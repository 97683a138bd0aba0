// Readers that turn the JSON a child helper answers back into records. They
// are tolerant: a member that is missing or of another kind gives the
// record's default, and a value that is not an object gives a default record.
#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

TwainSourceInfo ParseSourceJson(const nlohmann::json& value);
// One record per element of an array (non-objects give default records);
// an empty list for anything but an array.
std::vector<TwainSourceInfo> ParseSourceListJson(const nlohmann::json& value);

TwainCapabilityInfo ParseCapabilityJson(const nlohmann::json& value);
TwainCapabilitySetEntry ParseCapabilitySetEntryJson(const nlohmann::json& value);
// The entries of a reply's "results" (a capability set's outcome, one per
// value); none when it has no such array.
std::vector<TwainCapabilitySetEntry> ParseCapabilitySetResultsJson(const nlohmann::json& reply);
TwainTaskAsset ParseAssetJson(const nlohmann::json& value);
TwainScanTaskSnapshot ParseScanTaskJson(const nlohmann::json& value);

// The member of an object reply, or an empty object when the reply is not
// an object or lacks it (the form every reader starts from).
nlohmann::json ReplyMember(const nlohmann::json& reply, const char* key);

// Elements of an array, members of an object, 0 for null, 1 for any other value.
std::size_t JsonElementCount(const nlohmann::json& value);

}  // namespace editor::module::twain
