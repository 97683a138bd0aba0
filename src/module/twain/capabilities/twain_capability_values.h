#pragma once
// Conversion between TWAIN capability items and JSON: items read from a
// container become JSON values (value names for the enumerated
// capabilities), requested JSON values become the 32-bit item of a
// one-value container, and a whole container that a source returned is
// read into a TwainCapabilityInfo. Pure functions; no DSM call.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// Reads of container memory, which need not be aligned (2-byte packing).
std::uint16_t ReadU16(const unsigned char* bytes);
std::uint32_t ReadU32(const unsigned char* bytes);

// True when a header of `header` bytes followed by `count` items of
// `item_size` bytes fits into `block_size` bytes. Computed in 64 bits so a
// count a source made up cannot wrap the product on either architecture.
bool ContainerItemsFit(std::size_t block_size, std::size_t header, std::uint32_t count,
                       std::size_t item_size);

// The JSON value of a raw 32-bit item: its value name when it has one,
// else a number by the item type (TWTY_FIX32 as Whole + Frac / 65536,
// TWTY_BOOL as true/false, TWTY_INT8 / TWTY_INT16 sign-extended, every
// other type as a signed 32-bit integer).
nlohmann::json TwainItemToJson(std::uint16_t id, std::uint16_t item_type, std::int32_t item);

// The JSON value of an item that lies in container memory at `item`, of
// which `available` bytes belong to the container. Text items are read up
// to their first NUL, never past their width nor past `available`; other
// items are read as 1 or 2 bytes unsigned or 4 bytes signed (missing bytes
// read as 0) and converted as by TwainItemToJson.
nlohmann::json TwainStringItemToJson(std::uint16_t id, std::uint16_t item_type,
                                     const unsigned char* item, std::size_t available);

// Converts a requested JSON text into the 32-bit item of a one-value
// container of the given item type. False when `item` is null or the value
// is not valid for the capability.
bool JsonToTwainItem(std::uint16_t id, std::uint16_t item_type, const std::string& json_text,
                     std::int32_t* item);

// Reads a locked capability container of `block_size` bytes into `info`
// (type, value, constraint and, for arrays, readonly/settable). The caller
// has filled the names and flags. A container that is too small for its
// header and items, or of an unknown type, leaves the value empty.
//
// Throws the JSON library's type error 302 when a range bound is a value
// name or a boolean, and its error 316 when a text item is not valid UTF-8.
void ReadCapabilityContainer(std::uint16_t id, std::uint16_t container_type, const void* data,
                             std::size_t block_size, TwainCapabilityInfo* info);

}  // namespace editor::module::twain
