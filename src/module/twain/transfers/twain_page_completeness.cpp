/*
 * Decides whether a page file on disk was written through to its end, without parsing the image. A
 * read-only PageFile takes the file's size once and reads byte ranges by offset, giving empty text
 * for any range it cannot read in full. IsPageFileWhole picks a check from the normalised
 * extension: the header's stated length for BMP, the first directory's extent for TIFF, or a fixed
 * ending for JPEG, PNG and PDF. A missing or empty file is never whole.
 */
#include "module/twain/transfers/twain_page_completeness.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "module/twain/transfers/twain_page_files.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// How far from the end a PDF's end-of-file marker may sit.
constexpr std::uint64_t kPdfTailBytes = 1024;

// An open file's bytes by position; every read fails past the end.
class PageFile {
 public:
  // All three sharing flags let the check open a page that another handle still holds open for
  // writing; when the open or GetFileSizeEx fails, size_ stays 0, which IsPageFileWhole treats as
  // not whole.
  explicit PageFile(const std::string& path)
      : handle_(CreateFileW(WidenUtf8(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    LARGE_INTEGER size{};
    if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size)) {
      size_ = static_cast<std::uint64_t>(size.QuadPart);
    }
  }
  ~PageFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  std::uint64_t size() const { return size_; }

  // `count` bytes from `offset`; empty when they are not all there.
  std::string Read(std::uint64_t offset, std::uint64_t count) const {
    // Written as count > size_ - offset so that offset + count cannot overflow: with size 100,
    // offset 98 and count 6, 6 > 2 gives empty text.
    if (handle_ == INVALID_HANDLE_VALUE || offset > size_ || count > size_ - offset) return {};
    std::string bytes(count, '\0');
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    // A short read, such as from a file cut between the size query and this read, also gives empty
    // text.
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) ||
        !ReadFile(handle_, bytes.data(), static_cast<DWORD>(count), &read, nullptr) ||
        read != count) {
      return {};
    }
    return bytes;
  }
  std::string Tail(std::uint64_t count) const {
    return count > size_ ? std::string() : Read(size_ - count, count);
  }

 private:
  HANDLE handle_;
  std::uint64_t size_ = 0;
};

// Adds the bytes into a 32-bit value, so at most four bytes are meaningful; little-endian takes
// the last byte first, so "\x36\0\0\0" gives 54.
std::uint32_t Number(std::string_view bytes, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[big_endian ? i : bytes.size() - 1 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

bool IsWholeBmp(const PageFile& file) {
  // Bytes 2 to 5 hold the file length the header claims; a file shorter or longer than that does
  // not count as whole.
  const std::string header = file.Read(0, 6);
  return header.size() == 6 && header.compare(0, 2, "BM") == 0 &&
         Number(std::string_view(header).substr(2), false) == file.size();
}

bool IsWholeTiff(const PageFile& file) {
  const std::string header = file.Read(0, 8);
  if (header.size() != 8) return false;
  // The first four bytes give the byte order and bytes 4 to 7 give the first directory's offset,
  // read in that order.
  const bool big_endian = header.compare(0, 4, std::string("MM\0*", 4)) == 0;
  if (!big_endian && header.compare(0, 4, std::string("II*\0", 4)) != 0) return false;
  const std::uint64_t directory = Number(std::string_view(header).substr(4), big_endian);
  const std::string count = file.Read(directory, 2);
  // An offset below 8 would overlap the header; an offset past the end leaves `count` empty.
  if (directory < 8 || count.size() != 2) return false;
  // The entries, 12 bytes each, and the next directory's offset.
  const std::uint64_t end = directory + 2 + 12 * std::uint64_t{Number(count, big_endian)} + 4;
  return end <= file.size();
}

}  // namespace

bool IsPageFileWhole(const std::string& path) {
  const PageFile file(path);
  // A file that is missing, unreadable or empty gives size 0.
  if (file.size() == 0) return false;
  const std::string format = LowerCaseExtension(path);
  if (format == "bmp") return IsWholeBmp(file);
  if (format == "jpg") return file.Tail(2) == "\xFF\xD9";
  // The last 12 bytes are the IEND chunk: its zero length, its type and its fixed CRC.
  if (format == "png") return file.Tail(12) == std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  if (format == "pdf") {
    // The min lets a PDF shorter than 1024 bytes be searched whole.
    return file.Tail(std::min(file.size(), kPdfTailBytes)).find("%%EOF") != std::string::npos;
  }
  if (format == "tiff") return IsWholeTiff(file);
  // Pages with any other extension, or with none, pass once they are not empty.
  return true;
}

}  // namespace editor::module::twain
