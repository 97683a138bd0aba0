// BMP page writers for native and memory transfers.
#include "module/twain/transfers/twain_bmp_writers.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "module/twain/transfers/twain_memory_raster.h"
#include "module/twain/transfers/twain_page_file_writer.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kBitfieldsCompression = 3;  // BI_BITFIELDS
constexpr std::uint32_t kBitfieldsMaskBytes = 12;
// bfSize is 32 bits wide: no BMP file may be larger.
constexpr std::uint64_t kMaxBmpFileSize = std::numeric_limits<std::uint32_t>::max();
// Pixels are written through a block buffer of about this many bytes. Under
// Wine, copying a large image block by block into a buffer that stays in
// the cache and writing from there is several times faster than writing
// straight from the image, or a row at a time; and a buffer this size comes
// from the heap's own memory rather than from fresh pages.
constexpr std::size_t kWriteBlockBytes = 256 * 1024;

void PutU16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void PutU32(unsigned char* at, std::uint32_t value) {
  PutU16(at, value & 0xFFFF);
  PutU16(at + 2, value >> 16);
}

struct FileHeader {
  unsigned char bytes[kFileHeaderSize] = {};
  FileHeader(std::uint32_t file_size, std::uint32_t pixel_offset) {
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutU32(bytes + 2, file_size);
    PutU32(bytes + 10, pixel_offset);
  }
};

bool IsReadableProtection(DWORD protect) {
  if ((protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  switch (protect & 0xFF) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY:
      return true;
    default:
      return false;
  }
}

// a × b, held at a bound far above any real image so that header values
// meant to overflow cannot wrap around.
std::uint64_t BoundedProduct(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kBound = std::uint64_t{1} << 62;
  if (a != 0 && b > kBound / a) return kBound;
  return a * b;
}

std::uint64_t Magnitude(std::int32_t value) {
  return value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
                   : static_cast<std::uint64_t>(value);
}

// The sizes of a native DIB as its header states them, in 64 bits so that
// absurd header values cannot wrap around.
struct DibSizes {
  std::uint64_t colours = 0;
  std::uint64_t masks = 0;
  std::uint64_t image = 0;
  std::uint64_t total = 0;
};

DibSizes ComputeDibSizes(const BITMAPINFOHEADER& header) {
  DibSizes sizes;
  sizes.colours = header.biClrUsed;
  if (sizes.colours == 0 && header.biBitCount <= 8) sizes.colours = std::uint64_t{1} << header.biBitCount;
  if (header.biCompression == kBitfieldsCompression && header.biBitCount > 8 &&
      header.biSize == kInfoHeaderSize) {
    sizes.masks = kBitfieldsMaskBytes;
  }
  sizes.image = header.biSizeImage;
  if (sizes.image == 0) {
    const std::uint64_t row_words = (Magnitude(header.biWidth) * header.biBitCount + 31) / 32;
    sizes.image = BoundedProduct(BoundedProduct(row_words, Magnitude(header.biHeight)), 4);
  }
  sizes.total = header.biSize + sizes.image + sizes.masks + 4 * sizes.colours;
  return sizes;
}

// Leaves a block of pixels as it is.
void AsTheyAre(unsigned char*, std::size_t) {}

// Writes `count` bytes through a block buffer holding whole units of
// `unit` bytes (at least one), each block passed to `reorder(block, size)`
// before it is written. False when a write fails or no buffer can be had.
template <typename Reorder>
bool WriteThroughBlocks(PageFileWriter& file, const unsigned char* bytes, std::size_t count,
                        std::size_t unit, Reorder reorder) {
  if (count == 0) return true;
  const std::size_t units = std::max<std::size_t>(kWriteBlockBytes / unit, 1);
  const std::size_t block_bytes = std::min(units * unit, count);
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[block_bytes]);
  if (!block) return false;
  for (std::size_t done = 0; done < count; done += block_bytes) {
    const std::size_t size = std::min(block_bytes, count - done);
    std::memcpy(block.get(), bytes + done, size);
    reorder(block.get(), size);
    if (!file.Write(block.get(), size)) return false;
  }
  return true;
}

// The BMP palette (blue, green, red, reserved) of `colours` entries: the
// source's palette when one is given, entries it does not state black; a
// grey ramp from black to white otherwise.
std::vector<unsigned char> BmpPalette(std::uint32_t colours, const TW_PALETTE8* palette) {
  std::vector<unsigned char> bytes(4 * static_cast<std::size_t>(colours), 0);
  for (std::uint32_t i = 0; i < colours; ++i) {
    unsigned char* entry = bytes.data() + 4 * static_cast<std::size_t>(i);
    if (palette == nullptr) {
      entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i * 255u / (colours - 1));
      continue;
    }
    if (i >= palette->NumColors || i >= std::size(palette->Colors)) continue;
    const TW_ELEMENT8& colour = palette->Colors[i];
    switch (palette->PaletteType) {
      case TWPA_GRAY:
        entry[0] = entry[1] = entry[2] = colour.Channel1;
        break;
      case TWPA_CMY:
        entry[0] = static_cast<unsigned char>(255 - colour.Channel3);
        entry[1] = static_cast<unsigned char>(255 - colour.Channel2);
        entry[2] = static_cast<unsigned char>(255 - colour.Channel1);
        break;
      default:  // TWPA_RGB
        entry[0] = colour.Channel3;
        entry[1] = colour.Channel2;
        entry[2] = colour.Channel1;
        break;
    }
  }
  return bytes;
}

bool SetError(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

}  // namespace

bool IsMemoryReadable(const void* address, std::size_t count) {
  if (address == nullptr || count == 0) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  if (count - 1 > std::numeric_limits<std::uintptr_t>::max() - start) return false;
  const std::uintptr_t last = start + (count - 1);
  std::uintptr_t current = start;
  for (;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(current), &region, sizeof(region)) == 0) {
      return false;
    }
    if (region.State != MEM_COMMIT || !IsReadableProtection(region.Protect)) return false;
    const std::uintptr_t region_end =
        reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
    if (region_end <= current) return false;
    if (region_end - 1 >= last) return true;
    current = region_end;
  }
}

bool WriteDibAsBmp(const void* dib, std::size_t block_size, const std::string& path,
                   std::string* error) {
  const auto start = std::chrono::steady_clock::now();
  const auto fail = [&](const std::string& trace, std::string text) {
    WriteTwainTrace("worker.dib_write.end ok=0 stage=" + trace +
                    " elapsed_ms=" + std::to_string(ElapsedMilliseconds(start)));
    return SetError(error, std::move(text));
  };

  if (dib == nullptr) return fail("pointer", "empty DIB pointer");
  const auto outgrows_block = [&](std::uint64_t bytes) {
    return fail("block dib_bytes=" + std::to_string(bytes) +
                    " block_bytes=" + std::to_string(block_size),
                "native DIB is larger than its memory block");
  };
  if (block_size < kInfoHeaderSize) return outgrows_block(kInfoHeaderSize);
  if (!IsMemoryReadable(dib, kInfoHeaderSize)) {
    return fail("header_memory", "native DIB header is not readable");
  }
  BITMAPINFOHEADER header{};
  std::memcpy(&header, dib, kInfoHeaderSize);
  const DibSizes sizes = ComputeDibSizes(header);
  // A bitmap whose stated size does not fit a BMP file's 32-bit size field
  // cannot be written; treat it like any other impossible header.
  if (header.biSize < kInfoHeaderSize || header.biPlanes == 0 ||
      sizes.total + kFileHeaderSize > kMaxBmpFileSize) {
    return fail("header bi_size=" + std::to_string(header.biSize) +
                    " planes=" + std::to_string(header.biPlanes),
                "invalid DIB header");
  }
  if (sizes.total > block_size) return outgrows_block(sizes.total);
  const auto total = static_cast<std::size_t>(sizes.total);
  if (!IsMemoryReadable(dib, total)) {
    return fail("payload_memory dib_bytes=" + std::to_string(sizes.total),
                "native DIB data is not readable");
  }

  const FileHeader file_header(
      static_cast<std::uint32_t>(sizes.total + kFileHeaderSize),
      static_cast<std::uint32_t>(kFileHeaderSize + header.biSize + sizes.masks + 4 * sizes.colours));

  PageFileWriter file;
  if (!file.Open(path)) {
    return fail("open errno=0 win32_error=" + std::to_string(file.error()),
                file.DescribeError("open TWAIN native output file failed"));
  }
  const bool wrote =
      file.Write(file_header.bytes, kFileHeaderSize) &&
      WriteThroughBlocks(file, static_cast<const unsigned char*>(dib), total, 1, AsTheyAre);
  const bool closed = wrote && file.Finish();
  if (!closed) {
    return fail(std::string("write_or_close wrote=") + (wrote ? "1" : "0") +
                    " closed=" + (closed ? "1" : "0") +
                    " errno=0 win32_error=" + std::to_string(file.error()),
                file.DescribeError("write TWAIN native output file failed"));
  }
  return true;
}

bool MemoryImageFitsBmp(const TW_IMAGEINFO& info) {
  // A length the source does not know yet counts as one row.
  const std::int64_t length = info.ImageLength == kUnknownImageLength ? 1 : info.ImageLength;
  if (info.ImageWidth <= 0 || length <= 0 || info.BitsPerPixel <= 0) return false;
  const int depth = info.BitsPerPixel;
  const std::uint64_t colours = depth <= 8 ? (std::uint64_t{1} << depth) : 0;
  const std::uint64_t headers = kFileHeaderSize + kInfoHeaderSize + 4 * colours;
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.ImageWidth) * depth + 31) / 32 * 4;
  return stride <= (kMaxBmpFileSize - headers) / static_cast<std::uint64_t>(length);
}

bool MemoryDepthWritable(const TW_IMAGEINFO& info, std::string* error) {
  const int depth = info.BitsPerPixel;
  if (depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32) return true;
  return SetError(error, "unsupported TWAIN memory bit depth: " + std::to_string(depth));
}

bool WriteMemoryRasterAsBmp(const TW_IMAGEINFO& info, const TW_PALETTE8* palette,
                            const unsigned char* raster, std::size_t raster_size,
                            const std::string& path, std::string* error) {
  if (info.ImageWidth <= 0 || info.ImageLength <= 0 || info.BitsPerPixel <= 0) {
    return SetError(error, "invalid TWAIN memory image info");
  }
  if (info.Compression != TWCP_NONE) {
    return SetError(error, "compressed TWAIN memory transfer is not supported");
  }
  if (!MemoryDepthWritable(info, error)) return false;
  const int depth = info.BitsPerPixel;

  const std::uint32_t colours = depth <= 8 ? (1u << depth) : 0u;
  const std::uint64_t headers = kFileHeaderSize + kInfoHeaderSize + 4ull * colours;
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.ImageWidth) * depth + 31) / 32 * 4;
  const auto rows = static_cast<std::uint64_t>(info.ImageLength);
  if (!MemoryImageFitsBmp(info)) {
    return SetError(error, "TWAIN memory image is too large for a BMP file");
  }
  const std::uint64_t image_size = stride * rows;
  if (raster == nullptr || raster_size < image_size) {
    return SetError(error, "incomplete TWAIN memory raster");
  }

  unsigned char headers_bytes[kFileHeaderSize + kInfoHeaderSize] = {};
  const FileHeader file_header(static_cast<std::uint32_t>(headers + image_size),
                               static_cast<std::uint32_t>(headers));
  std::memcpy(headers_bytes, file_header.bytes, kFileHeaderSize);
  unsigned char* info_header = headers_bytes + kFileHeaderSize;
  PutU32(info_header + 0, kInfoHeaderSize);
  PutU32(info_header + 4, static_cast<std::uint32_t>(info.ImageWidth));
  PutU32(info_header + 8, static_cast<std::uint32_t>(-info.ImageLength));  // top-down rows
  PutU16(info_header + 12, 1);
  PutU16(info_header + 14, static_cast<std::uint32_t>(depth));
  PutU32(info_header + 16, 0);  // BI_RGB
  PutU32(info_header + 20, static_cast<std::uint32_t>(image_size));
  PutU32(info_header + 32, colours);
  PutU32(info_header + 36, colours);
  const std::vector<unsigned char> bmp_palette =
      BmpPalette(colours, info.PixelType == TWPT_PALETTE ? palette : nullptr);

  PageFileWriter file;
  if (!file.Open(path)) {
    return SetError(error, file.DescribeError("open TWAIN memory output file failed"));
  }
  bool wrote = file.Write(headers_bytes, sizeof(headers_bytes)) &&
               file.Write(bmp_palette.data(), bmp_palette.size());
  // TWAIN memory transfers deliver RGB pixels red first; a BMP stores them
  // blue first. Other rasters are written as they are.
  const auto row_bytes = static_cast<std::size_t>(stride);
  const std::size_t pixel_bytes = static_cast<std::size_t>(depth) / 8;
  const std::size_t pixel_row_bytes = static_cast<std::size_t>(info.ImageWidth) * pixel_bytes;
  const auto blue_first = [&](unsigned char* block, std::size_t size) {
    for (std::size_t row = 0; row < size; row += row_bytes) {
      for (std::size_t x = row; x < row + pixel_row_bytes; x += pixel_bytes) {
        std::swap(block[x], block[x + 2]);
      }
    }
  };
  const auto image_bytes = static_cast<std::size_t>(image_size);
  if (wrote && depth >= 24 && info.PixelType == TWPT_RGB) {
    wrote = WriteThroughBlocks(file, raster, image_bytes, row_bytes, blue_first);
  } else if (wrote) {
    wrote = WriteThroughBlocks(file, raster, image_bytes, row_bytes, AsTheyAre);
  }
  if (!wrote || !file.Finish()) {
    return SetError(error, file.DescribeError("write TWAIN memory output file failed"));
  }
  return true;
}

}  // namespace editor::module::twain
