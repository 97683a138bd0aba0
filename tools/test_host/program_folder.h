// Program folders for end-to-end tests: a fresh temporary folder, removed
// again afterwards, into which a test copies the helper program and what
// lies beside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "temp_folder/temp_folder.h"

namespace editor::tools::test_host {

// "<temp>\<prefix>_<random>", removed with everything in it at the end.
using editor::tools::TempFolder;

// Copies `file` into `folder` under `name` (its own name when empty) and
// returns the copy's path. Throws std::filesystem::filesystem_error.
std::filesystem::path CopyIntoFolder(const std::filesystem::path& file,
                                     const std::filesystem::path& folder,
                                     const std::filesystem::path& name = {});

// A file that the build names by its path on the build machine. A tree
// cross-built on Linux names files by Unix paths, which Wine reaches
// through its Z: drive; Windows paths are taken as they are.
std::filesystem::path BuiltFilePath(std::string_view build_path);

// The files and folders in `folder`, as full UTF-8 paths, in order; none
// when it is not there.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

}  // namespace editor::tools::test_host
