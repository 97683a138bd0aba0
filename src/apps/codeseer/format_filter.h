// The "--format-hex" filter: hex text of UTF-8 JSON {"detect_type": [...]}.
// A malformed filter is never an error: it gives the default format list.
#pragma once

#include <string>

#include "barcode_formats.h"

namespace codeseer {

// Two hex digits a byte, high digit first, either case. Odd length or any
// other character gives an empty result.
std::string DecodeHexText(const std::wstring& hex);

// The formats named by "detect_type", in order and with repeats; unknown
// names are skipped. Text that is not JSON, or an element that is not a
// string, selects nothing; nothing selected gives the default list.
FormatList ParseDetectTypes(const std::string& json_bytes);

}  // namespace codeseer
