#pragma once
// What MSG_QUERYSUPPORT said of one capability.

#include <cstdint>

namespace editor::module::twain {

struct TwainCapabilityQuery {
  bool get = false;          // TWQC_GET
  bool get_current = false;  // TWQC_GETCURRENT
  bool set = false;          // TWQC_SET
};

// The three flags of the 32-bit item of a MSG_QUERYSUPPORT answer.
TwainCapabilityQuery CapabilityQueryFromFlags(std::uint32_t flags);

}  // namespace editor::module::twain
