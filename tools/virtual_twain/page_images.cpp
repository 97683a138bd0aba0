/*
 * Builds the test-pattern pixels of a scripted page and wraps them in the forms the virtual source
 * hands out: a packed DIB for native transfers, single rows for memory transfers, and the
 * DAT_IMAGEINFO and DAT_PALETTE8 records that describe them. PatternIndex and PatternColor give
 * each pixel's value, PagePalette gives the matching palette, and BuildRow packs one row at the
 * page's depth. BuildPageDib and BuildMemoryRow differ only in row order and in whether blue or
 * red comes first. Both use RowStride, so DIB rows and memory rows have the same padded length.
 */
#include "page_images.h"

#include <windows.h>

#include <cstring>

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

// Writes by OR-ing into the row, so the row must start zeroed. At 1 bit the leftmost pixel is the
// high bit: x = 9 sets 0x40 in row[1]. At 4 bits an even x takes the high nibble and an odd x the
// low one. Any other depth stores one whole byte per pixel.
void PutIndex(std::uint8_t* row, int bit_depth, std::int32_t x, std::uint32_t index) {
  switch (bit_depth) {
    case 1:
      if (index != 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      break;
    case 4:
      row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
      break;
    default:
      row[x] = static_cast<std::uint8_t>(index);
      break;
  }
}

// A 16-bit sample whose both bytes are `value`, low byte first.
void PutWideSample(std::uint8_t* at, std::uint8_t value) { at[0] = at[1] = value; }

// A row in the given channel order (blue first for DIBs).
std::vector<std::uint8_t> BuildRow(const PageScript& page, int page_number, std::int32_t y, bool blue_first) {
  // Zero-filled so that PutIndex can OR bits in, and so that the padding past the last pixel up to
  // the stride stays zero.
  std::vector<std::uint8_t> row(RowStride(page), 0);
  // This is 0 at 1 and 4 bits, where the pixel pointer is never used because those depths go
  // through PutIndex. It is 2 at 16 bits, 3 at 24, 4 at 32 and 6 at 48.
  const int bytes_per_pixel = page.bit_depth / 8;
  for (std::int32_t x = 0; x < page.width; ++x) {
    std::uint8_t* pixel = row.data() + static_cast<std::size_t>(x) * bytes_per_pixel;
    if (page.bit_depth <= 8) {
      PutIndex(row.data(), page.bit_depth, x, PatternIndex(page, page_number, x, y));
      continue;
    }
    // At 16 bits the grey is the default-case index, (x + y + page) mod 256, written into both
    // bytes, so index 0x12 becomes the sample 0x1212.
    if (page.bit_depth == 16) {
      PutWideSample(pixel, static_cast<std::uint8_t>(PatternIndex(page, page_number, x, y)));
      continue;
    }
    const Rgb color = PatternColor(page_number, x, y);
    // At 48 bits each 8-bit channel is doubled and written red, green, blue whatever blue_first
    // says. Such pages are never put into a DIB.
    if (page.bit_depth == 48) {
      PutWideSample(pixel, color.red);
      PutWideSample(pixel + 2, color.green);
      PutWideSample(pixel + 4, color.blue);
      continue;
    }
    pixel[0] = blue_first ? color.blue : color.red;
    pixel[1] = color.green;
    pixel[2] = blue_first ? color.red : color.blue;
    // A 32-bit pixel always carries 255 in its fourth byte.
    if (bytes_per_pixel == 4) pixel[3] = 255;
  }
  return row;
}

// Appends the object's raw bytes in host byte order. This is how the DIB header, the masks and the
// RGBQUAD entries are serialised.
template <typename T>
void Append(std::vector<std::uint8_t>* bytes, const T& value) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(&value);
  bytes->insert(bytes->end(), data, data + sizeof(T));
}

}  // namespace

// At 1 bit, x = 9, y = 3 on page 0 gives (1 + 0 + 0) mod 2 = 1, so 8x8 squares alternate and swap
// from page to page. At 4 bits, x = 5, y = 3 on page 2 gives (8 / 4 + 2) mod 16 = 4. Every other
// depth, 16 included, uses the mod-256 case.
std::uint32_t PatternIndex(const PageScript& page, int page_number, std::int32_t x, std::int32_t y) {
  switch (page.bit_depth) {
    case 1:
      return static_cast<std::uint32_t>(x / 8 + y / 8 + page_number) % 2;
    case 4:
      return static_cast<std::uint32_t>((x + y) / 4 + page_number) % 16;
    default:
      return static_cast<std::uint32_t>(x + y + page_number) % 256;
  }
}

Rgb PatternColor(int page_number, std::int32_t x, std::int32_t y) {
  return Rgb{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256),
             static_cast<std::uint8_t>((16 * page_number) % 256)};
}

// There are 2, 16 or 256 entries, and scale spreads them so the last grey is exactly 255. At 4
// bits, colour entry 1 is (17, 238, 7).
std::vector<Rgb> PagePalette(const PageScript& page) {
  std::vector<Rgb> palette;
  if (page.bit_depth > 8) return palette;
  const std::uint32_t count = 1u << page.bit_depth;
  const std::uint32_t scale = 255 / (count - 1);  // 255, 17 or 1
  for (std::uint32_t i = 0; i < count; ++i) {
    if (page.color_palette) {
      palette.push_back(Rgb{static_cast<std::uint8_t>(i * scale), static_cast<std::uint8_t>(255 - i * scale),
                            static_cast<std::uint8_t>((i * 7) % 256)});
    } else {
      const auto grey = static_cast<std::uint8_t>(i * scale);
      palette.push_back(Rgb{grey, grey, grey});
    }
  }
  return palette;
}

bool PageFitsDib(const PageScript& page) { return page.bit_depth != 16 && page.bit_depth != 48; }

// Bits per row rounded up to whole 32-bit words. Width 200 at 24 bits gives 4831 / 32 = 150 words,
// which is 600 bytes. At 1 bit, 200 bits round up to 7 words, which is 28 bytes.
std::uint32_t RowStride(const PageScript& page) {
  return ((static_cast<std::uint32_t>(page.width) * page.bit_depth + 31) / 32) * 4;
}

std::vector<std::uint8_t> BuildPageDib(const PageScript& page, int page_number) {
  // Masks are written only for 32-bit pages that ask for them. The reserve below counts 12 bytes
  // for them either way.
  const bool masks = page.bitfields && page.bit_depth == 32;
  const auto palette = PagePalette(page);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = page.width;
  // A negative height marks a top-down DIB. The row loop below follows the same flag.
  header.biHeight = page.top_down ? -page.height : page.height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(page.bit_depth);
  header.biCompression = masks ? BI_BITFIELDS : BI_RGB;
  header.biSizeImage = RowStride(page) * static_cast<std::uint32_t>(page.height);
  // Dots per inch become pixels per metre, rounded to nearest: 200 dpi gives 7874.0157 + 0.5,
  // which truncates to 7874.
  const auto pixels_per_meter = static_cast<LONG>(page.resolution / 0.0254 + 0.5);
  header.biXPelsPerMeter = pixels_per_meter;
  header.biYPelsPerMeter = pixels_per_meter;
  header.biClrUsed = static_cast<DWORD>(palette.size());

  std::vector<std::uint8_t> dib;
  dib.reserve(sizeof(header) + 12 + palette.size() * 4 + header.biSizeImage);
  Append(&dib, header);
  if (masks) {
    // The red, green and blue masks match the blue, green, red byte order BuildRow writes when
    // blue_first is set. In a little-endian DWORD, blue sits in the low byte.
    for (DWORD mask : {DWORD{0x00FF0000}, DWORD{0x0000FF00}, DWORD{0x000000FF}}) Append(&dib, mask);
  }
  // RGBQUAD is ordered blue, green, red, reserved, so each palette colour is swapped into DIB
  // order here.
  for (const Rgb& color : palette) Append(&dib, RGBQUAD{color.blue, color.green, color.red, 0});
  for (std::int32_t i = 0; i < page.height; ++i) {
    // Bottom-up DIBs store the last image row first.
    const std::int32_t y = page.top_down ? i : page.height - 1 - i;
    const auto row = BuildRow(page, page_number, y, true);
    dib.insert(dib.end(), row.begin(), row.end());
  }
  return dib;
}

std::vector<std::uint8_t> BuildMemoryRow(const PageScript& page, int page_number, std::int32_t y) {
  return BuildRow(page, page_number, y, false);
}

TW_IMAGEINFO PageImageInfo(const PageScript& page) {
  TW_IMAGEINFO info{};
  // FIX32 holds resolution times 65536, rounded, with the whole part in the high 16 bits. For
  // example, 72.5 gives 4751360, so Whole is 72 and Frac is 32768.
  const auto resolution = static_cast<TW_INT32>(page.resolution * 65536.0 + 0.5);
  info.XResolution.Whole = static_cast<TW_INT16>(resolution >> 16);
  info.XResolution.Frac = static_cast<TW_UINT16>(resolution & 0xFFFF);
  info.YResolution = info.XResolution;
  info.ImageWidth = page.width;
  info.ImageLength = page.unknown_length ? -1 : page.height;
  // Only 24, 32 and 48 bits count as colour, with three samples. A 32-bit page reports three 8-bit
  // samples but BitsPerPixel 32. A 16-bit page is one 16-bit grey sample.
  const bool color = page.bit_depth > 16;
  info.SamplesPerPixel = static_cast<TW_INT16>(color ? 3 : 1);
  const int sample_bits = page.bit_depth == 48 ? 16 : (color ? 8 : page.bit_depth);
  for (int i = 0; i < info.SamplesPerPixel; ++i) {
    info.BitsPerSample[i] = static_cast<TW_INT16>(sample_bits);
  }
  info.BitsPerPixel = static_cast<TW_INT16>(page.bit_depth);
  info.Planar = TW_FALSE;
  if (color) {
    info.PixelType = TWPT_RGB;
  } else if (page.bit_depth == 1) {
    info.PixelType = TWPT_BW;
  } else {
    // A 1-bit page is TWPT_BW even with a colour palette. A 16-bit page always reports TWPT_GRAY,
    // since the palette test needs 8 bits or fewer.
    info.PixelType = page.color_palette && page.bit_depth <= 8 ? TWPT_PALETTE : TWPT_GRAY;
  }
  info.Compression = TWCP_NONE;
  return info;
}

// Above 8 bits PagePalette is empty, so NumColors is 0 and no entry is filled. Each entry's index
// field is its position.
TW_PALETTE8 PagePalette8(const PageScript& page) {
  TW_PALETTE8 palette{};
  const std::vector<Rgb> colors = PagePalette(page);
  palette.NumColors = static_cast<TW_UINT16>(colors.size());
  palette.PaletteType = page.color_palette ? TWPA_RGB : TWPA_GRAY;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    palette.Colors[i] = TW_ELEMENT8{static_cast<TW_UINT8>(i), colors[i].red, colors[i].green, colors[i].blue};
  }
  return palette;
}

}  // namespace virtual_twain
