/*
 * Makes a uniquely named folder under the system temporary folder by retrying random 64-bit hex
 * suffixes until creation succeeds, and removes it recursively on destruction.
 */
#include "temp_folder/temp_folder.h"

#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace editor::tools {
namespace {

std::string RandomHex() {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device random;
  // Two draws fill 64 bits, since the device yields unsigned int, which may be only 32 bits wide.
  std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  std::string hex(16, '0');
  for (char& digit : hex) {
    // Lowest nibble first: bits ending in 0x2F give "f2" as the first two digits.
    digit = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return hex;
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory reports false when the name is taken: only a folder
  // that this call made is ever used.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::filesystem::path candidate = base / (std::string(prefix) + "_" + RandomHex());
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  // Reached only after 100 names in a row were already taken.
  throw std::filesystem::filesystem_error("no unused temporary folder name", base,
                                          std::make_error_code(std::errc::file_exists));
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace editor::tools
