// Finds the regions of an image where barcodes are likely: areas dense in
// strong edges, found from the image's gradients (structure tensor) and
// closed with morphology, at a few scales so that both small and coarse
// symbols come out whole.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "ovra/ovra_scan.h"

namespace ovra {

// Candidate regions of image (8-bit; 1, 3 or 4 channels), in reading order.
std::vector<BarcodeObject> FindBarcodeRegions(const cv::Mat& image);

}  // namespace ovra
