/*
 * Ties each format number, which is its index in one table, to a printed name, an optional filter
 * name and a decoder format, and answers lookups both ways. Names go by number, and filter names
 * by a linear scan. DecoderFormats folds a list into the decoder's flag set, and FormatNumber maps
 * a decoder format back to the first index that holds it.
 */
#include "barcode_formats.h"

#include <array>

namespace codeseer {
namespace {

struct FormatEntry {
  const char* format_name;
  const char* detect_type;  // null: cannot be selected
  ZXing::BarcodeFormat decoder_format;
};

// Indexed by format number. Number 3 is reported as UNKNOWN and never
// requested; 16 (the EAN/UPC add-on on its own) has no reader of its own.
constexpr std::array<FormatEntry, 17> kFormats = {{
    {"AZTEC", "aztec", ZXing::BarcodeFormat::Aztec},
    {"CODABAR", "codabar", ZXing::BarcodeFormat::Codabar},
    {"CODE_39", "code39", ZXing::BarcodeFormat::Code39},
    {"UNKNOWN", nullptr, ZXing::BarcodeFormat::None},
    {"CODE_128", "code128", ZXing::BarcodeFormat::Code128},
    {"DATA_MATRIX", "datamatrix", ZXing::BarcodeFormat::DataMatrix},
    {"EAN_8", "ean8", ZXing::BarcodeFormat::EAN8},
    {"EAN_13", "ean13", ZXing::BarcodeFormat::EAN13},
    {"ITF", "itf", ZXing::BarcodeFormat::ITF},
    {"MAXICODE", "maxicode", ZXing::BarcodeFormat::MaxiCode},
    {"PDF417", "pdf417", ZXing::BarcodeFormat::PDF417},
    {"QR_CODE", "qrcode", ZXing::BarcodeFormat::QRCode},
    {"RSS_14", "rss14", ZXing::BarcodeFormat::DataBar},
    {"RSS_EXPANDED", "rss_expanded", ZXing::BarcodeFormat::DataBarExpanded},
    {"UPC_A", "upca", ZXing::BarcodeFormat::UPCA},
    {"UPC_E", "upce", ZXing::BarcodeFormat::UPCE},
    {"UPC_EAN_EXTENSION", "upc_ean_extension", ZXing::BarcodeFormat::None},
}};

}  // namespace

const char* BarcodeFormatName(int format) {
  // Negative and too large numbers print as UNKNOWN, the same name as entry 3.
  if (format < 0 || format >= static_cast<int>(kFormats.size())) return "UNKNOWN";
  return kFormats[static_cast<size_t>(format)].format_name;
}

std::optional<int> FormatForDetectType(std::string_view name) {
  // Entry 3 is never matched, because its filter name is null.
  for (size_t i = 0; i < kFormats.size(); ++i) {
    if (kFormats[i].detect_type != nullptr && name == kFormats[i].detect_type) return static_cast<int>(i);
  }
  return std::nullopt;
}

const FormatList& DefaultFormatList() {
  // Leaves out 3, 8 (ITF), 9 (MAXICODE), 13 (RSS_EXPANDED) and 16.
  static const FormatList kDefault = {11, 10, 4, 7, 6, 14, 15, 2, 1, 5, 0, 12};
  return kDefault;
}

ZXing::BarcodeFormats DecoderFormats(const FormatList& formats) {
  ZXing::BarcodeFormats decoder_formats;
  for (int format : formats) {
    // Out-of-range numbers are skipped. Entries 3 and 16 OR in None, which adds no flag, so {3,
    // 16} gives an empty set.
    if (format >= 0 && format < static_cast<int>(kFormats.size())) {
      decoder_formats |= kFormats[static_cast<size_t>(format)].decoder_format;
    }
  }
  return decoder_formats;
}

int FormatNumber(ZXing::BarcodeFormat format) {
  // None is checked first, since entries 3 and 16 both hold None and would otherwise give 3.
  if (format == ZXing::BarcodeFormat::None) return -1;
  for (size_t i = 0; i < kFormats.size(); ++i) {
    if (kFormats[i].decoder_format == format) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace codeseer
