#include "detector_session.h"

#include <array>
#include <cstdint>
#include <exception>

#include "ovra/ovra_scan.h"
#include "program_paths.h"

namespace codeseer {
namespace {

// The library's interface handshake: magic "OVRA", interface version 1 and
// the block's own size (little-endian), then reserved zero bytes.
constexpr std::array<std::uint8_t, ovra::kInitBlockSize> kDetectorInitBlock = {
    'O', 'V', 'R', 'A', 1, 0, 0, 0, static_cast<std::uint8_t>(ovra::kInitBlockSize), 0, 0, 0};

}  // namespace

bool InitializeDetector(const std::wstring& program_folder, std::string& message) {
  try {
    const std::string log_path = MakeDetectorLogPath(program_folder);
    const std::string model_path = DetectorModelPath(program_folder);
    ovra::init_ovra(log_path.c_str(), model_path.c_str(), ovra::LOG_INFO, kDetectorInitBlock.data());
    return true;
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "unknown OVRA initialization error";
  }
  return false;
}

}  // namespace codeseer
