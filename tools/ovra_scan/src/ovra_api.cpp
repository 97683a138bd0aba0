// The library's entry points and its one per-process state.
#include <string>

#include "detector_log.h"
#include "init_block.h"
#include "ovra/ovra_scan.h"
#include "ovra_error.h"
#include "region_finder.h"
#include "test_control.h"

namespace ovra {
namespace {

// The one state shared by the three entry points. initialized gates barcode_detect, and control
// holds what the model folder's test control file asked for.
struct LibraryState {
  bool initialized = false;
  DetectorLog log;
  TestControl control;
};

// A function-local static is built on first call, so it exists whatever order other files' statics
// are initialised in.
LibraryState& State() {
  static LibraryState state;
  return state;
}

std::string DescribePolygon(const std::vector<cv::Point2f>& polygon) {
  std::string text;
  for (const cv::Point2f& point : polygon) {
    if (!text.empty()) text += ' ';
    text += std::to_string(point.x) + ',' + std::to_string(point.y);
  }
  return text;
}

}  // namespace

void init_ovra(const char* log_path, const char* model_dir, LogLevel level, const std::uint8_t* init_block) {
  // Argument checks throw before the state is touched, so a bad call leaves an earlier successful
  // init in place.
  if (log_path == nullptr || model_dir == nullptr || init_block == nullptr) {
    OVRA_THROW(kErrorBadArgument, "log path, model folder and init block are required");
  }
  if (level < LOG_TRACE || level > LOG_OFF) OVRA_THROW(kErrorBadArgument, "unknown log level");
  if (!IsSupportedInitBlock(init_block)) OVRA_THROW(kErrorBadArgument, "unsupported init block");
  LibraryState& state = State();
  // Cleared first, so a failed re-init leaves barcode_detect refusing rather than running on the
  // old control.
  state.initialized = false;
  // The result is ignored: the run goes on without a log when the file cannot be opened.
  state.log.Open(log_path, level);
  state.log.Write(LOG_INFO, std::string("init model_dir=") + model_dir);
  try {
    // A bad control file is logged and then rethrown unchanged.
    state.control = ReadTestControl(model_dir);
  } catch (const OVRA_Exception& error) {
    state.log.Write(LOG_ERROR, std::string("init failed: ") + error.what());
    throw;
  }
  if (state.control.init_failure) {
    state.log.Write(LOG_ERROR, "init failed: " + state.control.init_failure->message);
    // The throw leaves initialized false.
    ThrowInjectedFailure(*state.control.init_failure, __func__);
  }
  state.initialized = true;
  state.log.Write(LOG_INFO, "init done");
}

void barcode_detect(const cv::Mat& image, std::vector<BarcodeObject>& objects) {
  LibraryState& state = State();
  if (!state.initialized) OVRA_THROW(kErrorNotInitialized, "init_ovra has not succeeded");
  // Cleared before any throw, so a failed call never leaves earlier results in objects.
  objects.clear();
  state.log.Write(LOG_INFO, "detect image=" + std::to_string(image.cols) + "x" + std::to_string(image.rows) +
                                " channels=" + std::to_string(image.channels()));
  if (state.control.detect_failure) {
    state.log.Write(LOG_ERROR, "detect failed: " + state.control.detect_failure->message);
    ThrowInjectedFailure(*state.control.detect_failure, __func__);
  }
  // Control regions bypass the finder and the depth check, and keep BarcodeObject's defaults:
  // Matrix, score 0, angle 0.
  if (state.control.regions) {
    for (const auto& polygon : *state.control.regions) {
      BarcodeObject object;
      object.polygon = polygon;
      objects.push_back(std::move(object));
    }
  } else {
    // An empty image skips the check; the finder returns no regions for it.
    if (!image.empty() && image.depth() != CV_8U) OVRA_THROW(kErrorBadArgument, "image must have 8-bit samples");
    try {
      objects = FindBarcodeRegions(image);
    } catch (const cv::Exception& error) {
      OVRA_THROW(kErrorDetection, error.what());
    }
  }
  state.log.Write(LOG_INFO, "detect regions=" + std::to_string(objects.size()));
  for (const BarcodeObject& object : objects) state.log.Write(LOG_DEBUG, "region " + DescribePolygon(object.polygon));
}

void release_ovra() {
  LibraryState& state = State();
  state.log.Write(LOG_INFO, "release");
  state.log.Close();
  // Resetting control makes the next init_ovra read the file afresh.
  state.control = {};
  state.initialized = false;
}

}  // namespace ovra
