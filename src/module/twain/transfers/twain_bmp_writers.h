#pragma once
// The two BMP page writers: a native transfer's device-independent bitmap
// written behind a file header, and a memory transfer's top-down raster
// written with both headers (and, up to 8 bits per pixel, the source's
// palette or a grey one). Both open the page through its UTF-16 path, set
// *error only on failure and never throw; a page that cannot be written
// whole is removed, and the error names the failed call's Windows error.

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
// that is not positive; a length of -1, not yet known, counts as one row).
// Asked before the raster is allocated, and as a raster of unknown length
// grows.
bool MemoryImageFitsBmp(const TW_IMAGEINFO& info);

// True for the depths a memory raster is written at: 1, 4 and 8 bits per
// pixel with a palette, 24 and 32 without. Others (16-bit grey, 48-bit
// colour) fit no BMP, nor the DIB of a native transfer: *error becomes
// "unsupported TWAIN memory bit depth: " and the depth.
bool MemoryDepthWritable(const TW_IMAGEINFO& info, std::string* error);

// Writes the raster of a memory transfer (ImageLength rows of 4-byte
// aligned rows, top first) as a top-down BMP. RGB colour rows are stored in
// the BMP's blue, green, red order. A TWPT_PALETTE image gets the colours of
// `palette` (DAT_PALETTE8 of the image); other images of 8 bits or fewer a
// grey ramp from black to white.
bool WriteMemoryRasterAsBmp(const TW_IMAGEINFO& info, const TW_PALETTE8* palette,
                            const unsigned char* raster, std::size_t raster_size,
                            const std::string& path, std::string* error);

}  // namespace editor::module::twain
