// Test control: a file "ovra_test_control.json" in the model folder lets a
// test make initialisation or detection fail, or replace the detected
// regions by fixed polygons. Without the file the library works normally.
//
//   {"init_failure":   {"kind": "ovra" | "standard" | "other", "message": "..."},
//    "detect_failure": {"kind": ..., "message": ...},
//    "regions": [[[x, y], [x, y], ...], ...]}
//
// "ovra" throws OVRA_Exception, "standard" a std::runtime_error and "other"
// a std::string, each carrying the message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace ovra {

struct InjectedFailure {
  std::string kind;
  std::string message;
};

struct TestControl {
  std::optional<InjectedFailure> init_failure;
  std::optional<InjectedFailure> detect_failure;
  std::optional<std::vector<std::vector<cv::Point2f>>> regions;
};

inline constexpr const char* kTestControlFileName = "ovra_test_control.json";

// Reads the control file of the model folder; no file gives an empty
// control. A file that cannot be read or understood throws OVRA_Exception.
TestControl ReadTestControl(const std::string& utf8_model_dir);

// Throws the failure as its kind says.
[[noreturn]] void ThrowInjectedFailure(const InjectedFailure& failure, const char* function_name);

}  // namespace ovra
