#pragma once
// Page files of a scan: the format, extension, content type and full path of
// each page, the normal forms of the request's transfer mechanism and image
// format, and the text of file-system errors. Pure functions of their input
// (DescribeFileError also reads errno and the thread's last error).
//
// Threads: these, the BMP writers and the memory raster may be used from any
// thread; the transfers themselves (twain_transfers.cpp and
// twain_transfer_*.cpp) run on the host thread; see host/twain_worker.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// "native", "file" or "memory" (ASCII case ignored; empty text is "native");
// empty text for any other mechanism.
std::string NormalizeTransferMechanism(std::string_view mechanism);

// Lower-cased format name with "jpeg"/"jfif" as "jpg" and "tif" as "tiff";
// empty text is "bmp". Other names come back lower-cased, untrimmed.
std::string NormalizeImageFormat(std::string_view format);

// The normalised format of the path's extension; empty when the file name
// has no '.' (a dot inside a folder name does not count).
std::string LowerCaseExtension(std::string_view path);

// True when the request's output type is "images" (ASCII case ignored;
// empty counts as "images").
bool IsImagesOutput(const TwainScanRequest& request);

// The format the pages of the request are written in: the requested format
// for a file transfer of images whose format the source's file-format table
// knows, "bmp" in every other case.
std::string ResolveOutputImageFormat(const TwainScanRequest& request);

// The page file extension of a format, named as the TWAIN file-format
// table names it (aliases included) or by its extension: ".tiff" for TIFF
// and multi-page TIFF, ".jpg", ".png", ".pdf" for the PDF kinds, ".jp2",
// and so on; ".bmp" for BMP and every unknown name.
std::string ImageFileExtension(std::string_view format);

// The content type of a format named as for ImageFileExtension ("image/tiff",
// "application/pdf", ...); "image/bmp" for BMP and every unknown name.
std::string ImageMimeType(std::string_view format);

// The page number zero-filled to at least three digits ("007", "1234").
std::string FormatPageNumber(std::int32_t page_number);

// True when the path names a folder: a trailing separator, a bare drive
// ("D:"), or a last component without a '.'.
bool PathNamesDirectory(std::string_view path);

// The full path of the task's page file number `page_number` (from 1).
// Pages of output types other than "images" go to the snapshot's folder.
std::string PageOutputPath(const TwainScanTaskSnapshot& snapshot,
                           const TwainScanRequest& request, std::int32_t page_number);

// "<message>: path=<path>[, io_path=<io_path>], errno=<n>, win32_error=<n>",
// with errno and the thread's last error as they are when it is called.
// io_path is the form of the path the failed call used; it is shown only
// when it differs from `path`.
std::string DescribeFileError(std::string_view message, std::string_view path,
                              std::string_view io_path);

}  // namespace editor::module::twain
