// Strip buffer size, raster layout and memory, and the placement of memory
// strips.
#include "module/twain/transfers/twain_memory_raster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

// Every allocation of this test program is counted, so that a test can see
// how much memory was held at once.
namespace {

constexpr std::size_t kCountHeader = 16;  // keeps the blocks' alignment
std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kCountHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t held = held_bytes += size;
  std::size_t peak = peak_bytes.load();
  while (held > peak && !peak_bytes.compare_exchange_weak(peak, held)) {
  }
  return block + kCountHeader;
}

void operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  unsigned char* block = static_cast<unsigned char*>(memory) - kCountHeader;
  held_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace editor::module::twain {
namespace {

TEST(MemoryRasterTest, StripBufferSize) {
  struct SizeCase {
    bool setup_succeeded;
    std::uint32_t preferred;
    std::uint32_t expected;
  };
  const SizeCase cases[] = {
      {false, 4096, 1048576}, {true, 0, 1048576},       {true, 4096, 65536},
      {true, 65536, 65536},   {true, 3000000, 3000000}, {true, 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(MemoryStripBufferSize(c.setup_succeeded, c.preferred), c.expected)
        << c.setup_succeeded << " " << c.preferred;
  }
}

TEST(MemoryRasterTest, StripBufferOfAnImageIsBoundedByItsRaster) {
  struct BoundCase {
    std::uint32_t buffer_size;
    std::size_t raster_size;
    std::size_t expected;
  };
  const BoundCase cases[] = {
      {0xFFFFFFFF, 4560, 65536},        // a small image keeps the minimum
      {3000000, 0, 3000000},            // unknown length: the transfer's size
      {0xFFFFFFFF, 3000000, 3000000},   // never more than the raster
      {1048576, 3000000, 1048576},      // nor more than the transfer's size
      {65536, 100, 65536},
  };
  for (const BoundCase& c : cases) {
    EXPECT_EQ(MemoryStripBufferSizeFor(c.buffer_size, c.raster_size), c.expected)
        << c.buffer_size << " " << c.raster_size;
  }
}

TEST(MemoryRasterTest, TimeLimitCountsWholeMilliseconds) {
  using std::chrono::nanoseconds;
  EXPECT_FALSE(MemoryTransferTimedOut(nanoseconds(30000500000LL)));
  EXPECT_FALSE(MemoryTransferTimedOut(nanoseconds(30000999999LL)));
  EXPECT_TRUE(MemoryTransferTimedOut(nanoseconds(30001000000LL)));
}

TEST(MemoryRasterTest, RasterLayout) {
  struct LayoutCase {
    std::int32_t width, length;
    std::int16_t depth;
    bool ok;
    std::size_t stride, size;
  };
  const LayoutCase cases[] = {
      {10, 3, 1, true, 4, 12},
      {101, 2, 24, true, 304, 608},
      {5, 5, 8, true, 8, 40},
      {0, 5, 8, false, 0, 0},
      {5, -1, 8, true, 8, 0},   // unknown length: no rows yet
      {5, -2, 8, false, 0, 0},
      {5, 0, 8, false, 0, 0},
      {0, -1, 8, false, 0, 0},
      {5, 5, 0, false, 0, 0},
      // Stride × length beyond any address space must not wrap around.
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFF, false, 0, 0},
  };
  for (const LayoutCase& c : cases) {
    TW_IMAGEINFO info{};
    info.ImageWidth = c.width;
    info.ImageLength = c.length;
    info.BitsPerPixel = c.depth;
    std::size_t stride = 0;
    std::size_t size = 0;
    EXPECT_EQ(MemoryRasterLayout(info, &stride, &size), c.ok) << c.width << "x" << c.length;
    if (c.ok) {
      EXPECT_EQ(stride, c.stride);
      EXPECT_EQ(size, c.size);
    }
  }
}

TEST(MemoryRasterTest, ABlockThatMustGrowIsLetGoFirst) {
  constexpr std::size_t kMiB = 1 << 20;
  std::vector<unsigned char> raster;
  ASSERT_TRUE(AllocateZeroed(&raster, kMiB));
  raster[7] = 1;
  const std::size_t before = held_bytes.load();
  peak_bytes = before;
  ASSERT_TRUE(AllocateZeroed(&raster, 3 * kMiB));
  // Held at once: the new block, never the old one beside it.
  EXPECT_LT(peak_bytes.load() - before, 3 * kMiB);
  EXPECT_EQ(raster.size(), 3 * kMiB);
  EXPECT_EQ(raster[7], 0);

  // A smaller image reuses the block, zero-filled again.
  raster[7] = 1;
  const unsigned char* block = raster.data();
  ASSERT_TRUE(AllocateZeroed(&raster, kMiB));
  EXPECT_EQ(raster.data(), block);
  EXPECT_EQ(raster[7], 0);

  // Memory that cannot be had is reported, not thrown.
  EXPECT_FALSE(AllocateZeroed(&raster, static_cast<std::size_t>(-1) / 2));
}

TEST(MemoryRasterTest, ARasterOfUnknownLengthGrowsKeepingItsRows) {
  std::vector<unsigned char> raster;
  ASSERT_TRUE(AllocateZeroed(&raster, 0));
  ASSERT_TRUE(GrowZeroed(&raster, 16));
  raster.assign(16, 9);
  ASSERT_TRUE(GrowZeroed(&raster, 40));
  EXPECT_EQ(raster, [] {
    std::vector<unsigned char> expected(40, 0);
    std::fill(expected.begin(), expected.begin() + 16, 9);
    return expected;
  }());
  ASSERT_TRUE(GrowZeroed(&raster, 8));  // never shrinks
  EXPECT_EQ(raster.size(), 40u);
  EXPECT_FALSE(GrowZeroed(&raster, static_cast<std::size_t>(-1) / 2));
  EXPECT_EQ(raster.size(), 40u);
}

TEST(MemoryRasterTest, TheRowsAStripReaches) {
  // Stride 8 at 8 bits; the buffer holds 64 bytes.
  const std::vector<unsigned char> buffer(64, 0);
  struct EndCase {
    const char* name;
    TW_IMAGEMEMXFER strip;
    std::uint64_t end_row;
  };
  const auto strip = [](std::uint32_t row_bytes, std::uint32_t rows, std::uint32_t y_offset,
                        std::uint32_t bytes_written) {
    TW_IMAGEMEMXFER s{};
    s.BytesPerRow = row_bytes;
    s.Rows = rows;
    s.YOffset = y_offset;
    s.BytesWritten = bytes_written;
    return s;
  };
  TW_IMAGEMEMXFER odd_offset = strip(6, 2, 0, 12);
  odd_offset.XOffset = 1;
  const EndCase cases[] = {
      {"two rows at row 5", strip(6, 2, 5, 12), 7},
      {"rows counted from the bytes", strip(6, 0, 1, 18), 4},
      {"more rows said than written", strip(6, 9, 0, 12), 2},
      {"more bytes said than the buffer holds", strip(8, 20, 0, 1000), 8},
      {"a far offset", strip(8, 1, 4000000000u, 8), 4000000001ull},
      {"no bytes", strip(6, 2, 3, 0), 0},
      {"not on a byte boundary (4 bits)", odd_offset, 0},
  };
  for (const EndCase& c : cases) {
    const int depth = c.strip.XOffset != 0 ? 4 : 8;
    EXPECT_EQ(MemoryStripEndRow(c.strip, buffer, 8, depth), c.end_row) << c.name;
  }
}

// An 8-bit image 6 pixels wide (stride 8) and 4 rows high.
class CopyMemoryStripTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kStride = 8;
  static constexpr std::size_t kRows = 4;

  std::size_t Copy(const TW_IMAGEMEMXFER& strip, int depth = 8) {
    return CopyMemoryStrip(strip, buffer_, kStride, kRows, depth, &raster_, &high_water_);
  }
  // A strip of `rows` rows of `row_bytes` each, filled 1, 2, 3, ... in the buffer.
  TW_IMAGEMEMXFER Strip(std::uint32_t row_bytes, std::uint32_t rows, std::uint32_t y_offset) {
    TW_IMAGEMEMXFER strip{};
    strip.BytesPerRow = row_bytes;
    strip.Columns = row_bytes;
    strip.Rows = rows;
    strip.YOffset = y_offset;
    strip.BytesWritten = row_bytes * rows;
    for (std::size_t i = 0; i < buffer_.size(); ++i) buffer_[i] = static_cast<unsigned char>(i + 1);
    return strip;
  }
  unsigned char At(std::size_t row, std::size_t column) const {
    return raster_[row * kStride + column];
  }

  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(64, 0);
  std::vector<unsigned char> raster_ = std::vector<unsigned char>(kStride * kRows, 0);
  std::size_t high_water_ = 0;
};

TEST_F(CopyMemoryStripTest, CopiesRowsAtTheirOffsetAndRaisesTheHighWaterMark) {
  EXPECT_EQ(Copy(Strip(6, 2, 1)), 12u);
  EXPECT_EQ(At(1, 0), 1);
  EXPECT_EQ(At(1, 5), 6);
  EXPECT_EQ(At(1, 6), 0);  // padding untouched
  EXPECT_EQ(At(2, 0), 7);
  EXPECT_EQ(At(0, 0), 0);
  EXPECT_EQ(high_water_, 3 * kStride);
  // An earlier strip never lowers the mark.
  EXPECT_EQ(Copy(Strip(6, 1, 0)), 6u);
  EXPECT_EQ(high_water_, 3 * kStride);
}

TEST_F(CopyMemoryStripTest, AStripBeyondTheImageFollowsTheRowsFilled) {
  Copy(Strip(6, 2, 0));
  EXPECT_EQ(Copy(Strip(6, 1, 99)), 6u);
  EXPECT_EQ(At(2, 0), 1);
  EXPECT_EQ(high_water_, 3 * kStride);
}

TEST_F(CopyMemoryStripTest, RowsAndRowLengthMayBeLeftToTheCopy) {
  // Rows 0 and BytesPerRow 0: placed by Columns, row count from the bytes.
  TW_IMAGEMEMXFER strip = Strip(0, 0, 0);
  strip.Columns = 5;
  strip.BytesWritten = 10;
  EXPECT_EQ(Copy(strip), 10u);
  EXPECT_EQ(At(0, 4), 5);
  EXPECT_EQ(At(0, 5), 0);
  EXPECT_EQ(At(1, 0), 6);
  EXPECT_EQ(high_water_, 2 * kStride);
  // Columns 0 as well: one source row per raster stride.
  strip = Strip(0, 0, 2);
  strip.Columns = 0;
  strip.BytesWritten = 16;
  EXPECT_EQ(Copy(strip), 16u);
  EXPECT_EQ(At(2, 7), 8);
  EXPECT_EQ(At(3, 0), 9);
}

TEST_F(CopyMemoryStripTest, NeverReadsOrWritesBeyondItsBuffers) {
  // The source claims more bytes than the buffer holds and more rows than
  // the image has; rows wider than the raster row are cut.
  TW_IMAGEMEMXFER strip = Strip(12, 10, 2);
  strip.BytesWritten = 1000;
  EXPECT_EQ(Copy(strip), 16u);  // rows 2 and 3, 8 bytes each
  EXPECT_EQ(At(2, 7), 8);
  EXPECT_EQ(At(3, 0), 13);
  EXPECT_EQ(high_water_, raster_.size());

  // An XOffset puts the row inside the raster row and cuts it at its end.
  raster_.assign(raster_.size(), 0);
  strip = Strip(6, 1, 0);
  strip.XOffset = 4;
  EXPECT_EQ(Copy(strip), 4u);
  EXPECT_EQ(At(0, 4), 1);
  EXPECT_EQ(At(0, 7), 4);

  // A strip said to be longer than the buffer is read up to the buffer's end.
  raster_.assign(raster_.size(), 0);
  high_water_ = 0;
  buffer_.resize(12);
  strip = Strip(8, 4, 0);  // 32 bytes said written into 12
  EXPECT_EQ(Copy(strip), 12u);
  EXPECT_EQ(At(1, 3), 12);
  EXPECT_EQ(At(1, 4), 0);
  EXPECT_EQ(high_water_, 2 * kStride);
}

TEST_F(CopyMemoryStripTest, StripsThatCannotBePlacedCopyNothing) {
  TW_IMAGEMEMXFER strip = Strip(6, 1, 0);
  strip.XOffset = 1;
  EXPECT_EQ(Copy(strip, 4), 0u);  // 4 bits: not on a byte boundary
  strip.XOffset = 8;
  EXPECT_EQ(Copy(strip), 0u);  // past the row
  EXPECT_EQ(Copy(Strip(6, 1, 0), 0), 0u);
  TW_IMAGEMEMXFER empty = Strip(6, 1, 0);
  empty.BytesWritten = 0;
  EXPECT_EQ(Copy(empty), 0u);
  EXPECT_EQ(CopyMemoryStrip(Strip(6, 1, 0), buffer_, kStride, kRows, 8, nullptr, &high_water_), 0u);
  std::vector<unsigned char> short_raster(kStride * kRows - 1, 0);
  EXPECT_EQ(CopyMemoryStrip(Strip(6, 1, 0), buffer_, kStride, kRows, 8, &short_raster, &high_water_),
            0u);
  EXPECT_EQ(high_water_, 0u);
}

}  // namespace
}  // namespace editor::module::twain
