// codeseer_imagegen OUT_DIR: writes the benchmark's images and, beside
// them, manifest.json: [{"file": ..., "codes": [{"format_name", "text"}]}].
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench_set.h"

// Exit code 2 marks a usage error, 1 a failed image write or any thrown exception, and 0 is
// returned only after the manifest has been written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: codeseer_imagegen OUT_DIR\n";
    return 2;
  }
  try {
    const std::filesystem::path out_dir = argv[1];
    std::filesystem::create_directories(out_dir);
    nlohmann::json manifest = nlohmann::json::array();
    // MakeBenchSet gets the output folder as its scratch directory. Each image is written before
    // its manifest entry is added, so a failed write ends the run without any manifest.
    for (const codeseer_test::BenchImage& bench : codeseer_test::MakeBenchSet(out_dir)) {
      // The file name's extension picks the encoder, and the quality setting applies when that
      // encoder is JPEG.
      if (!cv::imwrite((out_dir / bench.file_name).string(), bench.image, {cv::IMWRITE_JPEG_QUALITY, 90})) {
        std::cerr << "cannot write " << bench.file_name << "\n";
        return 1;
      }
      nlohmann::json codes = nlohmann::json::array();
      for (const auto& code : bench.codes) codes.push_back({{"format_name", code.format_name}, {"text", code.text}});
      manifest.push_back({{"file", bench.file_name}, {"codes", codes}});
    }
    // The manifest is written last, with two-space indentation, so it appears only after every
    // listed image was written.
    std::ofstream(out_dir / "manifest.json") << manifest.dump(2) << "\n";
  } catch (const std::exception& error) {
    std::cerr << "codeseer_imagegen: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
