// Strip buffer, raster layout and strip copies of memory transfers.
#include "module/twain/transfers/twain_memory_raster.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace editor::module::twain {
namespace {

constexpr std::uint32_t kDefaultStripBufferSize = 1048576;
constexpr std::uint32_t kMinimumStripBufferSize = 65536;
// More than 30000 whole milliseconds.
constexpr std::chrono::nanoseconds kImageTimeLimit{30001000000LL};

// What a strip holds: the bytes the source wrote (never more than the
// buffer), the length of one of its rows and its row count.
struct StripShape {
  std::uint64_t usable = 0;
  std::uint64_t source_row = 0;
  std::uint64_t rows = 0;
};

StripShape ShapeOf(const TW_IMAGEMEMXFER& strip, std::size_t buffer_size, std::size_t stride,
                   int bits_per_pixel) {
  StripShape shape;
  shape.usable = std::min<std::uint64_t>(strip.BytesWritten, buffer_size);
  shape.source_row = strip.BytesPerRow;
  if (shape.source_row == 0) {
    shape.source_row = strip.Columns != 0
                           ? (static_cast<std::uint64_t>(bits_per_pixel) * strip.Columns + 7) / 8
                           : stride;
  }
  shape.rows = strip.Rows;
  if (shape.rows == 0 && shape.source_row != 0) {
    shape.rows = (shape.usable + shape.source_row - 1) / shape.source_row;
  }
  return shape;
}

// The byte offset of the strip's rows in a raster row; false when it is
// not on a byte boundary or lies past the row.
bool StripByteOffset(const TW_IMAGEMEMXFER& strip, std::size_t stride, int bits_per_pixel,
                     std::uint64_t* byte_offset) {
  const std::uint64_t bit_offset = static_cast<std::uint64_t>(bits_per_pixel) * strip.XOffset;
  if (bit_offset % 8 != 0 || bit_offset / 8 >= stride) return false;
  *byte_offset = bit_offset / 8;
  return true;
}

// Runs a change of a block of bytes; false when its memory cannot be had.
template <typename Change>
bool WithoutThrowing(Change change) {
  try {
    change();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace

std::uint32_t MemoryStripBufferSize(bool setup_succeeded, std::uint32_t preferred) {
  std::uint32_t size = setup_succeeded && preferred != 0 ? preferred : kDefaultStripBufferSize;
  return std::max(size, kMinimumStripBufferSize);
}

std::size_t MemoryStripBufferSizeFor(std::uint32_t buffer_size, std::size_t raster_size) {
  if (raster_size == 0) return buffer_size;
  const std::size_t bound = std::max<std::size_t>(raster_size, kMinimumStripBufferSize);
  return std::min<std::size_t>(buffer_size, bound);
}

bool MemoryTransferTimedOut(std::chrono::nanoseconds elapsed) { return elapsed >= kImageTimeLimit; }

bool MemoryRasterLayout(const TW_IMAGEINFO& info, std::size_t* stride, std::size_t* size) {
  const bool unknown_length = info.ImageLength == kUnknownImageLength;
  if (info.ImageWidth <= 0 || (info.ImageLength <= 0 && !unknown_length) || info.BitsPerPixel <= 0) {
    return false;
  }
  // Width × depth fits 64 bits (2^31 × 2^15); the product with the length
  // may not, so it is checked against the address space before it is made.
  const std::uint64_t row = (static_cast<std::uint64_t>(info.ImageWidth) * info.BitsPerPixel + 31) / 32 * 4;
  const std::uint64_t rows = unknown_length ? 1 : static_cast<std::uint64_t>(info.ImageLength);
  if (row > std::numeric_limits<std::size_t>::max() / rows) return false;
  *stride = static_cast<std::size_t>(row);
  *size = unknown_length ? 0 : static_cast<std::size_t>(row * rows);
  return true;
}

bool AllocateZeroed(std::vector<unsigned char>* bytes, std::size_t size) {
  if (size > bytes->capacity()) std::vector<unsigned char>().swap(*bytes);
  return WithoutThrowing([&] { bytes->assign(size, 0); });
}

bool GrowZeroed(std::vector<unsigned char>* bytes, std::size_t size) {
  return WithoutThrowing([&] {
    if (size > bytes->size()) bytes->resize(size, 0);
  });
}

std::uint64_t MemoryStripEndRow(const TW_IMAGEMEMXFER& strip, const std::vector<unsigned char>& buffer,
                                std::size_t stride, int bits_per_pixel) {
  if (stride == 0 || bits_per_pixel <= 0) return 0;
  const StripShape shape = ShapeOf(strip, buffer.size(), stride, bits_per_pixel);
  std::uint64_t byte_offset = 0;
  if (shape.usable == 0 || shape.source_row == 0 || shape.rows == 0 ||
      !StripByteOffset(strip, stride, bits_per_pixel, &byte_offset)) {
    return 0;
  }
  const std::uint64_t reached = (shape.usable + shape.source_row - 1) / shape.source_row;
  return strip.YOffset + std::min(shape.rows, reached);
}

std::size_t CopyMemoryStrip(const TW_IMAGEMEMXFER& strip, const std::vector<unsigned char>& buffer,
                            std::size_t stride, std::size_t rows, int bits_per_pixel,
                            std::vector<unsigned char>* raster, std::size_t* high_water) {
  // 1. Nothing to copy into. A raster shorter than its rows counts as none.
  if (raster == nullptr || high_water == nullptr || stride == 0 || rows == 0 ||
      bits_per_pixel <= 0 || raster->size() / stride < rows) {
    return 0;
  }
  // 2. What the source wrote, never more than the buffer holds.
  const StripShape shape = ShapeOf(strip, buffer.size(), stride, bits_per_pixel);
  const std::uint64_t usable = shape.usable;
  if (usable == 0) return 0;
  // 3. A strip placed beyond the image follows the rows already filled.
  std::uint64_t first_row = strip.YOffset;
  if (first_row >= rows) first_row = *high_water / stride;
  // 4. Row length and row count of the strip (ShapeOf).
  const std::uint64_t source_row = shape.source_row;
  const std::uint64_t strip_rows = shape.rows;
  // 5. Only whole bytes of a row that lies inside the image can be placed.
  std::uint64_t byte_offset = 0;
  if (source_row == 0 || strip_rows == 0 || first_row >= rows ||
      !StripByteOffset(strip, stride, bits_per_pixel, &byte_offset)) {
    return 0;
  }

  // 6. Row by row, each copy bounded by the bytes left, the source row and
  // the rest of the raster row.
  std::size_t copied = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t consumed = 0;
  for (std::uint64_t i = 0; i < strip_rows && first_row + i < rows && consumed < usable; ++i) {
    const std::uint64_t count = std::min({usable - consumed, source_row, stride - byte_offset});
    if (count != 0) {
      std::memcpy(raster->data() + (first_row + i) * stride + byte_offset, buffer.data() + consumed,
                  static_cast<std::size_t>(count));
      copied += static_cast<std::size_t>(count);
      rows_written = i + 1;
    }
    consumed += source_row;
  }
  // 7. The high-water mark never shrinks and never passes the raster.
  const std::uint64_t filled =
      std::min<std::uint64_t>((first_row + rows_written) * stride, raster->size());
  *high_water = std::max(*high_water, static_cast<std::size_t>(filled));
  return copied;
}

}  // namespace editor::module::twain
