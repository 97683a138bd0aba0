#pragma once

// The pages a virtual source scans. Every pixel follows a fixed pattern of
// its position and the page number, so a test can check what arrived:
//   24/32 bits: red = x mod 256, green = y mod 256, blue = 16 * page mod 256
//               (32 bits: the fourth byte is 255)
//   48 bits:    the 24-bit colour, each sample times 257 (16 bits, low byte
//               first)
//   16 bits:    grey = the 8-bit index times 257 (low byte first)
//   8 bits:     index = (x + y + page) mod 256
//   4 bits:     index = ((x + y) / 4 + page) mod 16
//   1 bit:      index = (x / 8 + y / 8 + page) mod 2
// Palettes are grey ramps (index 0 black); "color" palettes have entry
// i = (red s*i, green 255 - s*i, blue 7*i mod 256), s = 255 / (entries - 1).
// A DIB holds no 16-bit samples: pages of 16 and 48 bits come only as
// memory strips.

#include <cstdint>
#include <vector>

#include "scenario.h"

namespace virtual_twain {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// The palette index of a pixel (depths of 8 bits or fewer; at 16 bits the
// grey's high byte).
std::uint32_t PatternIndex(const PageScript& page, int page_number, std::int32_t x, std::int32_t y);
// The colour of a pixel (24, 32 and 48 bits: the high bytes at 48).
Rgb PatternColor(int page_number, std::int32_t x, std::int32_t y);
// The palette of a page of 8 bits or fewer; empty for deeper pages.
std::vector<Rgb> PagePalette(const PageScript& page);
// False for the pages of 16 and 48 bits, which no DIB can hold.
bool PageFitsDib(const PageScript& page);

// Bytes of one image row, 4-byte aligned (the DIB and memory-strip stride).
std::uint32_t RowStride(const PageScript& page);

// A packed DIB: BITMAPINFOHEADER, BI_BITFIELDS masks, palette and pixels in
// the page's row order; colours stored blue, green, red as DIBs do.
std::vector<std::uint8_t> BuildPageDib(const PageScript& page, int page_number);

// One row of a memory transfer: top-down numbering, colours red, green, blue
// as TWAIN memory transfers deliver them, padded to RowStride.
std::vector<std::uint8_t> BuildMemoryRow(const PageScript& page, int page_number, std::int32_t y);

// DAT_IMAGEINFO of the page.
tw::TW_IMAGEINFO PageImageInfo(const PageScript& page);

// DAT_PALETTE8 of a page of 8 bits or fewer: its palette as TWPA_RGB
// ("color") or TWPA_GRAY entries.
tw::TW_PALETTE8 PagePalette8(const PageScript& page);

}  // namespace virtual_twain
