#include "test_host/program_folder.h"

#include <string>

namespace editor::tools::test_host {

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
