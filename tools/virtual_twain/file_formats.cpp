/*
 * Produces the bytes a file transfer writes for a page. BMP files take the page's DIB from
 * BuildPageDib and put a file header in front; every other format gets a fixed leading byte string
 * for its format group, a text line with page number, width, height and bit depth, and JFIF two
 * more trailing bytes.
 */
#include "file_formats.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "page_images.h"

namespace virtual_twain {
namespace {

using namespace editor::module::twain;

std::string BmpFile(const PageScript& page, int page_number) {
  const auto dib = BuildPageDib(page, page_number);
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
  // BI_BITFIELDS puts three 4-byte colour masks after the header.
  const std::uint32_t masks = header->biCompression == BI_BITFIELDS ? 12 : 0;
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = static_cast<DWORD>(sizeof(file) + dib.size());
  // Pixels start after file header, info header, masks and palette: an 8-bit DIB with a 40-byte
  // header and 256 colours gives 14 + 40 + 0 + 1024 = 1078.
  file.bfOffBits = static_cast<DWORD>(sizeof(file) + header->biSize + masks + header->biClrUsed * 4);
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(dib.data()), dib.size());
  return bytes;
}

std::string Signature(TW_UINT16 format) {
  switch (format) {
    case TWFF_TIFF:
    case TWFF_TIFFMULTI:
      return std::string("II*\0", 4);
    case TWFF_JFIF:
      return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    case TWFF_PNG:
      return "\x89PNG\r\n\x1A\n";
    case TWFF_PDF:
    case TWFF_PDFA:
    case TWFF_PDFA2:
    case TWFF_PDFRASTER:
      return "%PDF-1.4\n";
    case TWFF_JP2:
      return std::string("\x00\x00\x00\x0CjP  \r\n\x87\n", 12);
    default:
      // Formats not listed above share this fallback text.
      return "VIRTUALTWAIN\n";
  }
}

}  // namespace

std::string PageFileContent(TW_UINT16 format, const PageScript& page, int page_number) {
  if (format == TWFF_BMP) return BmpFile(page, page_number);
  std::string content = Signature(format);
  content += "virtual twain page " + std::to_string(page_number) + " " + std::to_string(page.width) + "x" +
             std::to_string(page.height) + "x" + std::to_string(page.bit_depth) + "\n";
  if (format == TWFF_JFIF) content += "\xFF\xD9";
  return content;
}

}  // namespace virtual_twain
