#include "result_json.h"

namespace codeseer {
namespace {

std::string Dump(const nlohmann::json& value) {
  // Decoded texts come from the decoder already in UTF-8; should one ever be
  // malformed, its bad bytes are written as U+FFFD rather than losing the
  // whole result.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

nlohmann::json BarcodeRecordToJson(const DecodedBarcode& barcode) {
  nlohmann::json points = nlohmann::json::array();
  for (const cv::Point2f& point : barcode.points) {
    points.push_back({static_cast<double>(point.x), static_cast<double>(point.y)});
  }
  const int format = FormatNumber(barcode.result.format());
  return {{"format", format},
          {"format_name", BarcodeFormatName(format)},
          {"points", std::move(points)},
          {"text", barcode.result.text()}};
}

std::string BuildResultJson(const std::vector<DecodedBarcode>& barcodes) {
  if (barcodes.empty()) return EmptyResultJson();
  nlohmann::json result = {{"count", barcodes.size()}, {"detected", true}, {"is_multiple", barcodes.size() > 1}};
  if (barcodes.size() == 1) {
    result.update(BarcodeRecordToJson(barcodes.front()));
  } else {
    nlohmann::json records = nlohmann::json::array();
    for (const DecodedBarcode& barcode : barcodes) records.push_back(BarcodeRecordToJson(barcode));
    result["barcodes"] = std::move(records);
  }
  return Dump(result);
}

std::string EmptyResultJson() {
  return Dump({{"count", 0}, {"detected", false}, {"is_multiple", false}});
}

}  // namespace codeseer
