// The one JSON object that the program prints.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "barcode_decoding.h"

namespace codeseer {

// {"format", "format_name", "points": [[x, y], ...], "text"}.
nlohmann::json BarcodeRecordToJson(const DecodedBarcode& barcode);

// Compact, keys in ascending order, non-ASCII written as UTF-8. One record
// is written inline; two or more under "barcodes".
std::string BuildResultJson(const std::vector<DecodedBarcode>& barcodes);

// {"count":0,"detected":false,"is_multiple":false}
std::string EmptyResultJson();

}  // namespace codeseer
