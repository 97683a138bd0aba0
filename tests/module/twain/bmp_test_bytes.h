// The bytes of a BMP page file as the page-completeness check sees them: a
// header that claims a length, and the file as long as the test wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace editor::module::twain::testing {

// A BMP of `total` bytes whose header claims `claimed` (whole when equal).
inline std::string BmpBytes(std::uint32_t claimed, std::size_t total) {
  std::string bytes(total, '\x7f');
  bytes[0] = 'B';
  bytes[1] = 'M';
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  return bytes;
}

}  // namespace editor::module::twain::testing
