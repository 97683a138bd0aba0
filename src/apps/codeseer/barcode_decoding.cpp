/*
 * Turns an image into at most one barcode record. DecodeWholeImage brings the image to 8-bit grey
 * and runs the decoder on the formats of the list. AppendWholeImageBarcode keeps only a valid
 * result and locates it with ResultPointsOrImageCorners, which falls back to RectCorners over the
 * whole image.
 */
#include "barcode_decoding.h"

#include <algorithm>

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

namespace codeseer {

ZXing::Result DecodeWholeImage(const cv::Mat& image, const FormatList& formats) {
  if (image.empty()) return {};
  cv::Mat grey;
  switch (image.channels()) {
    case 3: cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY); break;
    default: grey = image.clone(); break;
  }
  if (!grey.isContinuous()) grey = grey.clone();
  // The default branch takes the image as one 8-bit channel already; Lum reads one byte a pixel,
  // and grey.step bytes a row.
  const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum, static_cast<int>(grey.step));
  const ZXing::BarcodeFormats decoder_formats = DecoderFormats(formats);
  // The decoder reads every format when given none: a list of formats
  // without a reader must read nothing instead.
  if (decoder_formats.empty()) return {};
  // Rotations and the harder search are always on; when nothing is found, the result is not valid.
  return ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(decoder_formats).setTryRotate(true).setTryHarder(true));
}

std::vector<cv::Point2f> RectCorners(const cv::Rect& rect) {
  // Corners are inclusive pixels, clockwise from the top left: Rect(0, 0, 100, 50) gives (0,0),
  // (99,0), (99,49), (0,49).
  if (rect.width <= 0 || rect.height <= 0) return {};
  const float left = static_cast<float>(rect.x);
  const float top = static_cast<float>(rect.y);
  const float right = static_cast<float>(rect.x + rect.width - 1);
  const float bottom = static_cast<float>(rect.y + rect.height - 1);
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

std::vector<cv::Point2f> ResultPointsOrImageCorners(const ZXing::Result& result, int width, int height) {
  // The decoder always reports four corners; all four at the origin means
  // that it located nothing.
  const ZXing::Position& position = result.position();
  const bool located = std::any_of(position.begin(), position.end(),
                                   [](const ZXing::PointI& corner) { return corner.x != 0 || corner.y != 0; });
  // A 640 x 480 image then gives (0,0), (639,0), (639,479), (0,479).
  if (!located) return RectCorners(cv::Rect(0, 0, width, height));
  std::vector<cv::Point2f> points;
  for (const ZXing::PointI& corner : position) {
    points.emplace_back(static_cast<float>(corner.x), static_cast<float>(corner.y));
  }
  return points;
}

bool IsDuplicateBarcode(const DecodedBarcode& a, const DecodedBarcode& b) {
  // Position is ignored, so the same text in the same format found in two places counts as one
  // barcode.
  return FormatNumber(a.result.format()) == FormatNumber(b.result.format()) && a.result.text() == b.result.text();
}

void AppendWholeImageBarcode(const cv::Mat& image, const FormatList& formats, std::vector<DecodedBarcode>& found) {
  ZXing::Result result = DecodeWholeImage(image, formats);
  // The empty result of an empty image or an empty decoder format set adds nothing.
  if (!result.isValid()) return;
  std::vector<cv::Point2f> points = ResultPointsOrImageCorners(result, image.cols, image.rows);
  found.push_back({std::move(result), std::move(points)});
}

}  // namespace codeseer
