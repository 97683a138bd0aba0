// The benchmark's image set: single codes of every format, rotated, blurred,
// several codes in one image, labels and photographs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace codeseer_test {

struct ExpectedCode {
  std::string format_name;  // as codeseer prints it
  std::string text;
};

struct BenchImage {
  std::string file_name;  // its extension chooses the file format
  cv::Mat image;
  std::vector<ExpectedCode> codes;
};

std::vector<BenchImage> MakeBenchSet(const std::filesystem::path& scratch_dir);

}  // namespace codeseer_test
