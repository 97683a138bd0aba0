// Names and texts of TWAIN return codes and condition codes, for the status
// text that every TWAIN failure message carries.
#pragma once

#include <cstdint>
#include <string>

namespace editor::module::twain {

struct TwainCodeText {
  std::string name;
  std::string text;
};

// "TWRC_CUSTOM" for unknown codes with bit 0x8000 set, else "TWRC_UNKNOWN".
TwainCodeText TwainReturnCodeText(std::uint16_t code);

// "TWCC_CUSTOM" for unknown codes with bit 0x8000 set, else "TWCC_UNKNOWN".
TwainCodeText TwainConditionText(std::uint16_t code);

}  // namespace editor::module::twain
