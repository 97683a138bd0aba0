/*
 * Decodes barcodes by asking the detector library for candidate polygons and turning each into a
 * clipped, margin-widened rectangle. Each cut-out is decoded with a grey, blurred pass first and a
 * plain pass second. Results are located by the detector's polygon rather than by the decoder's
 * points inside the cut-out, and repeats are dropped with IsDuplicateBarcode. A whole-image decode
 * runs only when no region produced anything.
 */
#include "region_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "ovra/ovra_scan.h"

namespace codeseer {
namespace {

constexpr float kRegionMargin = 30.0f;

// Truncates toward zero like a plain conversion, but saturates values that
// an int cannot hold instead of leaving them undefined.
int TruncateToInt(float value) {
  if (value <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (value >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

// The region decoded grey and lightly blurred first, then as it is.
ZXing::Result DecodeRegion(const cv::Mat& image, const cv::Rect& region, const FormatList& formats) {
  cv::Mat crop;
  // copyTo gives an independent, continuous image of just the region, which both decode passes
  // use.
  image(region).copyTo(crop);
  cv::Mat grey;
  cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
  cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0, 0, cv::BORDER_REFLECT_101);
  ZXing::Result result = DecodeWholeImage(grey, formats);
  if (!result.isValid()) result = DecodeWholeImage(crop, formats);
  return result;
}

bool IsKnown(const std::vector<DecodedBarcode>& found, const DecodedBarcode& candidate) {
  return std::any_of(found.begin(), found.end(),
                     [&](const DecodedBarcode& known) { return IsDuplicateBarcode(known, candidate); });
}

}  // namespace

cv::Rect RegionOfPolygon(const std::vector<cv::Point2f>& polygon, cv::Size image_size) {
  if (polygon.empty() || image_size.width <= 0 || image_size.height <= 0) return {};
  float min_x = polygon.front().x, max_x = min_x;
  float min_y = polygon.front().y, max_y = min_y;
  for (const cv::Point2f& point : polygon) {
    min_x = std::min(min_x, point.x), max_x = std::max(max_x, point.x);
    min_y = std::min(min_y, point.y), max_y = std::max(max_y, point.y);
  }
  // A NaN coordinate leaves the bounds meaningless, so such a polygon gives no region.
  if (std::isnan(min_x) || std::isnan(max_x) || std::isnan(min_y) || std::isnan(max_y)) return {};
  // Example: x from 100.4 to 200.6 in a 640-wide image gives x0 = floor(70.4) = 70 and x1 =
  // ceil(230.6) = 231, a width of 161. Saturating truncation keeps huge or infinite values from
  // overflowing before the clip.
  const int x0 = std::max(0, TruncateToInt(std::floor(min_x - kRegionMargin)));
  const int y0 = std::max(0, TruncateToInt(std::floor(min_y - kRegionMargin)));
  const int x1 = std::min(image_size.width, TruncateToInt(std::ceil(max_x + kRegionMargin)));
  const int y1 = std::min(image_size.height, TruncateToInt(std::ceil(max_y + kRegionMargin)));
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<DecodedBarcode> DetectAndDecodeBarcodes(const cv::Mat& image, const FormatList& formats) {
  std::vector<DecodedBarcode> found;
  std::vector<ovra::BarcodeObject> objects;
  ovra::barcode_detect(image, objects);
  for (const ovra::BarcodeObject& object : objects) {
    const cv::Rect region = RegionOfPolygon(object.polygon, image.size());
    if (region.empty()) continue;
    ZXing::Result result = DecodeRegion(image, region, formats);
    if (!result.isValid()) continue;
    // The decoder's own points lie in the cut-out: the detector's polygon
    // locates the barcode in the image instead.
    std::vector<cv::Point2f> points = object.polygon.size() >= 4 ? object.polygon : RectCorners(region);
    if (points.empty()) points = RectCorners(cv::Rect(0, 0, image.cols, image.rows));
    DecodedBarcode barcode{std::move(result), std::move(points)};
    if (!IsKnown(found, barcode)) found.push_back(std::move(barcode));
  }
  if (found.empty()) AppendWholeImageBarcode(image, formats, found);
  return found;
}

}  // namespace codeseer
