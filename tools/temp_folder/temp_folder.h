// A temporary folder of one test's own, in every tree: made under the
// system's temporary folder with a name that no folder had there (the
// creation itself fails on any existing name, so two processes, two runs
// or two checkouts sharing the temporary folder never get the same one),
// and removed with everything in it by its owner only.
#pragma once

#include <filesystem>
#include <string_view>

namespace editor::tools {

class TempFolder {
 public:
  // Creates "<temp>/<prefix>_<16 random hex digits>". Throws
  // std::filesystem::filesystem_error when no folder can be made.
  explicit TempFolder(std::string_view prefix = "test");
  // Removes the folder and everything in it; errors are ignored.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace editor::tools
