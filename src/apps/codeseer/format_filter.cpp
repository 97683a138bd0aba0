/*
 * Turns the --format-hex argument into a format list. DecodeHexText gives the raw UTF-8 bytes.
 * ParseDetectTypes parses them through SelectedFormats and falls back to the default list when
 * nothing is selected or parsing throws.
 */
#include "format_filter.h"

#include <nlohmann/json.hpp>

namespace codeseer {
namespace {

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

FormatList SelectedFormats(const std::string& json_bytes) {
  FormatList formats;
  const nlohmann::json filter = nlohmann::json::parse(json_bytes);
  if (!filter.is_object()) return formats;
  const auto detect_type = filter.find("detect_type");
  if (detect_type == filter.end() || !detect_type->is_array()) return formats;
  for (const nlohmann::json& element : *detect_type) {
    // One non-string element discards the formats already collected, so ["qrcode", 5] selects
    // nothing.
    if (!element.is_string()) return {};
    if (const std::optional<int> format = FormatForDetectType(element.get_ref<const std::string&>())) {
      formats.push_back(*format);
    }
  }
  return formats;
}

}  // namespace

std::string DecodeHexText(const std::wstring& hex) {
  if (hex.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    // The high digit comes first: "4f" gives 4 * 16 + 15 = 79.
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

FormatList ParseDetectTypes(const std::string& json_bytes) {
  FormatList formats;
  try {
    formats = SelectedFormats(json_bytes);
  } catch (const nlohmann::json::exception&) {
    formats.clear();
  }
  // An empty selection, a thrown parse error and a filter of only unknown names all end here.
  if (formats.empty()) formats = DefaultFormatList();
  return formats;
}

}  // namespace codeseer
