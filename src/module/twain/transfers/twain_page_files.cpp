// Page file names, formats and content types, and file error texts.
#include "module/twain/transfers/twain_page_files.h"

#include <windows.h>

#include <cerrno>
#include <optional>

#include "module/twain/capabilities/twain_capability_catalog.h"
#include "module/twain/twain_defs.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr std::string_view kSeparators = "/\\";

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position of the last '.' when it belongs to the file name (after the last
// separator, or anywhere in a path without one); npos otherwise.
std::size_t FileNameDot(std::string_view path) {
  // A dot in a folder name does not count: for "C:\a.b\scan" the dot at 4 lies before the
  // separator at 6, giving npos.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const std::size_t separator = path.find_last_of(kSeparators);
  if (separator != std::string_view::npos && dot < separator) return std::string_view::npos;
  return dot;
}

// The file name extension and content type of each TWAIN file format that
// a source may write (TWFF values; BMP is also what native and memory
// transfers write).
struct PageFileType {
  std::uint16_t format;
  std::string_view extension;
  std::string_view content_type;
};

// The first matching row wins, so BMP must stay first because it doubles as the default; by
// extension, "tiff" finds TWFF_TIFF and "pdf" the first PDF row.
constexpr PageFileType kPageFileTypes[] = {
    {TWFF_BMP, ".bmp", "image/bmp"},
    {TWFF_TIFF, ".tiff", "image/tiff"},
    {TWFF_TIFFMULTI, ".tiff", "image/tiff"},
    {TWFF_JFIF, ".jpg", "image/jpeg"},
    {TWFF_EXIF, ".jpg", "image/jpeg"},
    {TWFF_SPIFF, ".spf", "image/jpeg"},
    {TWFF_PNG, ".png", "image/png"},
    {TWFF_PICT, ".pict", "image/x-pict"},
    {TWFF_XBM, ".xbm", "image/x-xbitmap"},
    {TWFF_FPX, ".fpx", "image/vnd.fpx"},
    {TWFF_PDF, ".pdf", "application/pdf"},
    {TWFF_PDFA, ".pdf", "application/pdf"},
    {TWFF_PDFA2, ".pdf", "application/pdf"},
    {TWFF_PDFRASTER, ".pdf", "application/pdf"},
    {TWFF_JP2, ".jp2", "image/jp2"},
    {TWFF_JPX, ".jpx", "image/jpx"},
    {TWFF_DEJAVU, ".djvu", "image/vnd.djvu"},
};

// The type of a format named as the file-format table names it (aliases
// included) or as its extension; BMP for any other name.
const PageFileType& PageFileTypeOf(std::string_view format) {
  // A name that the catalog's table knows is matched by its TWFF value; otherwise, or when the
  // catalog gives no table, it is matched by extension without the dot. A known value that has no
  // row here falls back to BMP.
  const std::string normal = NormalizeImageFormat(format);
  const std::optional<TwainNamedValueTable> formats = CapabilityValueNames(ICAP_IMAGEFILEFORMAT);
  std::uint16_t value = 0;
  const bool named = formats && FindNamedTwainValue(*formats, normal, &value);
  for (const PageFileType& type : kPageFileTypes) {
    if (named ? type.format == value : type.extension.substr(1) == normal) return type;
  }
  return kPageFileTypes[0];
}

std::string PageFileName(std::int32_t page_number, std::string_view extension) {
  // Page 7 with ".bmp" gives "twain-page-007.bmp".
  return "twain-page-" + FormatPageNumber(page_number) + std::string(extension);
}

}  // namespace

std::string NormalizeTransferMechanism(std::string_view mechanism) {
  if (mechanism.empty()) return "native";
  const std::string lower = ToLowerAscii(std::string(mechanism));
  // Any other text gives empty text, which no mechanism compares equal to.
  if (lower == "native" || lower == "file" || lower == "memory") return lower;
  return std::string();
}

std::string NormalizeImageFormat(std::string_view format) {
  if (format.empty()) return "bmp";
  const std::string lower = ToLowerAscii(std::string(format));
  // These aliases make the names match the extensions in kPageFileTypes, which LowerCaseExtension
  // and PageFileTypeOf rely on.
  if (lower == "jpeg" || lower == "jfif") return "jpg";
  if (lower == "tif") return "tiff";
  return lower;
}

std::string LowerCaseExtension(std::string_view path) {
  const std::size_t dot = FileNameDot(path);
  if (dot == std::string_view::npos) return std::string();
  return NormalizeImageFormat(path.substr(dot + 1));
}

bool IsImagesOutput(const TwainScanRequest& request) {
  const std::string type = request.output_type.empty() ? "images" : request.output_type;
  return ToLowerAscii(type) == "images";
}

std::string ResolveOutputImageFormat(const TwainScanRequest& request) {
  // Native and memory transfers always write BMP; only a file transfer of images can use another
  // format, and only one that the catalog's table knows.
  if (!IsImagesOutput(request) || NormalizeTransferMechanism(request.transfer_mechanism) != "file") {
    return "bmp";
  }
  const std::optional<TwainNamedValueTable> formats = CapabilityValueNames(ICAP_IMAGEFILEFORMAT);
  std::uint16_t value = 0;
  if (formats && FindNamedTwainValue(*formats, request.output_format, &value)) {
    // The name is returned in normal form so that the extension lookup matches it.
    return NormalizeImageFormat(request.output_format);
  }
  return "bmp";
}

std::string ImageFileExtension(std::string_view format) {
  return std::string(PageFileTypeOf(format).extension);
}

std::string ImageMimeType(std::string_view format) {
  return std::string(PageFileTypeOf(format).content_type);
}

std::string FormatPageNumber(std::int32_t page_number) {
  std::string text = std::to_string(page_number);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return text;
}

bool PathNamesDirectory(std::string_view path) {
  if (path.empty()) return false;
  if (kSeparators.find(path.back()) != std::string_view::npos) return true;
  // A bare drive has no separator and no dot, so it is checked before the dot test.
  if (path.size() == 2 && IsAsciiLetter(path[0]) && path[1] == ':') return true;
  // "D:\scans" names a folder; "D:\scans\page.png" does not.
  return FileNameDot(path) == std::string_view::npos;
}

std::string PageOutputPath(const TwainScanTaskSnapshot& snapshot,
                           const TwainScanRequest& request, std::int32_t page_number) {
  // Pages of other output types always go as BMP to the snapshot's folder, ignoring output_path.
  if (!IsImagesOutput(request)) return JoinPath(snapshot.output_dir, PageFileName(page_number, ".bmp"));
  const std::string extension = ImageFileExtension(ResolveOutputImageFormat(request));
  const std::string& requested = request.output_path;
  if (requested.empty()) return JoinPath(snapshot.output_dir, PageFileName(page_number, extension));
  if (PathNamesDirectory(requested)) return JoinPath(requested, PageFileName(page_number, extension));

  const std::string base = ReplaceExtension(requested, extension);
  // The first page uses the requested file path as it is; later pages get a numbered suffix before
  // the extension, so "D:\out\scan.png" on page 3 gives "D:\out\scan_page_003.png".
  if (page_number <= 1) return base;
  const std::string suffix = "_page_" + FormatPageNumber(page_number);
  const std::size_t dot = FileNameDot(base);
  // A base with no dot in its file name gets the suffix and then the extension appended.
  if (dot == std::string::npos) return base + suffix + extension;
  return base.substr(0, dot) + suffix + base.substr(dot);
}

std::string DescribeFileError(std::string_view message, std::string_view path,
                              std::string_view io_path) {
  // Read first: building the text may itself change both.
  const int error_number = errno;
  const DWORD win32_error = GetLastError();
  std::string text(message);
  text += ": path=";
  text += path;
  // io_path appears only when it differs, so most messages name the path once.
  if (io_path != path) {
    text += ", io_path=";
    text += io_path;
  }
  text += ", errno=" + std::to_string(error_number);
  text += ", win32_error=" + std::to_string(win32_error);
  return text;
}

}  // namespace editor::module::twain
