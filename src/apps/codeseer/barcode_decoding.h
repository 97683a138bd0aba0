// Decoding with the decoder library, and the records of found barcodes.
#pragma once

#include <vector>

#include <ZXing/Result.h>
#include <opencv2/core.hpp>

#include "barcode_formats.h"

namespace codeseer {

struct DecodedBarcode {
  ZXing::Result result;
  // The points that the output reports for this barcode.
  std::vector<cv::Point2f> points;
};

// Decodes one barcode in an image of 1, 3 (BGR) or 4 (BGRA) 8-bit channels,
// trying rotations and harder. An empty image gives a result that is not
// valid at once.
ZXing::Result DecodeWholeImage(const cv::Mat& image, const FormatList& formats);

// (x, y), (x + w - 1, y), (x + w - 1, y + h - 1), (x, y + h - 1); none when
// the rectangle is empty.
std::vector<cv::Point2f> RectCorners(const cv::Rect& rect);

// The decoder's corner points, or the image's corners when it located
// nothing.
std::vector<cv::Point2f> ResultPointsOrImageCorners(const ZXing::Result& result, int width, int height);

// Same format and same text.
bool IsDuplicateBarcode(const DecodedBarcode& a, const DecodedBarcode& b);

// Decodes the whole image and appends the result, located by
// ResultPointsOrImageCorners, when it is valid.
void AppendWholeImageBarcode(const cv::Mat& image, const FormatList& formats, std::vector<DecodedBarcode>& found);

}  // namespace codeseer
