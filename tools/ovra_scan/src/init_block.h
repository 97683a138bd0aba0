// The fixed block that callers hand to init_ovra.
#pragma once

#include <cstdint>

namespace ovra {

// True when the block carries the magic, interface version and size that
// this library speaks (see kInitBlockSize in ovra_scan.h).
bool IsSupportedInitBlock(const std::uint8_t* block);

}  // namespace ovra
