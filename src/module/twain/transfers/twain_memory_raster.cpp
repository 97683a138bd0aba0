// Strip buffer, raster layout and strip copies of memory transfers.
#include "module/twain/transfers/twain_memory_raster.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace editor::module::twain {
namespace {

constexpr std::uint32_t kDefaultStripBufferSize = 1048576;
constexpr std::uint32_t kMinimumStripBufferSize = 65536;
// More than 30000 whole milliseconds.
constexpr std::chrono::nanoseconds kImageTimeLimit{30001000000LL};

}  // namespace

std::uint32_t MemoryStripBufferSize(bool setup_succeeded, std::uint32_t preferred) {
  std::uint32_t size = setup_succeeded && preferred != 0 ? preferred : kDefaultStripBufferSize;
  return std::max(size, kMinimumStripBufferSize);
}

std::size_t MemoryStripBufferSizeFor(std::uint32_t buffer_size, std::size_t raster_size) {
  const std::size_t bound = std::max<std::size_t>(raster_size, kMinimumStripBufferSize);
  return std::min<std::size_t>(buffer_size, bound);
}

bool MemoryTransferTimedOut(std::chrono::nanoseconds elapsed) { return elapsed >= kImageTimeLimit; }

bool MemoryRasterLayout(const TW_IMAGEINFO& info, std::size_t* stride, std::size_t* size) {
  if (info.ImageWidth <= 0 || info.ImageLength <= 0 || info.BitsPerPixel <= 0) return false;
  // Width × depth fits 64 bits (2^31 × 2^15); the product with the length
  // may not, so it is checked against the address space before it is made.
  const std::uint64_t row = (static_cast<std::uint64_t>(info.ImageWidth) * info.BitsPerPixel + 31) / 32 * 4;
  const auto rows = static_cast<std::uint64_t>(info.ImageLength);
  if (row > std::numeric_limits<std::size_t>::max() / rows) return false;
  *stride = static_cast<std::size_t>(row);
  *size = static_cast<std::size_t>(row * rows);
  return true;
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
  const std::uint64_t usable = std::min<std::uint64_t>(strip.BytesWritten, buffer.size());
  if (usable == 0) return 0;
  // 3. A strip placed beyond the image follows the rows already filled.
  std::uint64_t first_row = strip.YOffset;
  if (first_row >= rows) first_row = *high_water / stride;
  // 4. Row length and row count of the strip.
  std::uint64_t source_row = strip.BytesPerRow;
  if (source_row == 0) {
    source_row = strip.Columns != 0
                     ? (static_cast<std::uint64_t>(bits_per_pixel) * strip.Columns + 7) / 8
                     : stride;
  }
  std::uint64_t strip_rows = strip.Rows;
  if (strip_rows == 0 && source_row != 0) strip_rows = (usable + source_row - 1) / source_row;
  // 5. Only whole bytes of a row that lies inside the image can be placed.
  const std::uint64_t bit_offset = static_cast<std::uint64_t>(bits_per_pixel) * strip.XOffset;
  if (bit_offset % 8 != 0 || source_row == 0 || strip_rows == 0 || first_row >= rows) return 0;
  const std::uint64_t byte_offset = bit_offset / 8;
  if (byte_offset >= stride) return 0;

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
