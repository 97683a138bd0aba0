#pragma once

// TWAIN capability containers in global memory: building the containers a
// source answers with, and reading the one-value container of a MSG_SET.

#include <windows.h>

#include <optional>
#include <string>

#include "scenario.h"

namespace virtual_twain {

enum class ContainerView {
  kFull,     // MSG_GET / MSG_RESET: the capability's own container
  kCurrent,  // MSG_GETCURRENT: one value (arrays: the whole array)
  kDefault,  // MSG_GETDEFAULT: one value (arrays: the whole array)
};

// Allocates and fills the container of the capability and gives its TWON_*
// type; null when memory runs out. The block is tracked by the memory tracker.
HGLOBAL BuildCapabilityContainer(const CapabilityScript& cap, ContainerView view, tw::TW_UINT16* con_type);

// A TWON_ONEVALUE TWTY_INT32 container holding `value` (MSG_QUERYSUPPORT).
HGLOBAL BuildInt32OneValue(tw::TW_UINT32 value,
                           std::optional<tw::TW_UINT32> block_size = std::nullopt);

// Reads a TWON_ONEVALUE container that an application sent. False when the
// handle does not lock or the block is too small for its item.
bool ReadOneValueContainer(HGLOBAL handle, tw::TW_UINT16* item_type, CapItem* item);

// Whether two items are the same value of the given type.
bool SameItem(tw::TW_UINT16 item_type, const CapItem& a, const CapItem& b);

// A short text of an item for the journal.
std::string DescribeItem(tw::TW_UINT16 item_type, const CapItem& item);

bool IsTextItemType(tw::TW_UINT16 item_type);

}  // namespace virtual_twain
