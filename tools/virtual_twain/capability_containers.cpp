/*
 * Turns scripted capability values into the byte layouts of TWAIN containers in tracked global
 * memory, and parses an application's one-value container back into a CapItem.
 * BuildCapabilityContainer picks a layout from the script's container and the requested view: a
 * list block for arrays and full enumerations, a TW_RANGE for full ranges, otherwise a one-value
 * block. Every item goes through ItemBytes, which writes text, four FIX32 frame sides or the
 * 32-bit form from ItemBits at the type's standard size. SameItem and DescribeItem compare and
 * print items for the capability table and the journal.
 */
#include "capability_containers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "memory_tracker.h"

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

TW_FIX32 ToFix32(double value) {
  // The standard's rounding: value x 65536, rounded half away from zero.
  const auto scaled = static_cast<TW_INT32>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
  TW_FIX32 fixed;
  // The arithmetic shift floors, so Frac is always a non-negative fraction added to Whole: -1.5
  // scales to -98304, which gives Whole -2 and Frac 32768, and FromFix32 reads -2 + 0.5 back.
  fixed.Whole = static_cast<TW_INT16>(scaled >> 16);
  fixed.Frac = static_cast<TW_UINT16>(scaled & 0xFFFF);
  return fixed;
}

double FromFix32(const TW_FIX32& fixed) { return fixed.Whole + fixed.Frac / 65536.0; }

// The 32-bit form of an item, as one-value and range fields hold it.
TW_UINT32 ItemBits(TW_UINT16 item_type, const CapItem& item) {
  // FIX32 values keep their Whole and Frac bytes in memory order inside the 32-bit field.
  if (item_type == TWTY_FIX32) {
    const TW_FIX32 fixed = ToFix32(item.number);
    TW_UINT32 bits = 0;
    std::memcpy(&bits, &fixed, sizeof(bits));
    return bits;
  }
  // Rounding to a signed 64-bit value first lets negatives keep their two's-complement bits, so -1
  // becomes 0xFFFFFFFF instead of going through an out-of-range double-to-unsigned conversion.
  return static_cast<TW_UINT32>(static_cast<std::int64_t>(std::llround(item.number)));
}

// The item's bytes at the item type's standard size.
std::vector<unsigned char> ItemBytes(TW_UINT16 item_type, const CapItem& item) {
  // At least 4 bytes so the 32-bit copy below fits even for 1- and 2-byte types; handle items stay
  // all zeros.
  std::vector<unsigned char> bytes(std::max<std::size_t>(TwainStandardItemSize(item_type), 4), 0);
  if (IsTextItemType(item_type)) {
    std::memcpy(bytes.data(), item.text.data(), std::min(item.text.size(), bytes.size()));
  } else if (item_type == TWTY_FRAME) {
    for (std::size_t i = 0; i < 4; ++i) {
      const TW_FIX32 fixed = ToFix32(item.frame[i]);
      std::memcpy(bytes.data() + i * sizeof(fixed), &fixed, sizeof(fixed));
    }
  } else if (item_type != TWTY_HANDLE) {
    const TW_UINT32 bits = ItemBits(item_type, item);
    std::memcpy(bytes.data(), &bits, sizeof(bits));  // little-endian: the low bytes come first
  }
  // Trims to the standard size: a TWTY_UINT16 item built in 4 bytes keeps only its low 2 bytes.
  bytes.resize(TwainStandardItemSize(item_type));
  return bytes;
}

void AppendBytes(std::vector<unsigned char>* block, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  block->insert(block->end(), bytes, bytes + size);
}

std::vector<unsigned char> OneValueBlock(TW_UINT16 item_type, const CapItem& item) {
  const auto bytes = ItemBytes(item_type, item);
  // Padded to at least a whole TW_ONEVALUE so narrow items still fill the struct; text items make
  // the block longer.
  std::vector<unsigned char> block(std::max(sizeof(item_type) + bytes.size(), sizeof(TW_ONEVALUE)), 0);
  std::memcpy(block.data(), &item_type, sizeof(item_type));
  if (!bytes.empty()) std::memcpy(block.data() + sizeof(item_type), bytes.data(), bytes.size());
  return block;
}

// Index of the first value equal to the item, or 0 when none matches.
TW_UINT32 IndexOf(const CapabilityScript& cap, const CapItem& item) {
  for (std::size_t i = 0; i < cap.values.size(); ++i) {
    if (SameItem(cap.item_type, cap.values[i], item)) return static_cast<TW_UINT32>(i);
  }
  return 0;
}

// Layout is item type, count, for enumerations the current and default indices, then every value
// packed at its standard size.
std::vector<unsigned char> ListBlock(const CapabilityScript& cap) {
  std::vector<unsigned char> block;
  // A scripted num_items replaces only the count field; all values are still written.
  const TW_UINT32 count = cap.num_items.value_or(static_cast<TW_UINT32>(cap.values.size()));
  AppendBytes(&block, &cap.item_type, sizeof(cap.item_type));
  AppendBytes(&block, &count, sizeof(count));
  if (cap.container == TWON_ENUMERATION) {
    const TW_UINT32 current = cap.current_index.value_or(IndexOf(cap, cap.current));
    const TW_UINT32 fallback = cap.default_index.value_or(IndexOf(cap, cap.default_value));
    AppendBytes(&block, &current, sizeof(current));
    AppendBytes(&block, &fallback, sizeof(fallback));
  }
  for (const CapItem& item : cap.values) {
    const auto bytes = ItemBytes(cap.item_type, item);
    AppendBytes(&block, bytes.data(), bytes.size());
  }
  return block;
}

std::vector<unsigned char> RangeBlock(const CapabilityScript& cap) {
  TW_RANGE range{};
  range.ItemType = cap.item_type;
  // Range bounds and step are plain numbers, wrapped as items with empty text and frame to reuse
  // ItemBits.
  range.MinValue = ItemBits(cap.item_type, CapItem{cap.min, {}, {}});
  range.MaxValue = ItemBits(cap.item_type, CapItem{cap.max, {}, {}});
  range.StepSize = ItemBits(cap.item_type, CapItem{cap.step, {}, {}});
  range.DefaultValue = ItemBits(cap.item_type, cap.default_value);
  range.CurrentValue = ItemBits(cap.item_type, cap.current);
  std::vector<unsigned char> block;
  AppendBytes(&block, &range, sizeof(range));
  return block;
}

// Allocates `size`, which may differ from the block: a shorter size truncates the copy, a longer
// one leaves the zeroed remainder of the GHND block. When the lock fails the handle is returned
// unfilled.
HGLOBAL CopyToGlobal(const std::vector<unsigned char>& block, std::size_t size) {
  HGLOBAL handle = MemoryTracker::Instance().Allocate(size, MemoryKind::kContainer);
  if (handle == nullptr) return nullptr;
  void* memory = GlobalLock(handle);
  if (memory != nullptr) {
    std::memcpy(memory, block.data(), std::min(block.size(), size));
    GlobalUnlock(handle);
  }
  return handle;
}

}  // namespace

bool IsTextItemType(TW_UINT16 item_type) {
  return item_type == TWTY_STR32 || item_type == TWTY_STR64 || item_type == TWTY_STR128 ||
         item_type == TWTY_STR255;
}

HGLOBAL BuildCapabilityContainer(const CapabilityScript& cap, ContainerView view, TW_UINT16* con_type) {
  std::vector<unsigned char> block;
  const bool full = view == ContainerView::kFull;
  // Arrays answer their full list for every view; enumerations and ranges answer it only for
  // kFull.
  if (cap.container == TWON_ARRAY || (cap.container == TWON_ENUMERATION && full)) {
    *con_type = cap.container;
    block = ListBlock(cap);
  } else if (cap.container == TWON_RANGE && full) {
    *con_type = TWON_RANGE;
    block = RangeBlock(cap);
  } else {
    *con_type = TWON_ONEVALUE;
    // kDefault takes the default value; kCurrent, and kFull for one-value capabilities, take the
    // current one.
    block = OneValueBlock(cap.item_type, view == ContainerView::kDefault ? cap.default_value : cap.current);
  }
  // A scripted block_size overrides the allocation size of the built block.
  return CopyToGlobal(block, cap.block_size.value_or(static_cast<TW_UINT32>(block.size())));
}

HGLOBAL BuildInt32OneValue(TW_UINT32 value, std::optional<TW_UINT32> block_size) {
  TW_ONEVALUE one{};
  one.ItemType = TWTY_INT32;
  one.Item = value;
  std::vector<unsigned char> block;
  AppendBytes(&block, &one, sizeof(one));
  return CopyToGlobal(block, block_size.value_or(static_cast<TW_UINT32>(block.size())));
}

bool ReadOneValueContainer(HGLOBAL handle, TW_UINT16* item_type, CapItem* item) {
  const SIZE_T size = GlobalSize(handle);
  const auto* block = static_cast<const unsigned char*>(GlobalLock(handle));
  if (block == nullptr) return false;
  // The block must hold a whole TW_ONEVALUE before its item type is read, then also the type's
  // standard width.
  bool ok = size >= sizeof(TW_ONEVALUE);
  if (ok) {
    std::memcpy(item_type, block, sizeof(*item_type));
    const unsigned char* data = block + sizeof(TW_UINT16);
    const std::size_t width = TwainStandardItemSize(*item_type);
    ok = size >= sizeof(TW_UINT16) + width;
    if (ok && IsTextItemType(*item_type)) {
      const auto* text = reinterpret_cast<const char*>(data);
      // strnlen stops at the width, so text without a terminator is cut there.
      item->text.assign(text, strnlen(text, width));
    } else if (ok && *item_type == TWTY_FRAME) {
      for (std::size_t i = 0; i < 4; ++i) {
        TW_FIX32 fixed;
        std::memcpy(&fixed, data + i * sizeof(fixed), sizeof(fixed));
        item->frame[i] = FromFix32(fixed);
      }
    } else if (ok) {
      TW_UINT32 bits = 0;
      std::memcpy(&bits, data, sizeof(bits));
      // Narrow types are masked and sign-extended where signed: TWTY_INT16 bytes 0xFFFF read as
      // -1, TWTY_UINT16 as 65535.
      switch (*item_type) {
        case TWTY_INT8:
          item->number = static_cast<TW_INT8>(bits & 0xFF);
          break;
        case TWTY_UINT8:
          item->number = bits & 0xFF;
          break;
        case TWTY_INT16:
          item->number = static_cast<TW_INT16>(bits & 0xFFFF);
          break;
        case TWTY_UINT16:
        case TWTY_BOOL:
          item->number = bits & 0xFFFF;
          break;
        case TWTY_INT32:
          item->number = static_cast<TW_INT32>(bits);
          break;
        case TWTY_FIX32: {
          TW_FIX32 fixed;
          std::memcpy(&fixed, &bits, sizeof(fixed));
          item->number = FromFix32(fixed);
          break;
        }
        default:
          item->number = bits;
          break;
      }
    }
  }
  // Reached on every path after a successful lock, so the lock is always released.
  GlobalUnlock(handle);
  return ok;
}

bool SameItem(TW_UINT16 item_type, const CapItem& a, const CapItem& b) {
  if (IsTextItemType(item_type)) return a.text == b.text;
  if (item_type == TWTY_FRAME) return a.frame == b.frame;
  if (item_type == TWTY_BOOL) return (a.number != 0) == (b.number != 0);
  // Numbers match within 1/65536, one FIX32 step, so 1.00001 equals 1.
  return std::fabs(a.number - b.number) < 1.0 / 65536.0;
}

std::string DescribeItem(TW_UINT16 item_type, const CapItem& item) {
  if (IsTextItemType(item_type)) return item.text;
  if (item_type == TWTY_FRAME) {
    std::string text;
    // Sides are joined by commas, each printed by std::to_string with six decimals.
    for (double side : item.frame) text += (text.empty() ? "" : ",") + std::to_string(side);
    return text;
  }
  char text[32];
  if (item_type == TWTY_FIX32) {
    // FIX32 values print with %g; every other type prints as a rounded integer.
    std::snprintf(text, sizeof(text), "%g", item.number);
  } else {
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(std::llround(item.number)));
  }
  return text;
}

}  // namespace virtual_twain
