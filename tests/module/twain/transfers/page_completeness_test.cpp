// Whether a page file is whole, by the end its format gives it.
#include "module/twain/transfers/twain_page_completeness.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bmp_test_bytes.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::BmpBytes;
using testing::ScopedTempFolder;

// A little-endian TIFF whose first directory, of `entries` entries, starts
// at byte 8, cut to `total` bytes.
std::string Tiff(std::uint16_t entries, std::size_t total) {
  // The header is little-endian byte order, the TIFF magic number and a first-directory offset of
  // 8, so the entry count written next sits at bytes 8 and 9.
  std::string bytes("II*\0\x08\0\0\0", 8);
  // The count goes low byte first to match the little-endian header.
  bytes += static_cast<char>(entries & 0xff);
  bytes += static_cast<char>(entries >> 8);
  // Zero bytes pad the file out to `total`; a `total` below 10 would cut into the header or the
  // count.
  bytes.resize(total, '\0');
  return bytes;
}

TEST(PageCompletenessTest, AFileIsWholeWhenItReachesTheEndItsFormatGivesIt) {
  // The 12-byte closing chunk of a PNG; "cut.png" keeps only its first 8 bytes, so the file stops
  // short of that end.
  const std::string png_end("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;
  };
  // A whole TIFF reaches past its first directory: 8 header bytes, 2 for the count, 12 per entry
  // and 4 for the next-directory offset, so 2 entries need 38 bytes and 37 is short. The
  // big-endian case has 1 entry: 8 + 2 + 12 + 4 = 26 = 10 + 16. A PDF marker followed by 2000
  // spaces is not at the end. Any non-empty JP2 counts as whole.
  const Case cases[] = {
      {"page.bmp", BmpBytes(100, 100), true},
      {"cut.bmp", BmpBytes(100, 99), false},
      {"grown.bmp", BmpBytes(100, 101), false},
      {"not-a-bmp.bmp", std::string(100, 'x'), false},
      {"stub.bmp", "BM", false},
      {"empty.bmp", "", false},
      {"page.jpg", "\xFF\xD8 data \xFF\xD9", true},
      {"cut.jpeg", "\xFF\xD8 data", false},
      {"page.png", "\x89PNG data" + png_end, true},
      {"cut.png", "\x89PNG data" + png_end.substr(0, 8), false},
      {"page.pdf", "%PDF-1.4 body\n%%EOF\n", true},
      {"cut.pdf", "%PDF-1.4 body", false},
      {"far.pdf", "%PDF-1.4 %%EOF" + std::string(2000, ' '), false},
      {"page.tif", Tiff(2, 8 + 2 + 24 + 4), true},
      {"cut.tiff", Tiff(2, 8 + 2 + 24 + 3), false},
      {"big.tiff", std::string("MM\0*\0\0\0\x08\0\x01", 10) + std::string(16, '\0'), true},
      {"bad-order.tiff", std::string("XX*\0\x08\0\0\0", 8) + std::string(40, '\0'), false},
      {"page.jp2", "any bytes", true},
      {"empty.jp2", "", false},
  };
  ScopedTempFolder folder;
  for (const Case& c : cases) {
    const std::filesystem::path path = folder.path() / c.name;
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the check reads them.
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_EQ(IsPageFileWhole(path.u8string()), c.whole) << c.name;
  }
  // A file that does not exist is never whole.
  EXPECT_FALSE(IsPageFileWhole((folder.path() / "missing.bmp").u8string()));
}

}  // namespace
}  // namespace editor::module::twain
