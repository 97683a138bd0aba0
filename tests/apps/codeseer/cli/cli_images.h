// Pictures shared by the command-line tests.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace codeseer_test {

// A QR code of a short text alone on a 400 x 300 canvas, centred at
// (200, 150); its modules lie within x 145-255 and y 95-205.
cv::Mat LoneQr(const std::string& text);

// A QR code "alpha" centred at (160, 240) and a Code 128 "BETA" centred at
// (470, 240), on 640 x 480.
cv::Mat QrAndCode128();

}  // namespace codeseer_test
