#include "test_host/program_folder.h"

#include <string>
#include <system_error>

#include "test_host/unique_token.h"

namespace editor::tools::test_host {

TempFolder::TempFolder(std::string_view prefix)
    : path_(std::filesystem::temp_directory_path() /
            (std::string(prefix) + "_" + UniqueToken())) {
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path CopyIntoFolder(const std::filesystem::path& file,
                                     const std::filesystem::path& folder,
                                     const std::filesystem::path& name) {
  const std::filesystem::path target = folder / (name.empty() ? file.filename() : name);
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::filesystem::path BuiltFilePath(std::string_view build_path) {
  std::string path(build_path);
  if (!path.empty() && path[0] == '/') {
    path.insert(0, "Z:");
  }
  return std::filesystem::u8path(path).make_preferred();
}

}  // namespace editor::tools::test_host
