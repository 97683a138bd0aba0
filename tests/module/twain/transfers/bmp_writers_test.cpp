// The BMP page writers: files read back and checked against the virtual
// DSM's page pattern, header sizes, palettes, unreadable memory, refused
// input and writes that fail on a full disk.
#include "module/twain/transfers/twain_bmp_writers.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bmp_test_reader.h"
#include "module/twain/transfers/twain_page_file_writer.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using ::testing::StartsWith;
using testing::BmpImage;
using testing::BmpRgb;
using testing::ColorPaletteEntry;
using testing::FirstPatternMismatch;
using testing::GreyRamp;
using testing::PatternColor;
using testing::PatternIndex;
using testing::ReadBmp;
using testing::ScopedTempFolder;

// The page number the pattern is drawn for; FirstPatternMismatch checks against the same number.
constexpr int kPage = 2;

// Bytes per row, padded up to a multiple of four: width 101 at 24 bits is 2424 bits, (2424 + 31) /
// 32 = 76 words, or 304 bytes.
std::uint32_t Stride(std::int32_t width, int depth) {
  return (static_cast<std::uint32_t>(width) * depth + 31) / 32 * 4;
}

// One pattern row, top-down numbering; colours blue first (DIB) or red
// first (TWAIN memory strips).
std::vector<std::uint8_t> PatternRow(std::int32_t width, int depth, std::int32_t y, bool blue_first) {
  // Starts at zero so the padding bytes stay zero and the packed indices below can be OR-ed in.
  std::vector<std::uint8_t> row(Stride(width, depth), 0);
  for (std::int32_t x = 0; x < width; ++x) {
    if (depth <= 8) {
      const std::uint32_t index = PatternIndex(depth, kPage, x, y);
      // One-bit rows hold pixel 0 in the top bit of the first byte; four-bit rows put even pixels
      // in the high nibble.
      if (depth == 1) row[x / 8] |= static_cast<std::uint8_t>(index << (7 - x % 8));
      if (depth == 4) row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
      if (depth == 8) row[x] = static_cast<std::uint8_t>(index);
      continue;
    }
    const auto color = PatternColor(kPage, x, y);
    std::uint8_t* pixel = row.data() + static_cast<std::size_t>(x) * (depth / 8);
    // DIB pixels store blue first and TWAIN memory strips red first. Green stays in the middle,
    // and 32-bit pixels get an alpha of 255.
    pixel[0] = blue_first ? color.blue : color.red;
    pixel[1] = color.green;
    pixel[2] = blue_first ? color.red : color.blue;
    if (depth == 32) pixel[3] = 255;
  }
  return row;
}

// The test cases fill this positionally, so the field order must stay width, height, depth,
// top_down, bitfields, clr_used, size_image.
struct DibSpec {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int depth = 24;
  bool top_down = false;
  bool bitfields = false;
  bool clr_used = true;     // biClrUsed set (else 0: the depth decides)
  bool size_image = true;   // biSizeImage set (else 0: computed)
};

// Lays out the header, then the three BI_BITFIELDS masks if asked for, then a grey palette for
// depths up to 8, then the rows. The result is the packed DIB that WriteDibAsBmp reads.
std::vector<std::uint8_t> BuildDib(const DibSpec& spec) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = spec.width;
  header.biHeight = spec.top_down ? -spec.height : spec.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(spec.depth);
  header.biCompression = spec.bitfields ? BI_BITFIELDS : BI_RGB;
  // The palette has 2^depth entries for 1, 4 and 8 bits; deeper images have none.
  const std::uint32_t colours = spec.depth <= 8 ? 1u << spec.depth : 0;
  header.biClrUsed = spec.clr_used ? colours : 0;
  const std::uint32_t image = Stride(spec.width, spec.depth) * spec.height;
  // Leaving biSizeImage at 0 makes the writer compute the image size itself, as the first native
  // case checks.
  header.biSizeImage = spec.size_image ? image : 0;
  std::vector<std::uint8_t> dib(sizeof(header));
  std::memcpy(dib.data(), &header, sizeof(header));
  // Appends the value's four bytes in the machine's byte order, which is little-endian on Windows.
  const auto append_u32 = [&dib](std::uint32_t value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    dib.insert(dib.end(), bytes, bytes + 4);
  };
  if (spec.bitfields) {
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu}) append_u32(mask);
  }
  for (std::uint32_t i = 0; i < colours; ++i) {
    const auto grey = GreyRamp(i, colours);
    // Stored with blue in the low byte, then green, then red, the byte order of a BMP palette
    // entry.
    append_u32(grey.blue | grey.green << 8 | grey.red << 16);
  }
  for (std::int32_t i = 0; i < spec.height; ++i) {
    // Bottom-up DIBs store the last pattern row first: for height 8, stored row 0 is pattern row
    // 7.
    const std::int32_t y = spec.top_down ? i : spec.height - 1 - i;
    const auto row = PatternRow(spec.width, spec.depth, y, true);
    dib.insert(dib.end(), row.begin(), row.end());
  }
  return dib;
}

class BmpWritersTest : public ::testing::Test {
 protected:
  std::string PagePath(const std::string& name = "page.bmp") const {
    return (folder_.path() / name).u8string();
  }
  ScopedTempFolder folder_;
};

TEST_F(BmpWritersTest, NativeDibsAreWrittenUnchangedBehindAFileHeader) {
  struct NativeCase {
    DibSpec spec;
    std::uint32_t pixel_offset;
  };
  // Pixel offsets are 14 for the file header plus 40 for the info header plus whatever follows it.
  // Twelve bytes of masks give 66, and 256 four-byte entries give 1078 even though biClrUsed is 0.
  // Sixteen entries give 54 + 64, and 2 entries give 62.
  const NativeCase cases[] = {
      {{101, 50, 24, true, false, true, false}, 54},    // computed image size, top-down
      {{64, 32, 24, false}, 54},                        // bottom-up
      {{33, 17, 32, false, true}, 66},                  // BI_BITFIELDS masks counted
      {{45, 20, 8, false, false, false}, 1078},         // biClrUsed 0: 256 colours
      {{30, 9, 4, true}, 54 + 64},
      {{75, 21, 1, false, false, false, false}, 62},
      {{700, 150, 24, false}, 54},                      // written in several blocks
  };
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.spec.depth) + " bits, " + std::to_string(c.spec.width) + "x" +
                 std::to_string(c.spec.height));
    const std::vector<std::uint8_t> dib = BuildDib(c.spec);
    // Preset so the test can see that a successful write leaves the error text untouched.
    std::string error = "unchanged";
    ASSERT_TRUE(WriteDibAsBmp(dib.data(), dib.size(), PagePath(), &error));
    EXPECT_EQ(error, "unchanged");
    const std::optional<BmpImage> image = ReadBmp(folder_.path() / "page.bmp");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->file_size, image->bytes.size());
    EXPECT_EQ(image->file_size, 14 + dib.size());
    EXPECT_EQ(image->pixel_offset, c.pixel_offset);
    // Apart from the 14-byte file header, the file is the DIB byte for byte.
    EXPECT_EQ(std::vector<std::uint8_t>(image->bytes.begin() + 14, image->bytes.end()), dib);
    EXPECT_EQ(FirstPatternMismatch(*image, kPage), "");
  }
}

TEST_F(BmpWritersTest, NativeSizesOfTheDocumentedExample) {
  // 24 bits, biSizeImage 0, width 101, height -50: 304 × 50 image bytes.
  const std::vector<std::uint8_t> dib = BuildDib({101, 50, 24, true, false, true, false});
  ASSERT_TRUE(WriteDibAsBmp(dib.data(), dib.size(), PagePath(), nullptr));
  const std::optional<BmpImage> image = ReadBmp(folder_.path() / "page.bmp");
  ASSERT_TRUE(image.has_value());
  // 304 × 50 = 15200 pixel bytes, plus 54 header bytes, makes 15254.
  EXPECT_EQ(image->file_size, 15254u);
  EXPECT_EQ(image->pixel_offset, 54u);
}

TEST_F(BmpWritersTest, NativeHeadersThatCannotBeTrusted) {
  std::vector<std::uint8_t> dib = BuildDib({8, 8, 24});
  BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  struct BadCase {
    void (*spoil)(BITMAPINFOHEADER*);
  };
  // A biSize of 12 is smaller than the 40-byte header, and planes must not be 0. A biClrUsed of
  // 0x40000000 entries of 4 bytes each is exactly 2^32, which would wrap to 0 in 32-bit
  // arithmetic.
  const BadCase cases[] = {
      {[](BITMAPINFOHEADER* h) { h->biSize = 12; }},
      {[](BITMAPINFOHEADER* h) { h->biPlanes = 0; }},
      // Sizes that a 32-bit BMP size field cannot hold (and that would wrap
      // around in 32-bit arithmetic) are refused before the memory is read.
      {[](BITMAPINFOHEADER* h) { h->biSizeImage = 0xFFFFFFF0u; }},
      {[](BITMAPINFOHEADER* h) { h->biSizeImage = 0; h->biWidth = 0x7FFFFFFF; h->biHeight = 0x7FFFFFFF; }},
      {[](BITMAPINFOHEADER* h) { h->biBitCount = 8; h->biClrUsed = 0x40000000u; }},
  };
  for (const BadCase& c : cases) {
    const std::vector<std::uint8_t> original = dib;
    c.spoil(header);
    std::string error;
    EXPECT_FALSE(WriteDibAsBmp(dib.data(), dib.size(), PagePath(), &error));
    EXPECT_EQ(error, "invalid DIB header");
    // Restores the header for the next case, and takes the pointer again so it refers to the
    // vector's current buffer.
    dib = original;
    header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
  }
  std::string error;
  // A null pointer is refused with its own message even when the size is non-zero.
  EXPECT_FALSE(WriteDibAsBmp(nullptr, 40, PagePath(), &error));
  EXPECT_EQ(error, "empty DIB pointer");
}

TEST_F(BmpWritersTest, NativeDibsAreBoundedByTheirMemoryBlock) {
  // The block is readable well beyond the DIB: only its size can tell.
  std::vector<std::uint8_t> block = BuildDib({16, 8, 24});
  const std::size_t dib_size = block.size();
  block.resize(2 * dib_size);
  // One byte short, smaller than the 40-byte header itself, and zero all give the same message;
  // the exact size is then accepted.
  for (const std::size_t block_size : {dib_size - 1, std::size_t{39}, std::size_t{0}}) {
    SCOPED_TRACE(block_size);
    std::string error;
    EXPECT_FALSE(WriteDibAsBmp(block.data(), block_size, PagePath(), &error));
    EXPECT_EQ(error, "native DIB is larger than its memory block");
  }
  EXPECT_TRUE(WriteDibAsBmp(block.data(), dib_size, PagePath(), nullptr));
}

TEST_F(BmpWritersTest, MasksOfALargerHeaderAreInsideIt) {
  // A 108-byte header with BI_BITFIELDS holds its masks itself: nothing
  // follows it but the pixels (2 x 2 at 32 bits).
  std::vector<std::uint8_t> dib(108 + 16, 0x7F);
  BITMAPINFOHEADER header{};
  header.biSize = 108;
  header.biWidth = 2;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_BITFIELDS;
  std::memcpy(dib.data(), &header, sizeof(header));
  ASSERT_TRUE(WriteDibAsBmp(dib.data(), dib.size(), PagePath(), nullptr));
  const std::optional<BmpImage> image = ReadBmp(folder_.path() / "page.bmp");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->file_size, 14u + dib.size());
  EXPECT_EQ(image->pixel_offset, 14u + 108u);
}

TEST_F(BmpWritersTest, MemoryImagesMustFitABmpFile) {
  struct FitCase {
    std::int32_t width, length;
    std::int16_t depth;
    bool fits;
  };
  // A BMP's sizes are 32-bit. 32768 × 32767 × 4 is 4 GiB less one 131072-byte row and fits with
  // its headers, while 32768 × 32768 × 4 is exactly 4 GiB and does not once headers are added. A
  // length of -1 only requires one row to fit, and 1100000000 × 4 bytes is too wide for that; a
  // length of -2 is refused.
  const FitCase cases[] = {
      {200, 100, 24, true},
      {40000, 40000, 32, false},        // 6.4 GB
      {32768, 32767, 32, true},         // 4 GiB less one row, with its headers
      {32768, 32768, 32, false},
      {0, 10, 24, false},
      {200, -1, 24, true},              // length not yet known: one row must fit
      {1100000000, -1, 32, false},
      {200, -2, 24, false},
  };
  for (const FitCase& c : cases) {
    TW_IMAGEINFO info{};
    info.ImageWidth = c.width;
    info.ImageLength = c.length;
    info.BitsPerPixel = c.depth;
    EXPECT_EQ(MemoryImageFitsBmp(info), c.fits) << c.width << "x" << c.length << "x" << c.depth;
  }
}

TEST_F(BmpWritersTest, NativeMemoryThatIsNotCommittedIsNeverTouched) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  // Reserved but not committed, so any read would fault; the writer must report the header as
  // unreadable without touching it.
  auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  std::string error;
  EXPECT_FALSE(WriteDibAsBmp(base, page, PagePath(), &error));
  EXPECT_EQ(error, "native DIB header is not readable");

  // The header in the committed page, the pixels running into the reserved one.
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  const std::vector<std::uint8_t> dib = BuildDib({64, 64, 24});
  // The DIB's first 100 bytes, its header among them, end exactly at the page boundary. The rest
  // of its 40 + 192 × 64 = 12328 bytes would lie in the reserved page.
  std::uint8_t* at = base + page - 100;
  std::memcpy(at, dib.data(), 100);
  EXPECT_FALSE(WriteDibAsBmp(at, dib.size(), PagePath(), &error));
  EXPECT_EQ(error, "native DIB data is not readable");
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST_F(BmpWritersTest, IsMemoryReadable) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  auto* base = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(base, nullptr);
  ASSERT_NE(VirtualAlloc(base, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ASSERT_NE(VirtualAlloc(base + page, page, MEM_COMMIT, PAGE_READONLY), nullptr);
  // A guard page is committed, but touching it raises a one-time exception, so the check has to
  // count it as unreadable.
  ASSERT_NE(VirtualAlloc(base + 2 * page, page, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD), nullptr);

  EXPECT_TRUE(IsMemoryReadable(base, 2 * page));  // read-write, then read-only
  // Two bytes straddling the boundary between a read-write page and a read-only page are readable.
  EXPECT_TRUE(IsMemoryReadable(base + page - 1, 2));
  EXPECT_FALSE(IsMemoryReadable(base + page, page + 1));  // into the guard page
  EXPECT_FALSE(IsMemoryReadable(base + 3 * page, 1));     // reserved only
  // A zero length, a null pointer and a length whose end wraps past the top of the address space
  // are all refused.
  EXPECT_FALSE(IsMemoryReadable(base, 0));
  EXPECT_FALSE(IsMemoryReadable(nullptr, 1));
  EXPECT_FALSE(IsMemoryReadable(base, static_cast<std::size_t>(-1)));  // wraps around
  VirtualFree(base, 0, MEM_RELEASE);
}

TEST_F(BmpWritersTest, NativeWriteToAMissingFolderNamesThePath) {
  const std::vector<std::uint8_t> dib = BuildDib({4, 4, 24});
  const std::string path = PagePath("missing\\page.bmp");
  std::string error;
  EXPECT_FALSE(WriteDibAsBmp(dib.data(), dib.size(), path, &error));
  // The message carries the path and an errno value from the failed open.
  EXPECT_THAT(error, StartsWith("open TWAIN native output file failed: path=" + path + ", errno="));
}

// A memory raster of the pattern: top-down rows, red first.
std::vector<std::uint8_t> PatternRaster(std::int32_t width, std::int32_t height, int depth) {
  // Each row is already padded to the BMP stride, so the raster size is stride × height.
  std::vector<std::uint8_t> raster;
  for (std::int32_t y = 0; y < height; ++y) {
    const auto row = PatternRow(width, depth, y, false);
    raster.insert(raster.end(), row.begin(), row.end());
  }
  return raster;
}

TW_IMAGEINFO MemoryInfo(std::int32_t width, std::int32_t height, int depth,
                        TW_INT16 pixel_type = -1) {
  TW_IMAGEINFO info{};
  info.ImageWidth = width;
  info.ImageLength = height;
  info.BitsPerPixel = static_cast<TW_INT16>(depth);
  // The type follows the depth (RGB above 8 bits, black-and-white at 1, grey otherwise) unless a
  // non-negative pixel_type overrides it.
  info.PixelType = depth > 8 ? TWPT_RGB : (depth == 1 ? TWPT_BW : TWPT_GRAY);
  if (pixel_type >= 0) info.PixelType = pixel_type;
  return info;
}

TEST_F(BmpWritersTest, MemoryRastersBecomeTopDownBmpsWithGreyPalettes) {
  struct MemoryCase {
    std::int32_t width, height;
    int depth;
    std::uint32_t row_bytes, colours;
  };
  // row_bytes is the padded stride; for example, 21 pixels at 4 bits are 84 bits, rounded up to 96
  // bits, or 12 bytes. colours is 2^depth for grey images and 0 for colour.
  const MemoryCase cases[] = {
      {10, 12, 1, 4, 2},
      {21, 9, 4, 12, 16},
      {37, 9, 8, 40, 256},
      {101, 7, 24, 304, 0},
      {19, 5, 32, 76, 0},
      {300, 400, 24, 900, 0},          // several blocks of rows, the last one shorter
      {70000, 3, 32, 280000, 0},       // rows wider than a block
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits");
    const std::vector<std::uint8_t> raster = PatternRaster(c.width, c.height, c.depth);
    // A non-ASCII folder: the page is opened through its UTF-16 path.
    const std::filesystem::path page = folder_.path() / L"\u00e9t\u00e9 \u4e2d" / "page.bmp";
    std::filesystem::create_directories(page.parent_path());
    std::string error = "unchanged";
    ASSERT_TRUE(WriteMemoryRasterAsBmp(MemoryInfo(c.width, c.height, c.depth), nullptr,
                                       raster.data(), raster.size(), page.u8string(), &error))
        << error;
    EXPECT_EQ(error, "unchanged");
    const std::optional<BmpImage> image = ReadBmp(page);
    ASSERT_TRUE(image.has_value());
    // The negative height marks the written BMP as top-down, so the raster's row order is kept.
    EXPECT_EQ(image->height, -c.height);
    EXPECT_EQ(image->stride(), c.row_bytes);
    EXPECT_EQ(image->colours_used, c.colours);
    EXPECT_EQ(image->pixel_offset, 54 + 4 * c.colours);
    EXPECT_EQ(image->file_size, image->bytes.size());
    EXPECT_EQ(image->file_size, 54 + 4 * c.colours + c.row_bytes * c.height);
    for (std::uint32_t i = 0; i < c.colours; ++i) {
      EXPECT_EQ(image->palette[i], GreyRamp(i, c.colours)) << i;
    }
    // For the 24- and 32-bit cases, passing here also shows that the writer swapped the red-first
    // memory pixels into the blue-first BMP order.
    EXPECT_EQ(FirstPatternMismatch(*image, kPage), "");
  }
}

TEST_F(BmpWritersTest, MemoryRastersThatCannotBeWritten) {
  struct RefusedCase {
    TW_IMAGEINFO info;
    std::size_t raster_bytes;
    std::string error;
  };
  TW_IMAGEINFO compressed = MemoryInfo(8, 8, 8);
  compressed.Compression = TWCP_JPEG;
  // Every refusal happens before the output file is created, as the exists check after each case
  // shows. 63 bytes is one short of the 8 × 8 bytes an 8-bit 8 × 8 raster needs.
  const RefusedCase cases[] = {
      {MemoryInfo(0, 8, 8), 64, "invalid TWAIN memory image info"},
      {MemoryInfo(8, 8, 0), 64, "invalid TWAIN memory image info"},
      {compressed, 64, "compressed TWAIN memory transfer is not supported"},
      {MemoryInfo(8, 8, 2), 64, "unsupported TWAIN memory bit depth: 2"},
      {MemoryInfo(8, 8, 16), 128, "unsupported TWAIN memory bit depth: 16"},
      {MemoryInfo(2, 8, 48), 128, "unsupported TWAIN memory bit depth: 48"},
      {MemoryInfo(8, 8, 8), 63, "incomplete TWAIN memory raster"},
      {MemoryInfo(40000, 40000, 32), 64, "TWAIN memory image is too large for a BMP file"},
  };
  // The same 128 zero bytes serve every case; raster_bytes tells the writer how many of them to
  // use.
  const std::vector<std::uint8_t> raster(128, 0);
  for (const RefusedCase& c : cases) {
    std::string error;
    EXPECT_FALSE(
        WriteMemoryRasterAsBmp(c.info, nullptr, raster.data(), c.raster_bytes, PagePath(), &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(std::filesystem::exists(PagePath()));
  }
  std::string error;
  const std::string path = PagePath("missing\\page.bmp");
  EXPECT_FALSE(WriteMemoryRasterAsBmp(MemoryInfo(8, 8, 8), nullptr, raster.data(), 64, path, &error));
  EXPECT_THAT(error, StartsWith("open TWAIN memory output file failed: path=" + path + ", errno="));
}

TEST_F(BmpWritersTest, PaletteImagesCarryTheSourcesColours) {
  // A 4-bit and an 8-bit palette image; the palette states its colours as
  // red, green, blue, as grey or as cyan, magenta, yellow, and may state
  // fewer colours than the depth allows.
  struct PaletteCase {
    const char* name;
    int depth;
    TW_UINT16 type;
    TW_UINT16 stated;
    // Turns the colour the palette was filled with into what the BMP entry must hold for each
    // palette type.
    BmpRgb (*expected)(std::uint32_t i, std::uint32_t entries);
  };
  const PaletteCase cases[] = {
      {"8-bit RGB", 8, TWPA_RGB, 256, ColorPaletteEntry},
      {"4-bit RGB", 4, TWPA_RGB, 16, ColorPaletteEntry},
      {"8-bit grey", 8, TWPA_GRAY, 256,
       [](std::uint32_t i, std::uint32_t entries) {
         // A grey palette uses only its first channel, which here is the red value of the filled
         // colour.
         const std::uint8_t grey = ColorPaletteEntry(i, entries).red;  // its first channel
         return BmpRgb{grey, grey, grey};
       }},
      {"4-bit CMY", 4, TWPA_CMY, 16,
       [](std::uint32_t i, std::uint32_t entries) {
         const BmpRgb c = ColorPaletteEntry(i, entries);
         // Cyan, magenta and yellow are inverted into red, green and blue.
         return BmpRgb{static_cast<std::uint8_t>(255 - c.red), static_cast<std::uint8_t>(255 - c.green),
                       static_cast<std::uint8_t>(255 - c.blue)};
       }},
      {"8-bit RGB, 100 colours stated", 8, TWPA_RGB, 100,
       [](std::uint32_t i, std::uint32_t entries) {
         // Entries past the stated 100 are written as black, even though the palette array holds
         // colours there.
         return i < 100 ? ColorPaletteEntry(i, entries) : BmpRgb{};
       }},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // In every case here, the BMP palette must have 2^depth entries whatever NumColors states.
    const std::uint32_t entries = 1u << c.depth;
    TW_PALETTE8 palette{};
    palette.NumColors = c.stated;
    palette.PaletteType = c.type;
    for (std::uint32_t i = 0; i < entries; ++i) {
      const BmpRgb colour = ColorPaletteEntry(i, entries);
      // TW_ELEMENT8 is an index followed by three channels, filled here in red, green, blue order.
      palette.Colors[i] = TW_ELEMENT8{static_cast<TW_UINT8>(i), colour.red, colour.green, colour.blue};
    }
    const std::vector<std::uint8_t> raster = PatternRaster(23, 7, c.depth);
    ASSERT_TRUE(WriteMemoryRasterAsBmp(MemoryInfo(23, 7, c.depth, TWPT_PALETTE), &palette,
                                       raster.data(), raster.size(), PagePath(), nullptr));
    const std::optional<BmpImage> image = ReadBmp(folder_.path() / "page.bmp");
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->palette.size(), entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
      EXPECT_EQ(image->palette[i], c.expected(i, entries)) << "entry " << i;
    }
  }
  // The palette of an image that is not TWPT_PALETTE is not used.
  TW_PALETTE8 palette{};
  // An all-zero palette with a grey image: had the writer used it, every entry would be black and
  // the pattern check would fail.
  palette.NumColors = 256;
  const std::vector<std::uint8_t> raster = PatternRaster(23, 7, 8);
  ASSERT_TRUE(WriteMemoryRasterAsBmp(MemoryInfo(23, 7, 8), &palette, raster.data(), raster.size(),
                                     PagePath(), nullptr));
  const std::optional<BmpImage> image = ReadBmp(folder_.path() / "page.bmp");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(FirstPatternMismatch(*image, kPage), "");
}

// A volume with room for a given number of bytes: WriteFile calls that
// would pass it write nothing and fail with ERROR_DISK_FULL.
class FullVolume {
 public:
  // Swaps the page writers' write call for Write and keeps the previous one to put back. room_ is
  // static because the hook is a plain function pointer with no object, so only one FullVolume can
  // be active at a time.
  explicit FullVolume(std::size_t room) {
    room_ = room;
    previous_ = SetPageFileWriteCall(&Write);
  }
  ~FullVolume() { SetPageFileWriteCall(previous_); }
  FullVolume(const FullVolume&) = delete;
  FullVolume& operator=(const FullVolume&) = delete;

 private:
  static BOOL WINAPI Write(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    // A call larger than the room left writes nothing at all, not even a partial block, and
    // reports ERROR_DISK_FULL.
    if (count > room_) {
      *written = 0;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    room_ -= count;
    // Calls that fit use up room and go on to the real WriteFile.
    return WriteFile(file, bytes, count, written, overlapped);
  }
  static inline std::size_t room_ = 0;
  PageFileWriteCall previous_ = nullptr;
};

TEST_F(BmpWritersTest, AWriteThatFailsNamesItsCauseAndLeavesNoPartialPage) {
  const std::vector<std::uint8_t> dib = BuildDib({700, 150, 24});  // several blocks
  const std::vector<std::uint8_t> raster = PatternRaster(700, 150, 24);
  const TW_IMAGEINFO info = MemoryInfo(700, 150, 24);
  struct FullCase {
    const char* name;
    bool native;
    std::size_t room;
  };
  // The whole file is 54 + 2100 × 150 = 315054 bytes for both kinds. A room of 0 fails on the
  // headers, while 300 × 1024 = 307200 bytes lets the first blocks through and fails later.
  const FullCase cases[] = {
      {"native, headers", true, 0},
      {"native, after a block", true, 300 * 1024},
      {"memory, headers", false, 0},
      {"memory, after a block", false, 300 * 1024},
  };
  for (const FullCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A page of an earlier scan lies where this one goes.
    const std::string path = PagePath();
    ASSERT_TRUE(WriteDibAsBmp(dib.data(), dib.size(), path, nullptr));
    std::string error;
    {
      // Scoped so the real write call is back in place before the checks below and before the next
      // case's first write.
      const FullVolume volume(c.room);
      const bool written = c.native ? WriteDibAsBmp(dib.data(), dib.size(), path, &error)
                                    : WriteMemoryRasterAsBmp(info, nullptr, raster.data(),
                                                             raster.size(), path, &error);
      EXPECT_FALSE(written);
    }
    const std::string kind = c.native ? "native" : "memory";
    // errno stays 0, and win32_error carries 112, the ERROR_DISK_FULL set by the hook.
    EXPECT_EQ(error, "write TWAIN " + kind + " output file failed: path=" + path +
                         ", errno=0, win32_error=112");
    // The earlier page is gone along with the new one: a failed write leaves no file at the path.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace editor::module::twain
