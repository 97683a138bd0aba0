/*
 * Reads the optional test control file in the model folder, which can make init_ovra or
 * barcode_detect fail on purpose or make barcode_detect return fixed regions. ReadTestControl
 * parses the whole file into a TestControl, and ThrowInjectedFailure later raises a recorded
 * failure. A missing file gives an empty control; an unreadable or malformed one is thrown with
 * kErrorModel.
 */
#include "test_control.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "ovra/ovra_scan.h"
#include "ovra_error.h"
#include "utf8_file.h"

namespace ovra {
namespace {

using Json = nlohmann::json;

// nullopt only when the file cannot be opened. The unique_ptr closes the file on every path,
// including a throw.
std::optional<std::string> ReadWholeFile(const std::string& utf8_path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenUtf8File(utf8_path, "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, count);
  // fread returning 0 means either end of file or an error; ferror tells them apart.
  if (std::ferror(file.get())) OVRA_THROW(kErrorModel, "cannot read " + utf8_path);
  return text;
}

std::optional<InjectedFailure> ReadFailure(const Json& control, const char* key) {
  if (!control.contains(key)) return std::nullopt;
  const Json& entry = control.at(key);
  // "kind" is required, and at() throws a JSON exception without it; "message" defaults to empty.
  InjectedFailure failure{entry.at("kind").get<std::string>(), entry.value("message", std::string())};
  // An unknown kind fails at init rather than only when the failure is thrown.
  if (failure.kind != "ovra" && failure.kind != "standard" && failure.kind != "other") {
    throw std::invalid_argument(std::string("unknown failure kind in ") + key + ": " + failure.kind);
  }
  return failure;
}

std::vector<std::vector<cv::Point2f>> ReadRegions(const Json& regions) {
  std::vector<std::vector<cv::Point2f>> polygons;
  for (const Json& polygon : regions) {
    std::vector<cv::Point2f> points;
    for (const Json& point : polygon) {
      // Each point is an [x, y] array, e.g. [[1,2],[3,4]]; at() throws for shorter ones.
      points.emplace_back(point.at(0).get<float>(), point.at(1).get<float>());
    }
    polygons.push_back(std::move(points));
  }
  return polygons;
}

}  // namespace

TestControl ReadTestControl(const std::string& utf8_model_dir) {
  const std::string path = utf8_model_dir + "/" + kTestControlFileName;
  const std::optional<std::string> text = ReadWholeFile(path);
  // No file gives a TestControl with nothing set, so detection runs normally.
  if (!text) return {};
  try {
    const Json control = Json::parse(*text);
    TestControl result;
    result.init_failure = ReadFailure(control, "init_failure");
    result.detect_failure = ReadFailure(control, "detect_failure");
    if (control.contains("regions")) result.regions = ReadRegions(control.at("regions"));
    return result;
  } catch (const Json::exception& error) {
    OVRA_THROW(kErrorModel, path + ": " + error.what());
  } catch (const std::invalid_argument& error) {
    OVRA_THROW(kErrorModel, path + ": " + error.what());
  }
}

void ThrowInjectedFailure(const InjectedFailure& failure, const char* function_name) {
  if (failure.kind == "ovra") {
    // The "file" is the control file's name, and the line is 0.
    throw OVRA_Exception(kErrorDetection, failure.message, function_name, kTestControlFileName, 0);
  }
  if (failure.kind == "standard") throw std::runtime_error(failure.message);
  // Any other kind ("other") throws a std::string, which is not derived from std::exception.
  throw failure.message;
}

}  // namespace ovra
