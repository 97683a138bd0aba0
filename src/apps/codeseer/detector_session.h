// Starting the detector library for this run.
#pragma once

#include <string>

namespace codeseer {

// Hands the library its log path, model folder, log level and init block.
// False, with the failure's text in message, when anything on the way
// throws; an exception other than a standard one gives
// "unknown OVRA initialization error".
bool InitializeDetector(const std::wstring& program_folder, std::string& message);

}  // namespace codeseer
