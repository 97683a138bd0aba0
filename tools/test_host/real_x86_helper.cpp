/*
 * Copies the built 32-bit helper and every entry of the virtual DSM's "good" folder into a program
 * folder, using paths fixed by build macros.
 */
#include "test_host/real_x86_helper.h"

#include <stdexcept>

#include "test_host/program_folder.h"

namespace editor::tools::test_host {

void PlaceRealX86Helper(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path helper = BuiltFilePath(SCANMULE_X86_EXE_PATH);
  const fs::path dsm_folder = BuiltFilePath(VIRTUAL_TWAIN_X86_DIR) / "good";
  // Both are checked before anything is copied, so a missing tree leaves the folder untouched.
  if (!fs::is_regular_file(helper) || !fs::is_directory(dsm_folder)) {
    throw std::runtime_error("the x86 tree is not built: " + helper.u8string());
  }
  CopyIntoFolder(helper, folder, "scanmule_x86.exe");
  fs::create_directories(folder / "x86");
  for (const auto& entry : fs::directory_iterator(dsm_folder)) {
    CopyIntoFolder(entry.path(), folder / "x86");
  }
}

}  // namespace editor::tools::test_host
