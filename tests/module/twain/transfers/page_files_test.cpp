// Page names, formats, content types and the recording of a finished page.
#include "module/twain/transfers/twain_page_files.h"

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_paths.h"
#include "scoped_test_env.h"

namespace editor::module::twain {
namespace {

using testing::ScopedTempFolder;

// Maps one input string to the string expected back, for the tests below that check one function
// each.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(PageFilesTest, NormalizeTransferMechanism) {
  // Case is folded and an empty name means native, but nothing is trimmed: the leading space makes
  // " native" unknown, and unknown names give an empty string.
  const TextCase cases[] = {
      {"", "native"},      {"native", "native"}, {"FILE", "file"},  {"Memory", "memory"},
      {"memfile", ""},     {"disk", ""},         {" native", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(NormalizeTransferMechanism(c.input), c.expected) << c.input;
  }
}

TEST(PageFilesTest, NormalizeImageFormatExtensionAndMimeType) {
  struct FormatCase {
    std::string format;
    std::string normal;
    std::string extension;
    std::string mime;
  };
  // Only the aliases jpeg, jfif and tif are renamed. Other names come back lowercased as given,
  // and the extension and type are derived from them. A format with no known mapping, or an empty
  // one, falls back to bmp.
  const FormatCase cases[] = {
      {"", "bmp", ".bmp", "image/bmp"},
      {"BMP", "bmp", ".bmp", "image/bmp"},
      {"JPEG", "jpg", ".jpg", "image/jpeg"},
      {"jfif", "jpg", ".jpg", "image/jpeg"},
      {"jpg", "jpg", ".jpg", "image/jpeg"},
      {"TIF", "tiff", ".tiff", "image/tiff"},
      {"tiff", "tiff", ".tiff", "image/tiff"},
      {"PNG", "png", ".png", "image/png"},
      // Every format a file transfer may ask the source for has its own
      // extension and type, aliases and TWAIN constant names included.
      {"pdf", "pdf", ".pdf", "application/pdf"},
      {"pdf_a", "pdf_a", ".pdf", "application/pdf"},
      {"pdf_raster", "pdf_raster", ".pdf", "application/pdf"},
      {"tiff_multi", "tiff_multi", ".tiff", "image/tiff"},
      {"TWFF_TIFFMULTI", "twff_tiffmulti", ".tiff", "image/tiff"},
      {"jp2", "jp2", ".jp2", "image/jp2"},
      {"jpeg2000", "jpeg2000", ".jp2", "image/jp2"},
      {"jpx", "jpx", ".jpx", "image/jpx"},
      {"djvu", "djvu", ".djvu", "image/vnd.djvu"},
      {"exif", "exif", ".jpg", "image/jpeg"},
      {"spf", "spf", ".spf", "image/jpeg"},  // by its extension
      {"pict", "pict", ".pict", "image/x-pict"},
      {"unknown", "unknown", ".bmp", "image/bmp"},
  };
  // All three functions take the raw format as the caller wrote it, not its normal form.
  for (const FormatCase& c : cases) {
    EXPECT_EQ(NormalizeImageFormat(c.format), c.normal) << c.format;
    EXPECT_EQ(ImageFileExtension(c.format), c.extension) << c.format;
    EXPECT_EQ(ImageMimeType(c.format), c.mime) << c.format;
  }
}

TEST(PageFilesTest, LowerCaseExtensionIgnoresDotsOfFolders) {
  // Only a dot in the last path component counts. The extension goes through the same
  // normalization as formats, so JPEG becomes jpg and TIF becomes tiff. A trailing dot yields an
  // empty format, which becomes bmp.
  const TextCase cases[] = {
      {"C:\\x\\Page.JPEG", "jpg"}, {"C:\\scan.d\\page", ""}, {"page.TIF", "tiff"},
      {"C:/a/b.png", "png"},       {"noext", ""},            {"C:\\a\\b.", "bmp"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(LowerCaseExtension(c.input), c.expected) << c.input;
  }
}

TEST(PageFilesTest, FormatPageNumberPadsToThreeDigits) {
  // Numbers below 100 are zero-padded to three digits, and longer numbers are kept whole rather
  // than cut.
  EXPECT_EQ(FormatPageNumber(1), "001");
  EXPECT_EQ(FormatPageNumber(42), "042");
  EXPECT_EQ(FormatPageNumber(999), "999");
  EXPECT_EQ(FormatPageNumber(1234), "1234");
}

TEST(PageFilesTest, PathNamesDirectory) {
  struct DirCase {
    std::string path;
    bool folder;
  };
  // An empty path names nothing. A trailing separator makes a folder, and so does a last component
  // without a dot, however odd, such as "D:", "1:" or "scan". The dot in "run.2" does not count,
  // because it is not in the last component.
  const DirCase cases[] = {
      {"", false},           {"D:\\scans\\", true},      {"D:/scans/", true},
      {"D:\\scans", true},   {"D:", true},               {"1:", true},  // no dot at all
      {"D:\\run.2\\scan", true}, {"D:\\run.2\\scan.tif", false}, {"scan.bmp", false},
      {"scan", true},
  };
  for (const DirCase& c : cases) {
    EXPECT_EQ(PathNamesDirectory(c.path), c.folder) << c.path;
  }
}

TEST(PageFilesTest, ResolveOutputImageFormat) {
  struct ResolveCase {
    std::string mechanism;
    std::string output_type;
    std::string format;
    std::string expected;
  };
  // Only the file mechanism, with an output type of images or none, keeps the requested format,
  // and only when the source's table knows it. Everything else falls back to bmp. The result is
  // lowercase.
  const ResolveCase cases[] = {
      {"native", "images", "png", "bmp"},     // only file transfers choose a format
      {"memory", "images", "jpg", "bmp"},
      {"file", "images", "JPEG", "jpg"},
      {"FILE", "", "TIF", "tiff"},
      {"file", "images", "pdf", "pdf"},       // known to the source's table
      {"file", "images", "gif", "bmp"},       // unknown to it
      {"file", "images", "TWFF-PNG", "twff-png"},  // matched in normal form, kept as given
      {"file", "documents", "png", "bmp"},
  };
  for (const ResolveCase& c : cases) {
    TwainScanRequest request;
    request.transfer_mechanism = c.mechanism;
    request.output_type = c.output_type;
    request.output_format = c.format;
    EXPECT_EQ(ResolveOutputImageFormat(request), c.expected) << c.mechanism << " " << c.format;
  }
}

TEST(PageFilesTest, PageOutputPath) {
  struct PageCase {
    std::string mechanism;
    std::string format;
    std::string output_path;
    std::int32_t page;
    std::string expected;
  };
  // With no output path, pages go to the task folder as twain-page-NNN. A file path gives page 1
  // that path with the format's extension, and later pages get a _page_NNN suffix. A folder path
  // receives twain-page names, and a bare drive is joined with "/". Native and memory transfers
  // always write bmp.
  const PageCase cases[] = {
      {"native", "png", "", 1, "D:\\task\\twain-page-001.bmp"},
      {"file", "JPEG", "", 2, "D:\\task\\twain-page-002.jpg"},
      {"file", "TIF", "", 1000, "D:\\task\\twain-page-1000.tiff"},
      {"memory", "", "D:\\scans\\batch.png", 1, "D:\\scans\\batch.bmp"},
      {"memory", "", "D:\\scans\\batch.png", 2, "D:\\scans\\batch_page_002.bmp"},
      {"file", "png", "D:\\scans\\batch", 3, "D:\\scans\\batch\\twain-page-003.png"},
      {"native", "", "D:\\scans\\", 1, "D:\\scans\\twain-page-001.bmp"},
      {"native", "", "D:", 1, "D:/twain-page-001.bmp"},
      {"native", "", "D:\\run.2\\scan", 1, "D:\\run.2\\scan\\twain-page-001.bmp"},
      {"file", "tiff", "D:\\run.2\\scan.tif", 12, "D:\\run.2\\scan_page_012.tiff"},
  };
  TwainScanTaskSnapshot snapshot;
  snapshot.task_id = "twain-scan-7";
  snapshot.output_dir = "D:\\task";
  for (const PageCase& c : cases) {
    TwainScanRequest request;
    request.transfer_mechanism = c.mechanism;
    request.output_format = c.format;
    request.output_path = c.output_path;
    EXPECT_EQ(PageOutputPath(snapshot, request, c.page), c.expected)
        << c.mechanism << " " << c.output_path << " page " << c.page;
  }
}

// An output type other than images ignores both the requested format and the path.
TEST(PageFilesTest, OtherOutputTypesGoToTheTaskFolderAsBmp) {
  TwainScanTaskSnapshot snapshot;
  snapshot.task_id = "twain-scan-3";
  snapshot.output_dir = "D:\\task";
  TwainScanRequest request;
  request.output_type = "pdf";
  request.transfer_mechanism = "file";
  request.output_format = "png";
  request.output_path = "D:\\scans\\out.png";
  EXPECT_EQ(PageOutputPath(snapshot, request, 4), "D:\\task\\twain-page-004.bmp");
}

TEST(PageFilesTest, DescribeFileErrorShowsBothPathsOnlyWhenTheyDiffer) {
  // The errno and Win32 error set just before the call must show up in the text, so the
  // description reads them at call time.
  errno = 13;
  SetLastError(5);
  EXPECT_EQ(DescribeFileError("create TWAIN output directory failed", "D:\\out", "D:\\out"),
            "create TWAIN output directory failed: path=D:\\out, errno=13, win32_error=5");
  errno = 2;
  SetLastError(3);
  // The I/O path is printed only because it differs from the given path.
  EXPECT_EQ(DescribeFileError("open failed", "D:\\a", "\\\\?\\D:\\a"),
            "open failed: path=D:\\a, io_path=\\\\?\\D:\\a, errno=2, win32_error=3");
}

TEST(PageFilesTest, AddPageAssetRecordsThePageAndItsSize) {
  ScopedTempFolder folder;
  // A non-ASCII folder: the size is read through the UTF-16 path.
  const std::filesystem::path page = folder.path() / L"\u00e9t\u00e9" / "twain-page-001.JPEG";
  std::filesystem::create_directories(page.parent_path());
  std::ofstream(page, std::ios::binary) << std::string(1234, 'x');
  const std::string page_path = page.u8string();

  TwainScanTaskSnapshot snapshot;
  snapshot.output_format = "png";
  // The content type and output format come from the page file's own extension, so the snapshot's
  // png becomes jpg here.
  TwainWorker::AddPageAsset(&snapshot, page_path, 1);
  ASSERT_EQ(snapshot.assets.size(), 1u);
  const TwainTaskAsset& asset = snapshot.assets[0];
  EXPECT_EQ(asset.asset_id, "asset-twain-page-001");
  EXPECT_EQ(asset.kind, "twain_scan_page");
  EXPECT_EQ(asset.path, page_path);
  EXPECT_EQ(asset.content_type, "image/jpeg");
  EXPECT_EQ(asset.size, 1234u);
  EXPECT_EQ(snapshot.output_paths, std::vector<std::string>{page_path});
  EXPECT_EQ(snapshot.last_page_path, page_path);
  EXPECT_EQ(snapshot.output_format, "jpg");
  EXPECT_EQ(snapshot.output_path, page_path);  // the first page names the output
  EXPECT_EQ(snapshot.page_count, 1);
  EXPECT_EQ(snapshot.current_page, 1);
  // Page 1 gives 60, and each later page adds 10 up to the cap of 95. Page 5 would give 100, so it
  // is held at 95.
  EXPECT_EQ(snapshot.progress, 60);
  EXPECT_EQ(snapshot.message, "TWAIN page transferred");
  EXPECT_FALSE(snapshot.updated_at.empty());

  // A missing file has size 0; later pages keep the first page's output
  // path; progress stops at 95.
  const std::int32_t expected_progress[] = {70, 80, 90, 95, 95};
  for (std::int32_t n = 2; n <= 6; ++n) {
    // The "00" prefix yields names twain-page-002 through twain-page-006 for n = 2..6.
    TwainWorker::AddPageAsset(&snapshot, "D:\\missing\\twain-page-00" + std::to_string(n) + ".bmp", n);
    EXPECT_EQ(snapshot.progress, expected_progress[n - 2]) << n;
  }
  EXPECT_EQ(snapshot.assets.back().size, 0u);
  // The asset id is "asset-" followed by the file name without its extension.
  EXPECT_EQ(snapshot.assets.back().asset_id, "asset-twain-page-006");
  EXPECT_EQ(snapshot.assets.back().content_type, "image/bmp");
  // The output format follows the most recent page's extension.
  EXPECT_EQ(snapshot.output_format, "bmp");
  EXPECT_EQ(snapshot.output_path, page_path);
  EXPECT_EQ(snapshot.page_count, 6);
}

TEST(PageFilesTest, AddPageAssetLeavesTheOutputPathOfOtherOutputTypes) {
  TwainScanTaskSnapshot snapshot;
  snapshot.output_type = "PDF";
  TwainWorker::AddPageAsset(&snapshot, "D:\\x\\twain-page-001.bmp", 1);
  // The output path is set only for the images output type, and the match ignores case, so "PDF"
  // leaves it empty while "Images" below sets it.
  EXPECT_TRUE(snapshot.output_path.empty());
  snapshot = TwainScanTaskSnapshot();
  snapshot.output_type = "Images";
  TwainWorker::AddPageAsset(&snapshot, "D:\\x\\twain-page-001.bmp", 1);
  EXPECT_EQ(snapshot.output_path, "D:\\x\\twain-page-001.bmp");
}

}  // namespace
}  // namespace editor::module::twain
