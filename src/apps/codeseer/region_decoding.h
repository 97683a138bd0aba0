// Detector-guided decoding: every candidate region of the detector library
// is cut out with a margin and decoded on its own.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "barcode_decoding.h"

namespace codeseer {

// The region that a detector polygon asks to decode: its bounding box
// widened by 30 pixels, rounded outwards and clipped to the image; empty
// when nothing of it lies in the image.
cv::Rect RegionOfPolygon(const std::vector<cv::Point2f>& polygon, cv::Size image_size);

// Runs the detector (which may throw) and decodes its regions in its order,
// dropping repeats; decodes the whole image when no region gives a barcode.
std::vector<DecodedBarcode> DetectAndDecodeBarcodes(const cv::Mat& image, const FormatList& formats);

}  // namespace codeseer
