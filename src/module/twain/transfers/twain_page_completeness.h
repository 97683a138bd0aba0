#pragma once
// Whether a page file is whole: written to its end, not cut off by a
// writer that died mid-page. Usable from any thread.

#include <string>

namespace editor::module::twain {

// True when the file exists and is whole for the format its extension
// names: a BMP as long as its header's bfSize; a JPEG ending in its EOI
// marker; a PNG ending in its IEND chunk; a PDF with "%%EOF" in its last
// 1024 bytes; a TIFF whose first image directory lies within the file.
// Of any other format, a file that is not empty.
bool IsPageFileWhole(const std::string& path);

}  // namespace editor::module::twain
