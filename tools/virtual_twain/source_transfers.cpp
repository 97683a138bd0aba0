// The transfer triplets of a source: DAT_SETUPMEMXFER, DAT_SETUPFILEXFER,
// DAT_IMAGEINFO, DAT_PALETTE8 and the native, memory and file transfers.

#include <cstring>

#include "file_formats.h"
#include "memory_tracker.h"
#include "page_images.h"
#include "source_session.h"
#include "text_util.h"
#include "twain_names.h"

namespace virtual_twain {

using namespace editor::module::twain;

namespace {

// The caller's strip buffer, locked when it came as a handle.
class StripBuffer {
 public:
  // A buffer passed as a handle (TWMF_HANDLE) is locked for this object's lifetime; otherwise
  // TheMem is used directly as a pointer. A failed lock leaves data_ null, which MemoryTransfer
  // reports as TWCC_BADVALUE.
  explicit StripBuffer(const TW_MEMORY& memory) : memory_(memory) {
    if ((memory.Flags & TWMF_HANDLE) != 0) {
      data_ = static_cast<std::uint8_t*>(GlobalLock(static_cast<HGLOBAL>(memory.TheMem)));
    } else {
      data_ = static_cast<std::uint8_t*>(memory.TheMem);
    }
  }
  ~StripBuffer() {
    // Unlocks only what the constructor locked: a handle whose lock returned non-null.
    if ((memory_.Flags & TWMF_HANDLE) != 0 && data_ != nullptr) GlobalUnlock(static_cast<HGLOBAL>(memory_.TheMem));
  }
  // Copying is deleted so that one lock is never unlocked twice.
  StripBuffer(const StripBuffer&) = delete;
  StripBuffer& operator=(const StripBuffer&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  TW_MEMORY memory_;
  std::uint8_t* data_ = nullptr;
};

// The last-write time of the file at `path`; false when it cannot be read.
bool ReadWriteTime(const std::wstring& path, FILETIME* written) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *written = data.ftLastWriteTime;
  return true;
}

// Opens the existing file with only FILE_WRITE_ATTRIBUTES and sets just its last-write time; the
// null arguments leave the creation and access times unchanged. Returns false if the file cannot
// be opened or the time cannot be set.
bool SetWriteTime(const std::wstring& path, const FILETIME& written) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool set = SetFileTime(file, nullptr, nullptr, &written) != FALSE;
  CloseHandle(file);
  return set;
}

}  // namespace

// Answers MSG_GET in states 4 to 6 with the script's buffer sizes, which are copied through
// unchanged.
TW_UINT16 SourceSession::SetupMemoryTransfer(Call& call) {
  auto* setup = static_cast<TW_SETUPMEMXFER*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (setup == nullptr) return Failure(call, TWCC_BADVALUE);
  if (state_ < 4 || state_ > 6) return Failure(call, TWCC_SEQERROR);
  setup->MinBufSize = script_->memory.min_buffer;
  setup->MaxBufSize = script_->memory.max_buffer;
  setup->Preferred = script_->memory.preferred;
  call.detail["preferred"] = setup->Preferred;
  return TWRC_SUCCESS;
}

TW_UINT16 SourceSession::SetupFileTransfer(Call& call) {
  auto* setup = static_cast<TW_SETUPFILEXFER*>(call.data);
  if (setup == nullptr) return Failure(call, TWCC_BADVALUE);
  if (state_ < 4 || state_ > 6) return Failure(call, TWCC_SEQERROR);
  switch (call.msg) {
    case MSG_SET: {
      // The name is bounded by the array size, so an unterminated FileName is not read past its
      // end.
      const std::string name(setup->FileName, strnlen(setup->FileName, sizeof(setup->FileName)));
      call.detail["file"] = WideToUtf8(AnsiToWide(name));
      call.detail["format"] = NameOf(NameKind::kFileFormat, setup->Format);
      // Refuses an empty name, or a format that ICAP_IMAGEFILEFORMAT does not allow when the table
      // has that capability; the previously stored name and format then stay.
      if (name.empty() || !capabilities_.AllowsOrLacks(ICAP_IMAGEFILEFORMAT, setup->Format)) {
        return Failure(call, TWCC_BADVALUE);
      }
      file_name_ = name;
      file_format_ = setup->Format;
      return TWRC_SUCCESS;
    }
    // MSG_RESET restores the defaults and falls through to report them as MSG_GET does.
    case MSG_RESET:
      file_name_ = "TWAIN.TMP";
      file_format_ = TWFF_BMP;
      [[fallthrough]];
    case MSG_GET:
    case MSG_GETDEFAULT: {
      // MSG_GETDEFAULT reports the defaults without touching the stored settings.
      const bool fallback = call.msg == MSG_GETDEFAULT;
      const std::string name = fallback ? std::string("TWAIN.TMP") : file_name_;
      // The array is zeroed and at most its size minus one bytes are copied, so the name is always
      // NUL-terminated and a long name is truncated.
      std::memset(setup->FileName, 0, sizeof(setup->FileName));
      std::memcpy(setup->FileName, name.data(), std::min(name.size(), sizeof(setup->FileName) - 1));
      setup->Format = fallback ? TWFF_BMP : file_format_;
      setup->VRefNum = 0;
      return TWRC_SUCCESS;
    }
    default:
      return Failure(call, TWCC_BADPROTOCOL);
  }
}

TW_UINT16 SourceSession::ImageInfo(Call& call) {
  auto* info = static_cast<TW_IMAGEINFO*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (info == nullptr) return Failure(call, TWCC_BADVALUE);
  // Valid in state 6 or state 7, and describes the page that the current or next transfer
  // delivers.
  if (state_ != 6 && state_ != 7) return Failure(call, TWCC_SEQERROR);
  const PageScript* page = CurrentPage();
  if (page == nullptr) return Failure(call, TWCC_NOMEDIA);
  *info = PageImageInfo(*page);
  call.detail["width"] = info->ImageWidth;
  call.detail["height"] = info->ImageLength;
  call.detail["bit_depth"] = info->BitsPerPixel;
  return TWRC_SUCCESS;
}

TW_UINT16 SourceSession::Palette(Call& call) {
  auto* palette = static_cast<TW_PALETTE8*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (palette == nullptr) return Failure(call, TWCC_BADVALUE);
  if (state_ < 4 || state_ > 6) return Failure(call, TWCC_SEQERROR);
  // Before the transfer is ready, the palette of the batch's first page.
  const PageScript* page = CurrentPage();
  // In states 4 and 5 this is always the first page; in state 6 it is the page the next transfer
  // delivers.
  if (state_ < 6 && page != nullptr) page = &script_->pages.front();
  if (page == nullptr) return Failure(call, TWCC_NOMEDIA);
  if (page->bit_depth > 8) return Failure(call, TWCC_BADPROTOCOL);  // no palette
  *palette = PagePalette8(*page);
  call.detail["num_colors"] = palette->NumColors;
  call.detail["palette_type"] = palette->PaletteType;
  return TWRC_SUCCESS;
}

TW_UINT16 SourceSession::NativeTransfer(Call& call) {
  auto* handle = static_cast<TW_HANDLE*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (handle == nullptr) return Failure(call, TWCC_BADVALUE);
  // A mechanism other than the one selected is reported as a sequence error, just as a wrong state
  // is.
  if (state_ != 6 || !MechanismAllows(TWSX_NATIVE)) return Failure(call, TWCC_SEQERROR);
  const PageScript* page = CurrentPage();
  if (page == nullptr) return Failure(call, TWCC_NOMEDIA);
  if (!PageFitsDib(*page)) return Failure(call, TWCC_BADVALUE);
  call.detail["page"] = CurrentPageNumber();
  *handle = nullptr;
  // The fault script decides what the handle receives. unlockable_handle gives a tracked handle
  // that cannot be locked; null_handle skips allocation and leaves *handle null; otherwise the
  // page's DIB is copied into a tracked global block.
  if (call.fault != nullptr && call.fault->unlockable_handle) {
    *handle = MemoryTracker::Instance().AllocateUnlockable(MemoryKind::kImage);
  } else if (call.fault == nullptr || !call.fault->null_handle) {
    const auto dib = BuildPageDib(*page, CurrentPageNumber());
    // A short DIB: the header states the whole image, the block holds half.
    const std::size_t size =
        call.fault != nullptr && call.fault->short_dib ? dib.size() / 2 : dib.size();
    HGLOBAL memory = MemoryTracker::Instance().Allocate(size, MemoryKind::kImage);
    // On allocation failure the source stays in state 6 and reports TWCC_LOWMEMORY.
    if (memory == nullptr) return Failure(call, TWCC_LOWMEMORY);
    std::memcpy(GlobalLock(memory), dib.data(), size);
    GlobalUnlock(memory);
    *handle = memory;
    call.detail["bytes"] = size;
  }
  call.detail["handle"] = reinterpret_cast<std::uintptr_t>(*handle);
  // Native transfers deliver the whole image in one call, so the source enters state 7 with the
  // image already complete, and TWRC_XFERDONE is returned even when the handle is null.
  StartImage();
  image_done_ = true;
  return TWRC_XFERDONE;
}

TW_UINT16 SourceSession::MemoryTransfer(Call& call) {
  auto* transfer = static_cast<TW_IMAGEMEMXFER*>(call.data);
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (transfer == nullptr) return Failure(call, TWCC_BADVALUE);
  // Accepted in state 6 to begin an image, or in state 7 while the image is unfinished. Once the
  // last strip is sent, image_done_ blocks further calls until MSG_ENDXFER.
  if ((state_ != 6 && !(state_ == 7 && !image_done_)) || !MechanismAllows(TWSX_MEMORY)) {
    return Failure(call, TWCC_SEQERROR);
  }
  const PageScript* page = CurrentPage();
  if (page == nullptr) return Failure(call, TWCC_NOMEDIA);
  const TW_MEMORY memory = transfer->Memory;
  call.detail["buffer_length"] = memory.Length;
  call.detail["flags"] = memory.Flags;
  // The virtual source only fills buffers that the application owns.
  if ((memory.Flags & TWMF_APPOWNS) == 0 || memory.TheMem == nullptr || memory.Length == 0) {
    return Failure(call, TWCC_BADVALUE);
  }
  const std::uint32_t stride = RowStride(*page);
  const MemoryScript& script = script_->memory;
  // A strip is as many whole rows as the buffer holds, capped by rows_per_strip when that is
  // nonzero. With a stride of 3000, a 10000-byte buffer gives 3 rows, or 2 if rows_per_strip is 2;
  // a 2000-byte buffer gives 0 and the call fails.
  std::uint32_t rows = memory.Length / stride;
  if (script.rows_per_strip != 0) rows = std::min(rows, script.rows_per_strip);
  if (rows == 0) return Failure(call, TWCC_BADVALUE);  // not even one row fits
  StripBuffer buffer(memory);
  // These checks come before StartImage, so a rejected first call leaves the source in state 6.
  if (buffer.data() == nullptr) return Failure(call, TWCC_BADVALUE);
  if (state_ == 6) StartImage();

  // The reply is zeroed, but the caller's Memory descriptor is put back so the application sees
  // its own buffer in the result.
  const TW_MEMORY caller_memory = transfer->Memory;
  std::memset(transfer, 0, sizeof(*transfer));
  transfer->Memory = caller_memory;
  transfer->Compression = TWCP_NONE;
  transfer->BytesPerRow = stride;
  transfer->Columns = static_cast<TW_UINT32>(page->width);
  transfer->YOffset = static_cast<TW_UINT32>(strip_row_);
  // The script's empty strips are sent first. Each returns TWRC_SUCCESS with zero rows at the
  // current YOffset and does not advance strip_row_.
  if (empty_strips_sent_ < script.empty_strips) {
    ++empty_strips_sent_;
    call.detail["rows"] = 0;
    return TWRC_SUCCESS;
  }
  // The last strip is cut to the rows that remain: a height of 10 with 4-row strips gives 4, 4 and
  // then 2.
  rows = std::min<std::uint32_t>(rows, static_cast<std::uint32_t>(page->height - strip_row_));
  for (std::uint32_t i = 0; i < rows; ++i) {
    const auto row = BuildMemoryRow(*page, CurrentPageNumber(), strip_row_ + static_cast<std::int32_t>(i));
    std::memcpy(buffer.data() + static_cast<std::size_t>(i) * stride, row.data(), stride);
  }
  transfer->Rows = rows;
  transfer->BytesWritten = rows * stride;
  strip_row_ += static_cast<std::int32_t>(rows);
  call.detail["rows"] = rows;
  call.detail["y_offset"] = transfer->YOffset;
  call.detail["bytes_written"] = transfer->BytesWritten;
  // Returns TWRC_SUCCESS while rows remain; the strip that reaches the page height returns
  // TWRC_XFERDONE and marks the image complete.
  if (strip_row_ < page->height) return TWRC_SUCCESS;
  image_done_ = true;
  call.detail["page"] = CurrentPageNumber();
  return TWRC_XFERDONE;
}

TW_UINT16 SourceSession::FileTransfer(Call& call) {
  if (call.msg != MSG_GET) return Failure(call, TWCC_BADPROTOCOL);
  if (state_ != 6 || !MechanismAllows(TWSX_FILE)) return Failure(call, TWCC_SEQERROR);
  const PageScript* page = CurrentPage();
  if (page == nullptr) return Failure(call, TWCC_NOMEDIA);
  const std::wstring path = AnsiToWide(file_name_);
  call.detail["file"] = WideToUtf8(path);
  call.detail["format"] = NameOf(NameKind::kFileFormat, file_format_);
  call.detail["page"] = CurrentPageNumber();
  // Only BMP output needs the page to fit a DIB.
  if (file_format_ == TWFF_BMP && !PageFitsDib(*page)) return Failure(call, TWCC_BADVALUE);
  const FaultScript* fault = call.fault;
  // With skip_file_write the file is left untouched, yet the transfer still reports TWRC_XFERDONE.
  if (fault == nullptr || !fault->skip_file_write) {
    std::string content = PageFileContent(file_format_, *page, CurrentPageNumber());
    // cut_file_write writes only that many bytes and then reports TWCC_FILEWRITEERROR. A length at
    // or beyond the content size leaves the write whole and successful.
    const bool cut = fault != nullptr && fault->cut_file_write && *fault->cut_file_write < content.size();
    if (cut) content.resize(*fault->cut_file_write);
    FILETIME written_before{};
    // keep_file_time reads the old write time before writing and restores it afterwards; if the
    // file did not exist beforehand, no time is restored.
    const bool keep_time = fault != nullptr && fault->keep_file_time && ReadWriteTime(path, &written_before);
    if (!WriteWholeFile(path, content) || cut) return Failure(call, TWCC_FILEWRITEERROR);
    if (keep_time && !SetWriteTime(path, written_before)) return Failure(call, TWCC_FILEWRITEERROR);
  }
  // As with native transfers, one call delivers the whole image, and the source moves to state 7
  // with the image complete.
  StartImage();
  image_done_ = true;
  return TWRC_XFERDONE;
}

}  // namespace virtual_twain
