// A small reader of the BMP files the page writers produce, for tests: the
// headers as written, and each pixel as a palette index or a colour, with y
// counted from the top whatever the row order. Also the virtual DSM's page
// pattern and palettes, so that the colours of a page can be checked
// against what the source drew.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace editor::module::twain::testing {

struct BmpRgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const BmpRgb& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

inline std::uint32_t BmpU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

inline std::uint16_t BmpU16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint16_t value = 0;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

struct BmpImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t file_size = 0;  // bfSize
  std::uint32_t pixel_offset = 0;
  std::uint32_t header_size = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: negative for top-down rows
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  std::vector<BmpRgb> palette;

  std::int32_t rows() const { return height < 0 ? -height : height; }
  std::size_t stride() const { return (static_cast<std::size_t>(width) * bit_count + 31) / 32 * 4; }
  const std::uint8_t* Row(std::int32_t y) const {
    const std::int32_t stored = height < 0 ? y : rows() - 1 - y;
    return bytes.data() + pixel_offset + static_cast<std::size_t>(stored) * stride();
  }
  // The palette index of a pixel (8 bits or fewer).
  std::uint32_t Index(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* row = Row(y);
    switch (bit_count) {
      case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1u;
      case 4:
        return x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu;
      default:
        return row[x];
    }
  }
  // The colour of a pixel: through the palette up to 8 bits, blue, green,
  // red above (the masks of a 32-bit BI_BITFIELDS image are the usual ones).
  BmpRgb Color(std::int32_t x, std::int32_t y) const {
    if (bit_count <= 8) return palette.at(Index(x, y));
    const std::uint8_t* pixel = Row(y) + static_cast<std::size_t>(x) * (bit_count / 8);
    return BmpRgb{pixel[2], pixel[1], pixel[0]};
  }
};

// The file parsed; nothing when it is not a BMP or is shorter than its
// headers and pixels say.
inline std::optional<BmpImage> ReadBmp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  BmpImage image;
  image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  const auto& b = image.bytes;
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  image.file_size = BmpU32(b, 2);
  image.pixel_offset = BmpU32(b, 10);
  image.header_size = BmpU32(b, 14);
  image.width = static_cast<std::int32_t>(BmpU32(b, 18));
  image.height = static_cast<std::int32_t>(BmpU32(b, 22));
  image.bit_count = BmpU16(b, 28);
  image.compression = BmpU32(b, 30);
  image.colours_used = BmpU32(b, 46);
  std::uint32_t colours = image.colours_used;
  if (colours == 0 && image.bit_count <= 8) colours = 1u << image.bit_count;
  const std::size_t masks = image.compression == 3 && image.header_size == 40 ? 12 : 0;
  const std::size_t palette_at = 14 + image.header_size + masks;
  if (b.size() < palette_at + 4ull * colours) return std::nullopt;
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::size_t at = palette_at + 4ull * i;
    image.palette.push_back(BmpRgb{b[at + 2], b[at + 1], b[at]});
  }
  if (b.size() < image.pixel_offset + image.stride() * image.rows()) return std::nullopt;
  return image;
}

// The virtual DSM's page pattern: the palette index (8 bits or fewer) and
// the colour (24 and 32 bits) of pixel (x, y) of page p of a batch.
inline std::uint32_t PatternIndex(int bit_depth, int page, std::int32_t x, std::int32_t y) {
  switch (bit_depth) {
    case 1:
      return static_cast<std::uint32_t>(x / 8 + y / 8 + page) % 2;
    case 4:
      return static_cast<std::uint32_t>((x + y) / 4 + page) % 16;
    default:
      return static_cast<std::uint32_t>(x + y + page) % 256;
  }
}

inline BmpRgb PatternColor(int page, std::int32_t x, std::int32_t y) {
  return BmpRgb{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256),
                static_cast<std::uint8_t>((16 * page) % 256)};
}

// The grey of palette entry i of a ramp of `entries` colours.
inline BmpRgb GreyRamp(std::uint32_t i, std::uint32_t entries) {
  const auto grey = static_cast<std::uint8_t>(i * (255 / (entries - 1)));
  return BmpRgb{grey, grey, grey};
}

// Entry i of the virtual DSM's "color" palette of `entries` colours.
inline BmpRgb ColorPaletteEntry(std::uint32_t i, std::uint32_t entries) {
  const std::uint32_t step = 255 / (entries - 1);
  return BmpRgb{static_cast<std::uint8_t>(i * step), static_cast<std::uint8_t>(255 - i * step),
                static_cast<std::uint8_t>((i * 7) % 256)};
}

// The colour the virtual DSM drew at pixel (x, y) of page p at the image's
// depth, through its grey or its "color" palette up to 8 bits.
inline BmpRgb PatternPixel(int bit_depth, bool color_palette, int page, std::int32_t x,
                           std::int32_t y) {
  if (bit_depth > 8) return PatternColor(page, x, y);
  const std::uint32_t index = PatternIndex(bit_depth, page, x, y);
  const std::uint32_t entries = 1u << bit_depth;
  return color_palette ? ColorPaletteEntry(index, entries) : GreyRamp(index, entries);
}

// Where the colours of the page's pixels differ from those the virtual DSM
// drew (with its "color" palette when `color_palette`): "" when nowhere,
// else the first difference.
inline std::string FirstPatternMismatch(const BmpImage& image, int page, bool color_palette = false) {
  for (std::int32_t y = 0; y < image.rows(); ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      if (image.bit_count <= 8 && image.Index(x, y) >= image.palette.size()) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") outside the palette";
      }
      const BmpRgb seen = image.Color(x, y);
      const BmpRgb drawn = PatternPixel(image.bit_count, color_palette, page, x, y);
      if (!(seen == drawn)) {
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               std::to_string(seen.red) + "," + std::to_string(seen.green) + "," +
               std::to_string(seen.blue) + ", drawn " + std::to_string(drawn.red) + "," +
               std::to_string(drawn.green) + "," + std::to_string(drawn.blue);
      }
    }
  }
  return std::string();
}

}  // namespace editor::module::twain::testing
