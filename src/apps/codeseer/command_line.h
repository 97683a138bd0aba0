// The program's arguments: "--image" PATH (required) and "--format-hex" HEX.
#pragma once

#include <optional>
#include <string>

namespace codeseer {

struct CommandLine {
  std::optional<std::wstring> image_path;
  std::optional<std::wstring> format_hex;
};

// Skips argv[0]. A flag takes the next argument as its value, whatever it
// looks like; a later flag replaces an earlier value; a flag in the last
// place and every other argument are ignored.
CommandLine ParseCommandLine(int argc, const wchar_t* const argv[]);

}  // namespace codeseer
