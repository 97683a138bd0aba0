/*
 * Checks the 48-byte handshake block given to init_ovra: the magic "OVRA", interface version 1, a
 * declared size of 48, and all reserved bytes zero.
 */
#include "init_block.h"

#include "ovra/ovra_scan.h"

namespace ovra {
namespace {

constexpr std::uint32_t kInterfaceVersion = 1;

// Byte 0 is least significant, so bytes 01 00 00 00 give 1.
std::uint32_t ReadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

// Reads up to kInitBlockSize bytes, so block must hold at least that many.
bool IsSupportedInitBlock(const std::uint8_t* block) {
  if (block[0] != 'O' || block[1] != 'V' || block[2] != 'R' || block[3] != 'A') return false;
  if (ReadLittleEndian32(block + 4) != kInterfaceVersion) return false;
  if (ReadLittleEndian32(block + 8) != kInitBlockSize) return false;
  for (std::size_t i = 12; i < kInitBlockSize; ++i) {
    if (block[i] != 0) return false;
  }
  return true;
}

}  // namespace ovra
