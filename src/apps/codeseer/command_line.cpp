/*
 * Scans the wide arguments once into the two optional values that FindBarcodes reads.
 */
#include "command_line.h"

namespace codeseer {

CommandLine ParseCommandLine(int argc, const wchar_t* const argv[]) {
  CommandLine command_line;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    // A flag with no argument after it is skipped: "prog --image" leaves image_path unset.
    const bool has_value = i + 1 < argc;
    if (argument == L"--image" && has_value) {
      command_line.image_path = argv[++i];
    } else if (argument == L"--format-hex" && has_value) {
      command_line.format_hex = argv[++i];
    }
  }
  return command_line;
}

}  // namespace codeseer
