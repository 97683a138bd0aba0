#pragma once

// One open data source: the TWAIN state machine of states 4 to 7 and the
// triplets an application sends to a source. Capabilities live in the
// CapabilityTable, windows and posted events in SourceUi; the transfer
// triplets are in source_transfers.cpp.

#include <memory>
#include <string>

#include "call.h"
#include "capability_table.h"
#include "source_ui.h"

namespace virtual_twain {

class SourceSession {
 public:
  SourceSession(std::shared_ptr<const SourceScript> script, const tw::TW_IDENTITY& identity);

  // A triplet addressed to this source (DAT_STATUS excepted: the DSM keeps
  // the conditions). Wrong state: TWRC_FAILURE with TWCC_SEQERROR.
  tw::TW_UINT16 Handle(Call& call);

  // A fault answered a transfer triplet with TWRC_CANCEL or TWRC_XFERDONE:
  // the source is then in state 7, as after a real transfer.
  void NoteInjectedTransferEnd();

  int state() const { return state_; }
  const tw::TW_IDENTITY& identity() const { return identity_; }
  std::string name() const;
  SourceUi& ui() { return ui_; }

 private:
  tw::TW_UINT16 UserInterface(Call& call);
  tw::TW_UINT16 ProcessEvent(Call& call);
  tw::TW_UINT16 PendingTransfers(Call& call);
  tw::TW_UINT16 SetupMemoryTransfer(Call& call);
  tw::TW_UINT16 SetupFileTransfer(Call& call);
  tw::TW_UINT16 ImageInfo(Call& call);
  tw::TW_UINT16 Palette(Call& call);
  tw::TW_UINT16 NativeTransfer(Call& call);
  tw::TW_UINT16 MemoryTransfer(Call& call);
  tw::TW_UINT16 FileTransfer(Call& call);

  // The transfer mechanism that ICAP_XFERMECH currently selects allows this
  // transfer (a source without ICAP_XFERMECH allows every one).
  bool MechanismAllows(tw::TW_UINT16 mechanism) const;
  // The page that the next transfer delivers: the batch's pages in order,
  // the last one repeated when MSG_ENDXFER announces more.
  const PageScript* CurrentPage() const;
  int CurrentPageNumber() const { return static_cast<int>(pages_ended_) + 1; }
  tw::TW_UINT16 PendingCount() const;
  void StartImage();

  std::shared_ptr<const SourceScript> script_;
  tw::TW_IDENTITY identity_;
  CapabilityTable capabilities_;
  SourceUi ui_;
  int state_ = 4;
  bool ready_posted_ = false;  // state 6 entered by posting MSG_XFERREADY

  // The batch of the current enable.
  std::size_t pages_ended_ = 0;
  tw::TW_UINT16 announced_count_ = 0;  // the last count MSG_ENDXFER gave
  bool image_done_ = false;            // state 7 after the image was complete
  std::int32_t strip_row_ = 0;
  tw::TW_UINT32 empty_strips_sent_ = 0;

  // DAT_SETUPFILEXFER: ANSI file name and TWFF_* format.
  std::string file_name_ = "TWAIN.TMP";
  tw::TW_UINT16 file_format_ = tw::TWFF_BMP;
};

}  // namespace virtual_twain
