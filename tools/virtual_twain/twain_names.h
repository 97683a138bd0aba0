#pragma once

// Names of TWAIN values, both ways: the journal writes names so that tests
// read like the standard, and scenarios may give names instead of numbers.

#include <cstdint>
#include <optional>
#include <string>

namespace virtual_twain {

enum class NameKind {
  kDataGroup,       // DG_*
  kDataArgument,    // DAT_*
  kMessage,         // MSG_*
  kReturnCode,      // TWRC_*
  kConditionCode,   // TWCC_*
  kContainer,       // TWON_*
  kItemType,        // TWTY_*
  kCapability,      // CAP_* / ICAP_*
  kCapabilityValue,  // TWSX_*, TWFF_*, TWPT_*, ... (all prefixed, so one table)
  kFileFormat        // TWFF_* alone: naming a value needs to know its capability
};

// The name of a value, or "0x" + four hex digits when the table lacks it.
std::string NameOf(NameKind kind, std::uint32_t value);

// The value of a name of the given kind.
std::optional<std::uint32_t> ValueOf(NameKind kind, const std::string& name);

}  // namespace virtual_twain
