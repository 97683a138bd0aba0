/*
 * Helpers for building test program folders: copying files in, listing a folder, and mapping
 * build-machine paths to ones this process can open.
 */
#include "test_host/program_folder.h"

#include <algorithm>
#include <string>

namespace editor::tools::test_host {

std::filesystem::path CopyIntoFolder(const std::filesystem::path& file,
                                     const std::filesystem::path& folder,
                                     const std::filesystem::path& name) {
  const std::filesystem::path target = folder / (name.empty() ? file.filename() : name);
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  // The error_code overload gives an empty list for a missing folder instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    files.push_back(entry.path().u8string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::filesystem::path BuiltFilePath(std::string_view build_path) {
  std::string path(build_path);
  if (!path.empty() && path[0] == '/') {
    // On Windows a Unix path such as /build/out/helper.exe becomes Z:\build\out\helper.exe once
    // make_preferred turns the slashes.
    path.insert(0, "Z:");
  }
  return std::filesystem::u8path(path).make_preferred();
}

}  // namespace editor::tools::test_host
