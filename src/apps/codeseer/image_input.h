// Reading the image file and bringing the decoded image into the one layout
// that detection and decoding work on.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace codeseer {

// The whole file; false when it cannot be opened or read, is empty, or is
// 2 GiB or larger.
bool ReadImageFile(const std::wstring& path, std::vector<unsigned char>& bytes);

// 3-channel BGR with 8-bit samples, from an image of 1 (grey), 3 (BGR) or 4
// (BGRA) channels; an empty matrix for any other channel count. Wider
// samples are brought to 8 bits: unsigned 16-bit over their full range,
// floating point from the usual 0 to 1, signed integers from the range
// they span in the image.
cv::Mat PrepareBgrImage(const cv::Mat& decoded);

}  // namespace codeseer
