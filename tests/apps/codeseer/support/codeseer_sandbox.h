// A private copy of codeseer in a temporary folder, so that a test controls
// what lies beside the program: its "ovra_model" folder (with the detector's
// test control file) and the "log" folder that the run creates.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "temp_folder/temp_folder.h"

namespace codeseer_test {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;

  nlohmann::json Json() const { return nlohmann::json::parse(out); }
};

// Runs program with the arguments in working_dir, capturing both streams.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& working_dir);

// The hex text that "--format-hex" takes for the UTF-8 bytes of text.
std::string FormatHex(const std::string& text);

// A filter selecting the given "detect_type" names, hex-encoded.
std::string FilterHex(const std::vector<std::string>& names);

class CodeseerSandbox {
 public:
  CodeseerSandbox();

  const std::filesystem::path& Dir() const { return folder_.path(); }
  std::filesystem::path Program() const { return Dir() / "codeseer"; }

  // Writes the detector's test control file into ovra_model.
  void SetDetectorControl(const nlohmann::json& control) const;
  // Saves the image in the sandbox; the extension chooses the format.
  std::filesystem::path Save(const std::string& name, const cv::Mat& image) const;

  // Runs the sandbox's program in the sandbox folder.
  ProgramRun Run(const std::vector<std::string>& arguments) const;

  // Everything the detector logged in this sandbox's log folder.
  std::string DetectorLog() const;

 private:
  editor::tools::TempFolder folder_{"codeseer-test"};
};

}  // namespace codeseer_test
