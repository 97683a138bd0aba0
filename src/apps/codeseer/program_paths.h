// Where the program keeps what it hands to the detector library: the "log"
// folder and the "ovra_model" folder beside its executable.
#pragma once

#include <ctime>
#include <string>

namespace codeseer {

// The executable's folder without a trailing separator; "." when the
// executable's path cannot be had.
std::wstring ExecutableDirectoryOrDot();

// left + the platform's separator + right; no separator is added when left
// already ends in "\" or "/", and an empty side gives the other.
std::wstring JoinWidePath(const std::wstring& left, const std::wstring& right);

// "codeseer_" + the local time as %Y%m%d_%H%M%S + ".txt".
std::wstring DetectorLogFileName(std::time_t now);

// UTF-8 path of this run's detector log inside program_folder's "log"
// folder, which it creates when missing.
std::string MakeDetectorLogPath(const std::wstring& program_folder);

// UTF-8 path of the detector's model folder.
std::string DetectorModelPath(const std::wstring& program_folder);

}  // namespace codeseer
