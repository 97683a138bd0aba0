#pragma once
// The two BMP page writers: a native transfer's device-independent bitmap
// written behind a file header, and a memory transfer's top-down raster
// written with both headers (and a grey palette up to 8 bits per pixel).
// Both open the page through its UTF-16 path, set *error only on failure
// and never throw.

#include <cstddef>
#include <string>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {

// True when every byte of [address, address + count) lies in committed,
// readable memory; false for a null address, a count of 0 or a range that
// wraps around the address space.
bool IsMemoryReadable(const void* address, std::size_t count);

// Writes the locked native DIB (BITMAPINFOHEADER, masks, palette, pixels)
// unchanged behind a 14-byte file header. `block_size` is the size of the
// memory block that holds it (GlobalSize of its handle): a header that
// claims more is refused. Checks that the header and then the whole bitmap
// can be read before touching them.
bool WriteDibAsBmp(const void* dib, std::size_t block_size, const std::string& path,
                   std::string* error);

// True when the image that a memory transfer describes would, written as
// a BMP, fit the BMP's 32-bit file size (false for a width, length or depth
// that is not positive). Asked before the raster is allocated.
bool MemoryImageFitsBmp(const TW_IMAGEINFO& info);

// Writes the raster of a memory transfer (ImageLength rows of 4-byte
// aligned rows, top first) as a top-down BMP. Depths 1, 8, 24 and 32 only;
// RGB colour rows are stored in the BMP's blue, green, red order.
bool WriteMemoryRasterAsBmp(const TW_IMAGEINFO& info, const unsigned char* raster,
                            std::size_t raster_size, const std::string& path, std::string* error);

}  // namespace editor::module::twain
