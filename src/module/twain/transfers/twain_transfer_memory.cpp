// Memory transfers: the source fills one application-owned buffer strip by
// strip; each strip is copied straight into the image's raster, which is
// written as a BMP page once the image is complete. One buffer and one
// raster serve the whole transfer. An image whose length the source does
// not know yet (ImageLength -1) gets the rows its strips bring.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_bmp_writers.h"
#include "module/twain/transfers/twain_memory_raster.h"
#include "module/twain/transfers/twain_reserved_page_file.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kTransferFailedCode = 1714;
constexpr std::int32_t kFileErrorCode = 1902;
// Strips in a row that may copy nothing before the transfer is given up.
constexpr int kMaxEmptyStrips = 3;
constexpr const char* kTooLargeForBmp = "TWAIN memory image is too large for a BMP file";

// Makes the raster of an image of unknown length hold the rows that the
// strip fills, the new rows zero-filled; "" or why it cannot.
std::string MakeRoomForStrip(const TW_IMAGEINFO& info, const TW_IMAGEMEMXFER& strip,
                             const std::vector<unsigned char>& buffer, std::size_t stride,
                             std::vector<unsigned char>* raster, std::size_t* rows) {
  const std::uint64_t end_row = MemoryStripEndRow(strip, buffer, stride, info.BitsPerPixel);
  if (end_row <= *rows) return std::string();
  TW_IMAGEINFO grown = info;
  grown.ImageLength = static_cast<TW_INT32>(
      std::min<std::uint64_t>(end_row, std::numeric_limits<TW_INT32>::max()));
  if (end_row > static_cast<std::uint64_t>(grown.ImageLength) || !MemoryImageFitsBmp(grown)) {
    return kTooLargeForBmp;
  }
  // Within a BMP's 32-bit size, so within this process's address space.
  if (!GrowZeroed(raster, static_cast<std::size_t>(end_row * stride))) {
    return "TWAIN memory raster allocation failed";
  }
  *rows = static_cast<std::size_t>(end_row);
  return std::string();
}

}  // namespace

bool TwainWorker::TransferReadyMemory(TwainSourceSession& session, const TwainScanRequest& request,
                                      const std::string& task_id) {
  if (!BeginTransferLoop(session, task_id, "transferring TWAIN memory image")) return true;
  const auto fail = [&](const std::string& text) {
    FailScanTask(task_id, kTransferFailedCode, text);
    return true;
  };

  TW_SETUPMEMXFER setup{};
  const bool setup_succeeded =
      DsmEntry(&session.identity, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) == TWRC_SUCCESS;
  const std::uint32_t buffer_size = MemoryStripBufferSize(setup_succeeded, setup.Preferred);
  // Both allocated for the first image and grown only for a larger one:
  // fresh memory costs far more to touch than memory already in use.
  std::vector<unsigned char> buffer;
  std::vector<unsigned char> raster;
  const std::string session_id = session.session_id;
  DrainHostTasks();
  if (!TransferStillCurrent(session_id, session, task_id)) return true;

  bool any_page = false;
  for (;;) {
    TW_IMAGEINFO info{};
    if (DsmEntry(&session.identity, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
      return fail("get TWAIN image info failed: " + DescribeTwainStatus(&session.identity));
    }
    if (info.Compression != TWCP_NONE) {
      return fail("TWAIN memory transfer returned compressed image data");
    }
    // Everything that would keep the image from its page file is refused
    // here, before its first strip. The BMP limit, checked in 64 bits, comes
    // before the raster's layout: a raster too large for a BMP need not be
    // addressable in a 32-bit process.
    const bool unknown_length = info.ImageLength == kUnknownImageLength;
    const bool described = info.ImageWidth > 0 && (info.ImageLength > 0 || unknown_length) &&
                           info.BitsPerPixel > 0;
    std::string error;
    if (described && !MemoryDepthWritable(info, &error)) return fail(error);
    if (described && !MemoryImageFitsBmp(info)) return fail(kTooLargeForBmp);
    std::size_t stride = 0;
    std::size_t raster_size = 0;
    if (!described || !MemoryRasterLayout(info, &stride, &raster_size)) {
      return fail("invalid TWAIN memory image info");
    }
    TW_PALETTE8 palette{};
    const bool has_palette = info.PixelType == TWPT_PALETTE && info.BitsPerPixel <= 8;
    if (has_palette &&
        DsmEntry(&session.identity, DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) != TWRC_SUCCESS) {
      return fail("get TWAIN palette failed: " + DescribeTwainStatus(&session.identity));
    }
    const std::size_t strip_buffer_size = MemoryStripBufferSizeFor(buffer_size, raster_size);
    if (buffer.size() < strip_buffer_size && !AllocateZeroed(&buffer, strip_buffer_size)) {
      return fail("TWAIN memory transfer buffer allocation failed");
    }
    if (!AllocateZeroed(&raster, raster_size)) {
      return fail("TWAIN memory raster allocation failed");
    }
    // An image of unknown length starts without rows and grows with its strips.
    std::size_t rows = raster_size / stride;
    std::size_t high_water = 0;
    std::uint64_t total_copied = 0;
    int empty_strips = 0;
    const auto start = std::chrono::steady_clock::now();

    TW_UINT16 rc = TWRC_SUCCESS;
    while (rc == TWRC_SUCCESS) {
      if (MemoryTransferTimedOut(std::chrono::steady_clock::now() - start)) {
        return fail("TWAIN memory transfer timed out");
      }
      TW_IMAGEMEMXFER strip{};
      strip.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      strip.Memory.Length = static_cast<TW_UINT32>(buffer.size());
      strip.Memory.TheMem = buffer.data();
      rc = DsmEntry(&session.identity, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) break;
      if (unknown_length) {
        error = MakeRoomForStrip(info, strip, buffer, stride, &raster, &rows);
        if (!error.empty()) return fail(error);
      }
      const std::size_t copied = CopyMemoryStrip(strip, buffer, stride, rows, info.BitsPerPixel,
                                                 &raster, &high_water);
      if (copied != 0) {
        empty_strips = 0;
      } else if (++empty_strips >= kMaxEmptyStrips) {
        return fail("TWAIN memory transfer made no progress");
      }
      total_copied += copied;
    }
    if (rc == TWRC_CANCEL) return FinishTransferTask(task_id, any_page);
    if (rc != TWRC_XFERDONE) {
      return fail("TWAIN memory transfer failed: " + DescribeTwainStatus(&session.identity));
    }

    any_page = true;
    std::string path;
    std::int32_t page_number = 0;
    if (!PrepareNextPage(request, task_id, &path, &page_number, &error)) {
      FailScanTask(task_id, kFileErrorCode, error);
      return true;
    }
    ReservedPageFile reserved(path);
    if (total_copied == 0) {
      reserved.Remove();
      return fail("TWAIN memory transfer returned empty image data");
    }
    // A page of unknown length has the rows received, up to the last one filled.
    TW_IMAGEINFO written = info;
    if (unknown_length) written.ImageLength = static_cast<TW_INT32>(high_water / stride);
    if (!WriteMemoryRasterAsBmp(written, has_palette ? &palette : nullptr, raster.data(),
                                raster.size(), path, &error)) {
      reserved.Remove();
      return fail(error);
    }
    reserved.Release();

    const TransferStep step = FinishPage(session, task_id, path, page_number);
    if (step != TransferStep::kNextImage) return EndTransferLoop(step, task_id, any_page);
  }
}

}  // namespace editor::module::twain
