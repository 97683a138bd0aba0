/*
 * Builds the locations the program hands to the detector library, starting from the executable's
 * folder. Paths are assembled as wide strings and converted to UTF-8 only as the last step.
 * MakeDetectorLogPath also creates the log folder when it is missing.
 */
#include "program_paths.h"

#include <chrono>

#include "platform.h"

namespace codeseer {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::wstring ExecutableDirectoryOrDot() {
  const std::wstring path = platform::ExecutablePath();
  const size_t separator = path.find_last_of(L"\\/");
  // A bare file name with no separator also falls back to ".". Otherwise the separator itself is
  // dropped, so "/opt/app/cs" gives "/opt/app".
  if (path.empty() || separator == std::wstring::npos) return L".";
  return path.substr(0, separator);
}

std::wstring JoinWidePath(const std::wstring& left, const std::wstring& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  if (IsSeparator(left.back())) return left + right;
  return left + platform::kPathSeparator + right;
}

std::wstring DetectorLogFileName(std::time_t now) {
  const std::tm local = platform::LocalTime(now);
  char stamp[32];
  const size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  // strftime returns 0 when the stamp does not fit, which leaves "codeseer_.txt". The stamp is
  // ASCII, so each char widens to one wchar_t.
  return L"codeseer_" + std::wstring(stamp, stamp + length) + L".txt";
}

std::string MakeDetectorLogPath(const std::wstring& program_folder) {
  const std::wstring log_folder = JoinWidePath(program_folder, L"log");
  if (!log_folder.empty() && !platform::IsExistingFolder(log_folder)) platform::CreateFolder(log_folder);
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return platform::PathToUtf8(JoinWidePath(log_folder, DetectorLogFileName(now)).c_str());
}

std::string DetectorModelPath(const std::wstring& program_folder) {
  return platform::PathToUtf8(JoinWidePath(program_folder, L"ovra_model").c_str());
}

}  // namespace codeseer
