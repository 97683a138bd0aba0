#pragma once
// The capability catalogue: the three names of every capability the worker
// knows (TWAIN name "ICAP_XFERMECH", numeric id 0x0103, key "xfer_mech"),
// the item type each is set with, the value-name tables of the enumerated
// capabilities, and the size and type name of each TWAIN item type.
// Constant tables and pure functions only.
//
// Threads: the catalogue and the value conversions may be used from any
// thread; reading and setting a source's capabilities
// (twain_capability_io.cpp, twain_capability_operations.cpp) runs on the
// host thread; see host/twain_worker.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace editor::module::twain {

// One row of a value-name table: a TWAIN value, the name it is reported
// by, and up to two further names that a request may use. Names are lower
// case with underscores (the normal form of NormalizeEnumName); an absent
// alias is empty.
struct TwainNamedValue {
  std::uint16_t value = 0;
  std::string_view name;
  std::string_view alias1;
  std::string_view alias2;
};

// A value-name table, rows in their order of precedence.
struct TwainNamedValueTable {
  const TwainNamedValue* rows = nullptr;
  std::size_t size = 0;

  const TwainNamedValue* begin() const { return rows; }
  const TwainNamedValue* end() const { return rows + size; }
};

// The id of a TWAIN name or key of the catalogue, compared exactly; 0 for
// any other text.
std::uint16_t CapabilityIdFromName(std::string_view text);

// The TWAIN name / key of an id; "CAP_" + the id in decimal for an id the
// catalogue lacks.
std::string CapabilityNameFromId(std::uint16_t id);
std::string CapabilityKeyFromId(std::uint16_t id);

// The item type a capability of the catalogue is set with (one-value
// container); none for an id the catalogue lacks.
std::optional<std::uint16_t> CapabilitySetItemType(std::uint16_t id);

// True for the eleven capabilities that have a value-name table.
bool HasNamedCapabilityValues(std::uint16_t id);

// The value-name table of a capability; none for the others (and for
// CAP_SUPPORTEDCAPS, whose values are named by capability name).
std::optional<TwainNamedValueTable> CapabilityValueNames(std::uint16_t id);

// The reported name of a value: the capability name for the values of
// CAP_SUPPORTEDCAPS, the table's name for the eleven named capabilities;
// empty when there is none.
std::string CapabilityValueName(std::uint16_t id, std::int32_t value);

// The form in which value names are compared: ASCII lower case, '-' and
// ' ' turned to '_', and the first of the TWAIN constant prefixes
// ("twpt_", "twsx_", ...) that the text begins with removed.
std::string NormalizeEnumName(std::string_view text);

// Looks a requested name up in a table (in normal form, first matching
// row). False when `value` is null or no row matches.
bool FindNamedTwainValue(const TwainNamedValueTable& table, std::string_view text,
                         std::uint16_t* value);

// The size a container gives an item of the type (4 for unknown types,
// TWTY_FRAME included), and the type name reported for it ("int", "bool",
// "fixed" or "string").
std::size_t TwainItemSize(std::uint16_t item_type);
std::string TwainItemTypeName(std::uint16_t item_type);

// True for the four text item types (TWTY_STR32 to TWTY_STR255).
bool IsTwainStringItemType(std::uint16_t item_type);

}  // namespace editor::module::twain
