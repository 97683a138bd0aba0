// The real 32-bit helper program and the 32-bit virtual DSM, placed in a
// program folder the way they ship: scanmule_x86.exe beside the program and
// its DSM with its manifest in the folder "x86".
// The x64 tree takes them from the x86 tree, which is built first.
#pragma once

#include <filesystem>

namespace editor::tools::test_host {

// Copies them into `folder`; throws std::runtime_error when the x86 tree
// has not been built, std::filesystem::filesystem_error when a copy fails.
void PlaceRealX86Helper(const std::filesystem::path& folder);

}  // namespace editor::tools::test_host
