// Memory transfers: the source fills one application-owned buffer strip by
// strip; each strip is copied straight into the image's raster, which is
// written as a BMP page once the image is complete. One buffer and one
// raster serve the whole transfer.
#include <chrono>
#include <new>
#include <stdexcept>
#include <vector>

#include "module/twain/host/twain_worker.h"
#include "module/twain/transfers/twain_bmp_writers.h"
#include "module/twain/transfers/twain_memory_raster.h"

namespace editor::module::twain {
namespace {

constexpr std::int32_t kTransferFailedCode = 1714;
constexpr std::int32_t kFileErrorCode = 1902;
// Strips in a row that may copy nothing before the transfer is given up.
constexpr int kMaxEmptyStrips = 3;

// A zero-filled block of `size` bytes, in the memory the block already has
// when that is large enough; false when it cannot be allocated (a source
// may state a buffer or an image far beyond what this process can hold).
bool AllocateZeroed(std::vector<unsigned char>* bytes, std::size_t size) {
  // A block that must grow is let go first: the old and the new one are
  // never held at once.
  if (size > bytes->capacity()) std::vector<unsigned char>().swap(*bytes);
  try {
    bytes->assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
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
    // The BMP limit, checked in 64 bits, comes before the raster's layout: a
    // raster too large for a BMP need not be addressable in a 32-bit process.
    const bool described = info.ImageWidth > 0 && info.ImageLength > 0 && info.BitsPerPixel > 0;
    if (described && !MemoryImageFitsBmp(info)) {
      return fail("TWAIN memory image is too large for a BMP file");
    }
    std::size_t stride = 0;
    std::size_t raster_size = 0;
    if (!MemoryRasterLayout(info, &stride, &raster_size)) {
      return fail("invalid TWAIN memory image info");
    }
    const std::size_t strip_buffer_size = MemoryStripBufferSizeFor(buffer_size, raster_size);
    if (buffer.size() < strip_buffer_size && !AllocateZeroed(&buffer, strip_buffer_size)) {
      return fail("TWAIN memory transfer buffer allocation failed");
    }
    if (!AllocateZeroed(&raster, raster_size)) {
      return fail("TWAIN memory raster allocation failed");
    }
    const auto rows = static_cast<std::size_t>(info.ImageLength);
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
    std::string error;
    if (!PrepareNextPage(request, task_id, &path, &page_number, &error)) {
      FailScanTask(task_id, kFileErrorCode, error);
      return true;
    }
    if (total_copied == 0) return fail("TWAIN memory transfer returned empty image data");
    if (!WriteMemoryRasterAsBmp(info, raster.data(), raster.size(), path, &error)) {
      return fail(error);
    }

    const TransferStep step = FinishPage(session, task_id, path, page_number);
    if (step != TransferStep::kNextImage) return EndTransferLoop(step, task_id, any_page);
  }
}

}  // namespace editor::module::twain
