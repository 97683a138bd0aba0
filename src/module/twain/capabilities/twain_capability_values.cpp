/*
 * Turns the raw memory of TWAIN capability containers into a TwainCapabilityInfo, and turns a
 * requested JSON value back into a 32-bit item. ReadCapabilityContainer picks one reader per
 * container layout. Each reader checks the block size against the fixed offsets before it reads
 * anything, then converts every item through TwainStringItemToJson. That function reads text items
 * or 1-, 2- or 4-byte numbers and passes the numbers on to TwainItemToJson, which applies value
 * names, fixed-point decoding and sign extension. JsonToTwainItem runs the other way, for a
 * one-value container. No state is shared: readers write only into the info they are handed.
 */
#include "module/twain/capabilities/twain_capability_values.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

#include "module/twain/capabilities/twain_capability_catalog.h"
#include "module/twain/twain_defs.h"
#include "module/twain/twain_json.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;

// Fixed offsets of the container layouts (2-byte packing).
constexpr std::size_t kOneValueItemOffset = offsetof(TW_ONEVALUE, Item);
constexpr std::size_t kOneValueSize = sizeof(TW_ONEVALUE);
constexpr std::size_t kRangeSize = sizeof(TW_RANGE);
// The enumeration and array headers end where their item lists begin, and the items follow back to
// back from there.
constexpr std::size_t kEnumerationHeaderSize = offsetof(TW_ENUMERATION, ItemList);
constexpr std::size_t kArrayHeaderSize = offsetof(TW_ARRAY, ItemList);

// This reinterprets the bits without changing them, so 0xFFFFFFFF becomes -1.
std::int32_t AsSigned32(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// A range bound as a number; a bound that came out as a value name or a
// boolean is reported as the JSON library's "type must be number" error.
double BoundToDouble(const json& bound) {
  // Integer and floating JSON both count as numbers here. Because the reader has already set type,
  // value and constraint type before the bounds are read, a throw leaves info partly filled.
  if (!bound.is_number()) {
    throw json::type_error::create(
        302, std::string("type must be number, but is ") + bound.type_name(), &bound);
  }
  return bound.get<double>();
}

// Compact JSON text with strict UTF-8 checking: a text item that is not
// valid UTF-8 raises the JSON library's error 316.
std::string CompactText(const json& value) { return value.dump(); }

// Only the bytes left after `offset` are passed on, so a text item stops at the block end. Every
// caller has checked the block size first, which keeps `offset` inside the block.
json ItemAt(std::uint16_t id, std::uint16_t item_type, const unsigned char* base,
            std::size_t block_size, std::size_t offset) {
  return TwainStringItemToJson(id, item_type, base + offset, block_size - offset);
}

void ReadOneValue(std::uint16_t id, const unsigned char* data, std::size_t block_size,
                  TwainCapabilityInfo* info) {
  // A block shorter than the struct leaves info exactly as the caller handed it in.
  if (block_size < kOneValueSize) return;
  const std::uint16_t item_type = ReadU16(data);
  // A capability that has a value-name table reports "enum" whatever its item type.
  info->type = HasNamedCapabilityValues(id) ? "enum" : TwainItemTypeName(item_type);
  info->value = CompactText(ItemAt(id, item_type, data, block_size, kOneValueItemOffset));
  info->constraint.type = "none";
}

void ReadRange(std::uint16_t id, const unsigned char* data, std::size_t block_size,
               TwainCapabilityInfo* info) {
  if (block_size < kRangeSize) return;
  const std::uint16_t item_type = ReadU16(data);
  auto field = [&](std::size_t offset) {
    // Every range field is a full 4-byte slot, read unaligned and converted by the range's item
    // type, so bounds never go through the text path.
    return TwainItemToJson(id, item_type, AsSigned32(ReadU32(data + offset)));
  };
  info->type = TwainItemTypeName(item_type);
  // The current value keeps its JSON text and may be a value name, while the bounds below must be
  // numbers.
  info->value = CompactText(field(offsetof(TW_RANGE, CurrentValue)));
  info->constraint.type = "range";
  // Bounds are read in order, so a min that throws leaves max and quant unset.
  info->constraint.min = BoundToDouble(field(offsetof(TW_RANGE, MinValue)));
  info->constraint.max = BoundToDouble(field(offsetof(TW_RANGE, MaxValue)));
  info->constraint.quant = BoundToDouble(field(offsetof(TW_RANGE, StepSize)));
}

void ReadEnumeration(std::uint16_t id, const unsigned char* data, std::size_t block_size,
                     TwainCapabilityInfo* info) {
  if (block_size < kEnumerationHeaderSize) return;
  const std::uint16_t item_type = ReadU16(data);
  // Count and current index are taken as the source wrote them; the fit check below guards the
  // count.
  const std::uint32_t count = ReadU32(data + offsetof(TW_ENUMERATION, NumItems));
  const std::uint32_t current = ReadU32(data + offsetof(TW_ENUMERATION, CurrentIndex));
  const std::size_t item_size = TwainItemSize(item_type);
  // For example, a count of 3 with 4-byte items needs the header plus 12 bytes, or nothing is
  // read.
  if (!ContainerItemsFit(block_size, kEnumerationHeaderSize, count, item_size)) return;

  info->type = HasNamedCapabilityValues(id) ? "enum" : TwainItemTypeName(item_type);
  info->constraint.type = "list";
  bool current_found = false;
  // Every item's text goes into the list in order. The item at `current` also becomes the value.
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::size_t offset = kEnumerationHeaderSize + std::size_t{index} * item_size;
    std::string text = CompactText(ItemAt(id, item_type, data, block_size, offset));
    if (index == current) {
      info->value = text;
      current_found = true;
    }
    info->constraint.values.push_back(std::move(text));
  }
  // A current index out of range reports the first item.
  if (!current_found && count > 0) info->value = info->constraint.values.front();
}

void ReadArray(std::uint16_t id, const unsigned char* data, std::size_t block_size,
               TwainCapabilityInfo* info) {
  if (block_size < kArrayHeaderSize) return;
  const std::uint16_t item_type = ReadU16(data);
  const std::uint32_t count = ReadU32(data + offsetof(TW_ARRAY, NumItems));
  const std::size_t item_size = TwainItemSize(item_type);
  if (!ContainerItemsFit(block_size, kArrayHeaderSize, count, item_size)) return;

  // Arrays are always reported read-only and not settable. The value is one JSON array, and each
  // item is also kept as its own text.
  info->type = "array";
  info->constraint.type = "array";
  json items = json::array();
  for (std::uint32_t index = 0; index < count; ++index) {
    const std::size_t offset = kArrayHeaderSize + std::size_t{index} * item_size;
    json item = ItemAt(id, item_type, data, block_size, offset);
    info->constraint.values.push_back(CompactText(item));
    items.push_back(std::move(item));
  }
  // For example, items 1 and 2 give the value "[1,2]" and the values "1" and "2".
  info->value = CompactText(items);
  info->readonly = true;
  info->settable = false;
}

}  // namespace

// memcpy reads from any alignment, and the bytes are taken in the host's byte order.
std::uint16_t ReadU16(const unsigned char* bytes) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

std::uint32_t ReadU32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

bool ContainerItemsFit(std::size_t block_size, std::size_t header, std::uint32_t count,
                       std::size_t item_size) {
  // For example, a count of 0x40000000 times 4 bytes is 0x100000000, which would wrap to 0 in 32
  // bits but stays exact here.
  const std::uint64_t needed =
      static_cast<std::uint64_t>(header) +
      static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(item_size);
  return needed <= static_cast<std::uint64_t>(block_size);
}

json TwainItemToJson(std::uint16_t id, std::uint16_t item_type, std::int32_t item) {
  // A value name takes precedence over any numeric decoding, and the lookup uses the raw 32-bit
  // item.
  const std::string name = CapabilityValueName(id, item);
  if (!name.empty()) return name;
  const auto bits = static_cast<std::uint32_t>(item);
  switch (item_type) {
    case TWTY_FIX32: {
      // For example, bits 0x8000FFFF give a Whole of -1 and a Frac of 0x8000, so -1 + 32768/65536
      // = -0.5.
      const auto whole = static_cast<std::int16_t>(bits & 0xFFFFu);
      const auto frac = static_cast<std::uint16_t>(bits >> 16);
      return static_cast<double>(whole) + static_cast<double>(frac) / 65536.0;
    }
    case TWTY_BOOL:
      // Any nonzero 32-bit value is true.
      return item != 0;
    case TWTY_INT8:
      // For example, 0xFF reads as -1.
      return static_cast<std::int32_t>(static_cast<std::int8_t>(bits & 0xFFu));
    case TWTY_INT16:
      return static_cast<std::int32_t>(static_cast<std::int16_t>(bits & 0xFFFFu));
    default:
      return item;
  }
}

json TwainStringItemToJson(std::uint16_t id, std::uint16_t item_type, const unsigned char* item,
                           std::size_t available) {
  if (IsTwainStringItemType(item_type)) {
    // The scan stops at the first NUL, at the type's width, or at the block end, whichever comes
    // first.
    const std::size_t limit = std::min(TwainItemSize(item_type), available);
    std::size_t length = 0;
    while (length < limit && item[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(item), length);
  }
  const std::size_t size = TwainItemSize(item_type);
  unsigned char bytes[4] = {0, 0, 0, 0};
  // Bytes past `available` stay zero.
  std::memcpy(bytes, item, std::min(size, available));
  std::int32_t number = 0;
  // Reads of 1 and 2 bytes are zero-extended here. TwainItemToJson then sign-extends INT8 and
  // INT16 by item type.
  if (size == 1) {
    number = bytes[0];
  } else if (size == 2) {
    number = ReadU16(bytes);
  } else {
    number = AsSigned32(ReadU32(bytes));
  }
  return TwainItemToJson(id, item_type, number);
}

bool JsonToTwainItem(std::uint16_t id, std::uint16_t item_type, const std::string& json_text,
                     std::int32_t* item) {
  if (!item) return false;
  json value;
  if (!TryParseJson(json_text, &value, nullptr)) return false;

  // This keeps the low 32 bits whether the JSON number is stored signed or unsigned: -1 gives
  // 0xFFFFFFFF and 4294967297 gives 1.
  const auto low_bits = [](const json& number) -> std::uint32_t {
    return number.is_number_unsigned() ? static_cast<std::uint32_t>(number.get<std::uint64_t>())
                                       : static_cast<std::uint32_t>(number.get<std::int64_t>());
  };

  // A string is taken as a value name for any item type. It fails when the capability has no table
  // or the table lacks the name.
  if (value.is_string()) {
    const std::optional<TwainNamedValueTable> table = CapabilityValueNames(id);
    std::uint16_t named = 0;
    if (!table || !FindNamedTwainValue(*table, value.get<std::string>(), &named)) return false;
    *item = named;
    return true;
  }
  // Booleans accept true/false, or an integer where any nonzero low 32 bits give 1. Floating
  // numbers are rejected.
  if (item_type == TWTY_BOOL) {
    if (value.is_boolean()) {
      *item = value.get<bool>() ? 1 : 0;
      return true;
    }
    if (value.is_number_integer()) {
      *item = low_bits(value) != 0 ? 1 : 0;
      return true;
    }
    return false;
  }
  if (item_type == TWTY_FIX32) {
    if (!value.is_number()) return false;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return false;
    const double floor_value = std::floor(number);
    // Whole keeps the low 16 bits of floor(v); fmod keeps that exact for
    // values beyond the range of the integer types.
    const auto whole = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(std::fmod(floor_value, 65536.0)) & 0xFFFF);
    // Worked round trip: -0.5 floors to -1, so Whole is 0xFFFF. Frac is 0.5 × 65536 = 0x8000,
    // giving 0x8000FFFF, which TwainItemToJson reads back as -0.5.
    const auto frac = static_cast<std::uint32_t>((number - floor_value) * 65536.0) & 0xFFFFu;
    *item = AsSigned32((frac << 16) | whole);
    return true;
  }
  // Every other type needs an integer, and that integer is cut to its low 32 bits.
  if (!value.is_number_integer()) return false;
  *item = AsSigned32(low_bits(value));
  return true;
}

void ReadCapabilityContainer(std::uint16_t id, std::uint16_t container_type, const void* data,
                             std::size_t block_size, TwainCapabilityInfo* info) {
  // A null info or data pointer changes nothing.
  if (!info || !data) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  switch (container_type) {
    case TWON_ONEVALUE:
      ReadOneValue(id, bytes, block_size, info);
      break;
    case TWON_RANGE:
      ReadRange(id, bytes, block_size, info);
      break;
    case TWON_ENUMERATION:
      ReadEnumeration(id, bytes, block_size, info);
      break;
    case TWON_ARRAY:
      ReadArray(id, bytes, block_size, info);
      break;
    // An unknown container type leaves info as it was.
    default:
      break;
  }
  // This runs after every reader, including one that rejected the block. A named capability
  // therefore becomes "enum" unless the array reader actually set "array".
  if (info->type != "array" && HasNamedCapabilityValues(id)) info->type = "enum";
}

}  // namespace editor::module::twain
