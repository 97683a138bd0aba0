// The barcode format numbers that codeseer prints and accepts (0 to 16, in
// the order of the decoder's classic format list), their names, and their
// decoder formats.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <ZXing/BarcodeFormat.h>

namespace codeseer {

// Format numbers in the order they are handed to the decoder; duplicates
// are kept.
using FormatList = std::vector<int>;

// "QR_CODE" for 11 and so on; "UNKNOWN" for 3 and every number outside 0-16.
const char* BarcodeFormatName(int format);

// The number that a "detect_type" filter name selects ("qrcode" gives 11);
// names match exactly, case included.
std::optional<int> FormatForDetectType(std::string_view name);

// Used whenever a filter selects nothing.
const FormatList& DefaultFormatList();

// The decoder's formats for a list. Numbers that the decoder has no reader
// for (3, 16) add nothing.
ZXing::BarcodeFormats DecoderFormats(const FormatList& formats);

// The number of a decoder format; -1 for one outside the table.
int FormatNumber(ZXing::BarcodeFormat format);

}  // namespace codeseer
