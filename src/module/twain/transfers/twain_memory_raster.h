#pragma once
// Assembling a memory transfer's image: the strip buffer's size, the layout
// of the raster (top-down rows padded to 4 bytes), its memory, and the copy
// of one strip into it. Nothing here reads or writes outside the buffers it
// is given.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {

// The strip buffer for all strips of a transfer: the source's preferred
// size, 1 MiB when DAT_SETUPMEMXFER failed or preferred 0, never below 64 KiB.
std::uint32_t MemoryStripBufferSize(bool setup_succeeded, std::uint32_t preferred);

// The strip buffer an image needs: the transfer's buffer size, but never
// more than the image's raster (a source may prefer gigabytes for a small
// image), nor less than the 64 KiB minimum. An image of unknown length
// (raster size 0) gets the transfer's buffer size.
std::size_t MemoryStripBufferSizeFor(std::uint32_t buffer_size, std::size_t raster_size);

// True once one image has taken more than 30000 whole milliseconds.
bool MemoryTransferTimedOut(std::chrono::nanoseconds elapsed);

// The ImageLength of a source that learns the page's length only as it
// scans it (memory transfers only): the raster grows as strips arrive.
constexpr TW_INT32 kUnknownImageLength = -1;

// The raster of an image: its row stride and total size (0 for an image of
// unknown length). False when the width or depth is not positive, the
// length neither positive nor unknown, or when the raster would not fit
// this process's address space.
bool MemoryRasterLayout(const TW_IMAGEINFO& info, std::size_t* stride, std::size_t* size);

// Gives `bytes` `size` zero bytes, in the memory it already has when that is
// large enough. A block that must grow is let go first: the old and the new
// one are never held at once. False when the memory cannot be had (a source
// may state a buffer or an image far beyond what this process can hold).
bool AllocateZeroed(std::vector<unsigned char>* bytes, std::size_t size);

// Lengthens `bytes` to `size`, keeping what it holds and zero-filling the
// rest; its memory grows geometrically, so growing strip by strip costs no
// more than a few copies. False when the memory cannot be had.
bool GrowZeroed(std::vector<unsigned char>* bytes, std::size_t size);

// The row after the last one that the strip in `buffer` fills, counted from
// the top of the image (YOffset plus the rows its bytes reach); 0 for a
// strip that cannot be placed. For an image of unknown length, whose raster
// must hold that many rows before the strip is copied.
std::uint64_t MemoryStripEndRow(const TW_IMAGEMEMXFER& strip, const std::vector<unsigned char>& buffer,
                                std::size_t stride, int bits_per_pixel);

// Copies the strip that the source wrote into `buffer` to its place in the
// raster (`rows` rows of `stride` bytes) and raises *high_water to the end
// of the last row written. Returns the number of bytes copied; 0 for a
// strip that cannot be placed (see the algorithm's steps in the source).
std::size_t CopyMemoryStrip(const TW_IMAGEMEMXFER& strip, const std::vector<unsigned char>& buffer,
                            std::size_t stride, std::size_t rows, int bits_per_pixel,
                            std::vector<unsigned char>* raster, std::size_t* high_water);

}  // namespace editor::module::twain
