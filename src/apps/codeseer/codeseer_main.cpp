// codeseer: reads the barcodes in one image file and prints one JSON object.
//
//   codeseer --image PATH [--format-hex HEX]
//
// Exit codes: 0 found, 1 none found, 2 no image path, 3 file unreadable,
// 4 image not decodable, 5 channel count not supported.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "barcode_decoding.h"
#include "command_line.h"
#include "detector_session.h"
#include "entry_point.h"
#include "exit_codes.h"
#include "format_filter.h"
#include "image_input.h"
#include "ovra/ovra_scan.h"
#include "program_paths.h"
#include "region_decoding.h"
#include "result_json.h"
#include "run_outcome.h"

namespace codeseer {
namespace {

// Early exits still carry EmptyResultJson, so stdout gets a JSON object along with the stage's
// exit code.
RunOutcome EarlyFailure(int exit_code) { return {exit_code, EmptyResultJson()}; }

// The detector's regions, decoded; empty when detection fails.
std::vector<DecodedBarcode> DetectWithLibrary(const cv::Mat& image, const FormatList& formats) {
  std::vector<DecodedBarcode> found;
  try {
    found = DetectAndDecodeBarcodes(image, formats);
  } catch (const std::exception& error) {
    std::cerr << "OVRA barcode detection failed: " << error.what() << std::endl;
    // Whatever was found before the throw is dropped, so the whole-image decode in FindBarcodes
    // still runs.
    found.clear();
  } catch (...) {
    std::cerr << "OVRA barcode detection failed: unknown error" << std::endl;
    found.clear();
  }
  // Released after success and after either failure, so the library is not left started once
  // detection ends.
  ovra::release_ovra();
  return found;
}

RunOutcome FindBarcodes(const CommandLine& command_line, int& exit_code_if_thrown) {
  if (!command_line.image_path) return EarlyFailure(kExitNoImagePath);

  // exit_code_if_thrown is set ahead of each stage, so it names the stage under way: reading the
  // file, then decoding it, then preparing the channels, then detection.
  exit_code_if_thrown = kExitUnreadableFile;
  std::vector<unsigned char> bytes;
  if (!ReadImageFile(*command_line.image_path, bytes)) return EarlyFailure(kExitUnreadableFile);

  exit_code_if_thrown = kExitUndecodableImage;
  const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
  if (decoded.empty()) return EarlyFailure(kExitUndecodableImage);

  exit_code_if_thrown = kExitUnsupportedChannels;
  const cv::Mat image = PrepareBgrImage(decoded);
  if (image.empty()) return EarlyFailure(kExitUnsupportedChannels);

  exit_code_if_thrown = kExitNoneFound;
  // A missing --format-hex decodes to empty text, which the JSON parser rejects, so the default
  // list is used.
  const FormatList formats = ParseDetectTypes(DecodeHexText(command_line.format_hex.value_or(std::wstring())));

  std::string message;
  std::vector<DecodedBarcode> found;
  // A failed start whose message is empty prints nothing. Either way found stays empty and the
  // whole-image decode below runs.
  if (InitializeDetector(ExecutableDirectoryOrDot(), message)) {
    found = DetectWithLibrary(image, formats);
  } else if (!message.empty()) {
    std::cerr << "OVRA initialization failed: " << message << std::endl;
  }
  // Whole-image decoding runs only when the detector found nothing, and then adds at most one
  // barcode.
  if (found.empty()) AppendWholeImageBarcode(image, formats, found);
  // The exit code is 1 for an empty list and 0 otherwise; the JSON is built from whatever was
  // found.
  return {found.empty() ? kExitNoneFound : kExitFound, BuildResultJson(found)};
}

}  // namespace
}  // namespace codeseer

int wmain(int argc, wchar_t* argv[]) {
  const codeseer::RunOutcome outcome = codeseer::RunGuarded(
      [&](int& exit_code_if_thrown) {
        return codeseer::FindBarcodes(codeseer::ParseCommandLine(argc, argv), exit_code_if_thrown);
      },
      std::cerr);
  // Only the JSON goes to stdout, flushed before the exit code is returned; diagnostics go to
  // stderr.
  std::cout << outcome.json << std::flush;
  return outcome.exit_code;
}
