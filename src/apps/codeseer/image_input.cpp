/*
 * Reads an image file whole into memory and brings a decoded matrix to 3-channel, 8-bit BGR.
 * ToEightBitSamples scales the samples first; then PrepareBgrImage copies or converts the
 * channels.
 */
#include "image_input.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "platform.h"

namespace codeseer {
namespace {

cv::Mat ToEightBitSamples(const cv::Mat& image) {
  cv::Mat eight_bit;
  switch (image.depth()) {
    case CV_8U:
      // Returned as it stands; OpenCV shares the pixels rather than copying them.
      return image;
    case CV_16U:
      image.convertTo(eight_bit, CV_8U, 255.0 / 65535.0);
      break;
    case CV_32F:
    case CV_64F:
      // Values outside 0 to 1 saturate, so 1.5 gives 255.
      image.convertTo(eight_bit, CV_8U, 255.0);
      break;
    default: {
      double low = 0.0, high = 0.0;
      cv::minMaxLoc(image.reshape(1), &low, &high);
      // Stretches the image's own span: samples from -100 to 100 map to 0 to 255 (scale 1.275,
      // offset 127.5). A flat image gets scale 0 and becomes all zeros.
      const double scale = high > low ? 255.0 / (high - low) : 0.0;
      image.convertTo(eight_bit, CV_8U, scale, -low * scale);
      break;
    }
  }
  return eight_bit;
}

}  // namespace

bool ReadImageFile(const std::wstring& path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::OpenForReading(path), &std::fclose);
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long end = std::ftell(file.get());
  // Both ftell's -1 on failure and an empty file are rejected here.
  if (end <= 0 || end > std::numeric_limits<std::int32_t>::max()) return false;
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  bytes.resize(static_cast<size_t>(end));
  return std::fread(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

cv::Mat PrepareBgrImage(const cv::Mat& decoded) {
  const int channels = decoded.channels();
  if (decoded.empty() || (channels != 1 && channels != 3 && channels != 4)) return {};
  // Samples first: the colour conversions accept only some sample types.
  const cv::Mat samples = ToEightBitSamples(decoded);
  cv::Mat bgr;
  if (channels == 3) {
    samples.copyTo(bgr);
  } else {
    cv::cvtColor(samples, bgr, channels == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
  }
  return bgr;
}

}  // namespace codeseer
