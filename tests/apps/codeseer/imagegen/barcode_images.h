// Barcode pictures for tests and the benchmark: symbols drawn by zxing-cpp's
// writer or by zint, placed, rotated, blurred and saved in the image layouts
// that the reader has to cope with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <ZXing/BarcodeFormat.h>
#include <opencv2/core.hpp>

namespace codeseer_test {

// A symbol black on white with its quiet zone; module_pixels wide modules.
// Linear symbols are bar_height pixels high (0: a fifth of their width).
cv::Mat DrawSymbol(ZXing::BarcodeFormat format, const std::string& text, int module_pixels, int bar_height = 0);

// A symbol drawn by zint, for the formats zxing-cpp cannot write; zint_type
// is zint's --barcode value ("DBAR_OMN", "DBAR_EXP", "MAXICODE", ...).
cv::Mat DrawWithZint(const std::string& zint_type, const std::string& data, int scale,
                     const std::filesystem::path& scratch_dir);

struct Placement {
  cv::Mat symbol;
  cv::Point2f center;
  float angle_degrees = 0.0f;  // counter-clockwise
};

// The symbols on a canvas of the given colour; returns 3-channel BGR.
cv::Mat ComposeScene(cv::Size size, const std::vector<Placement>& placements,
                     const cv::Scalar& background = cv::Scalar(255, 255, 255));

// Where a placed symbol's corners land on the canvas.
std::vector<cv::Point2f> PlacedCorners(const Placement& placement);

cv::Mat Blurred(const cv::Mat& image, double sigma);
cv::Mat WithNoise(const cv::Mat& image, double deviation, unsigned seed);
// Paler print on a tinted, unevenly lit background.
cv::Mat AsPhoto(const cv::Mat& image, unsigned seed);
// Lines of grey text-like marks, as printed beside codes on labels.
void DrawTextLines(cv::Mat& image, cv::Rect area, unsigned seed);

// Writers for the layouts that cv::imwrite cannot make.
void WriteGreyAlphaPng(const std::filesystem::path& path, const cv::Mat& grey);
void WriteGreyAlphaPam(const std::filesystem::path& path, const cv::Mat& grey);

}  // namespace codeseer_test
