// ovra_scan: finds candidate barcode regions in a colour image.
//
// Per process: init_ovra once, barcode_detect as often as needed, then
// release_ovra. Every failure is thrown as OVRA_Exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#if defined(_WIN32)
#if defined(OVRA_SCAN_BUILDING)
#define OVRA_API __declspec(dllexport)
#else
#define OVRA_API __declspec(dllimport)
#endif
#else
#define OVRA_API __attribute__((visibility("default")))
#endif

namespace ovra {

// Messages below the level given to init_ovra are not written to the log.
enum LogLevel : std::int32_t {
  LOG_TRACE = 0,
  LOG_DEBUG = 1,
  LOG_INFO = 2,
  LOG_WARN = 3,
  LOG_ERROR = 4,
  LOG_OFF = 5,
};

// The block handed to init_ovra: the caller's interface handshake.
// Bytes 0-3 "OVRA", 4-7 the interface version (little-endian, 1),
// 8-11 the block size (little-endian, 48); the rest is reserved and zero.
constexpr std::size_t kInitBlockSize = 48;

enum class SymbolKind : std::int32_t {
  Linear = 0,  // parallel bars: one dominant edge direction
  Matrix = 1,  // modules or stacked rows: edges in several directions
};

// One candidate region.
struct BarcodeObject {
  // Corners of the region in image coordinates, clockwise from the corner
  // nearest the image origin.
  std::vector<cv::Point2f> polygon;
  SymbolKind kind = SymbolKind::Matrix;
  // Mean edge strength inside the region, 0 to 1.
  float score = 0.0f;
  // Angle of the region's long side against the x axis, in degrees.
  float angle = 0.0f;
};

class OVRA_API OVRA_Exception : public std::exception {
 public:
  OVRA_Exception(std::int32_t error_code, std::string error_text, std::string function_name,
                 std::string file_name, std::int32_t line_number);
  OVRA_Exception(const OVRA_Exception&) = default;
  OVRA_Exception& operator=(const OVRA_Exception&) = default;
  ~OVRA_Exception() override;

  const char* what() const noexcept override;

  std::string msg;  // the whole text that what() returns
  std::int32_t code;
  std::string err;
  std::string func;
  std::string file;
  std::int32_t line;
};

// Error codes carried by OVRA_Exception::code.
constexpr std::int32_t kErrorBadArgument = 1;
constexpr std::int32_t kErrorNotInitialized = 2;
constexpr std::int32_t kErrorModel = 3;
constexpr std::int32_t kErrorDetection = 4;

// Opens the log at log_path (appending; the run goes on without a log when
// it cannot be opened) and reads the model folder.
OVRA_API void init_ovra(const char* log_path, const char* model_dir, LogLevel level,
                        const std::uint8_t* init_block);

// Fills objects with the candidate regions of image (8-bit, 1, 3 or 4
// channels), in reading order.
OVRA_API void barcode_detect(const cv::Mat& image, std::vector<BarcodeObject>& objects);

// Closes the log; a later barcode_detect needs a new init_ovra.
OVRA_API void release_ovra();

}  // namespace ovra
