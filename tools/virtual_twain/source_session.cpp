/*
 * Runs one virtual data source's TWAIN state machine from state 4 to state 7. Handle sends each
 * DG_CONTROL or DG_IMAGE triplet, by its DAT, to a member handler, and answers every other pair
 * with TWCC_BADPROTOCOL. The session owns a CapabilityTable built from the shared script and a
 * SourceUi that opens windows and posts events. Enabling resets the batch counters and schedules
 * the script's events. MSG_PROCESSEVENT turns a claimed MSG_XFERREADY into the move to state 6,
 * and MSG_ENDXFER steps through the pages until the announced count reaches zero. The transfer
 * handlers share CurrentPage, StartImage and the image_done_ flag with this file.
 */
#include "source_session.h"

#include <cstring>

#include "twain_names.h"

namespace virtual_twain {

using namespace editor::module::twain;

// capabilities_ is built from *script_, so script_ must already be initialised; the member order
// in the class makes that hold. The product name is cut at the first NUL or at the array size, so
// an unterminated ProductName never reads past its array.
SourceSession::SourceSession(std::shared_ptr<const SourceScript> script, const TW_IDENTITY& identity)
    : script_(std::move(script)),
      identity_(identity),
      capabilities_(*script_),
      ui_(identity.Id, std::string(identity.ProductName, strnlen(identity.ProductName, sizeof(identity.ProductName)))) {
  // With ready_on_post, a posted MSG_XFERREADY moves the source to state 6 at post time rather
  // than when the application processes it. ready_posted_ records this so that ProcessEvent still
  // passes that one message through in state 6.
  ui_.SetPostListener([this](TW_UINT16 message) {
    if (message == MSG_XFERREADY && script_->ready_on_post && state_ == 5) {
      state_ = 6;
      ready_posted_ = true;
    }
  });
}

std::string SourceSession::name() const {
  return std::string(identity_.ProductName, strnlen(identity_.ProductName, sizeof(identity_.ProductName)));
}

// DAT_CAPABILITY goes to the table with the current state, and with the call's condition code and
// detail for the table to fill.
TW_UINT16 SourceSession::Handle(Call& call) {
  if (call.dg == DG_CONTROL) {
    switch (call.dat) {
      case DAT_CAPABILITY:
        return capabilities_.Handle(call.msg, static_cast<TW_CAPABILITY*>(call.data), state_, &call.cc,
                                    &call.detail);
      case DAT_USERINTERFACE:
        return UserInterface(call);
      case DAT_EVENT:
        return ProcessEvent(call);
      case DAT_PENDINGXFERS:
        return PendingTransfers(call);
      case DAT_SETUPMEMXFER:
        return SetupMemoryTransfer(call);
      case DAT_SETUPFILEXFER:
        return SetupFileTransfer(call);
      default:
        break;
    }
  } else if (call.dg == DG_IMAGE) {
    switch (call.dat) {
      case DAT_IMAGEINFO:
        return ImageInfo(call);
      case DAT_PALETTE8:
        return Palette(call);
      case DAT_IMAGENATIVEXFER:
        return NativeTransfer(call);
      case DAT_IMAGEMEMXFER:
        return MemoryTransfer(call);
      case DAT_IMAGEFILEXFER:
        return FileTransfer(call);
      default:
        break;
    }
  }
  // Any DG/DAT pair not listed, DAT_STATUS included, ends here.
  return Failure(call, TWCC_BADPROTOCOL);
}

TW_UINT16 SourceSession::UserInterface(Call& call) {
  auto* ui = static_cast<TW_USERINTERFACE*>(call.data);
  if (call.msg != MSG_ENABLEDS && call.msg != MSG_DISABLEDS) return Failure(call, TWCC_BADPROTOCOL);
  if (ui == nullptr) return Failure(call, TWCC_BADVALUE);
  // The detail is recorded before any state check, so even a rejected call logs what the
  // application asked for.
  call.detail["show_ui"] = ui->ShowUI;
  call.detail["modal_ui"] = ui->ModalUI;
  call.detail["parent"] = reinterpret_cast<std::uintptr_t>(ui->hParent);
  if (call.msg == MSG_DISABLEDS) {
    // Disabling is accepted only in state 5; in state 6 or 7 the application must first end or
    // reset the pending transfers.
    if (state_ != 5) return Failure(call, TWCC_SEQERROR);
    ui_.Disable();
    state_ = 4;
    return TWRC_SUCCESS;
  }
  if (state_ != 4) return Failure(call, TWCC_SEQERROR);
  // Each enable starts a fresh batch: no pages ended, the announced count equal to the script's
  // page count, and no image in progress.
  pages_ended_ = 0;
  announced_count_ = static_cast<TW_UINT16>(script_->pages.size());
  image_done_ = false;
  // state_ and ready_posted_ must be set before Schedule below, because a zero-delay event is
  // posted at once and the post listener checks for state 5 and may move to state 6 immediately.
  state_ = 5;
  ready_posted_ = false;
  const bool show_ui = ui->ShowUI != 0;
  ui_.Enable(static_cast<HWND>(ui->hParent), show_ui, ui->ModalUI != 0, script_->ui);
  // With the UI shown the script's ui_events are scheduled; without it, its events.
  ui_.Schedule(show_ui ? script_->ui_events : script_->events);
  return TWRC_SUCCESS;
}

TW_UINT16 SourceSession::ProcessEvent(Call& call) {
  auto* event = static_cast<TW_EVENT*>(call.data);
  if (call.msg != MSG_PROCESSEVENT) return Failure(call, TWCC_BADPROTOCOL);
  if (event == nullptr) return Failure(call, TWCC_BADVALUE);
  if (state_ < 5) return Failure(call, TWCC_SEQERROR);
  // TWMessage is cleared first, so a window message that is not this source's returns
  // TWRC_NOTDSEVENT with MSG_NULL.
  event->TWMessage = MSG_NULL;
  const auto* msg = static_cast<const MSG*>(event->pEvent);
  TW_UINT16 message = MSG_NULL;
  if (msg == nullptr || !ui_.Claim(*msg, &message)) return TWRC_NOTDSEVENT;
  // A MSG_XFERREADY claimed in state 5 moves to state 6. In state 6 it passes only if the listener
  // already moved the state at post time; in every other case it becomes MSG_NULL. Clearing
  // ready_posted_ makes a second such post in state 6 report MSG_NULL.
  if (message == MSG_XFERREADY) {
    if (state_ == 5) {
      state_ = 6;
    } else if (!(state_ == 6 && ready_posted_)) {
      message = MSG_NULL;  // already transferring: nothing new to announce
    }
    ready_posted_ = false;
  }
  event->TWMessage = message;
  call.detail["event"] = NameOf(NameKind::kMessage, message);
  return TWRC_DSEVENT;
}

TW_UINT16 SourceSession::PendingTransfers(Call& call) {
  auto* pending = static_cast<TW_PENDINGXFERS*>(call.data);
  if (pending == nullptr) return Failure(call, TWCC_BADVALUE);
  switch (call.msg) {
    case MSG_GET:
      // PendingCount reports 0 below state 6.
      pending->Count = PendingCount();
      break;
    case MSG_ENDXFER:
      // State 7 ends the image just transferred; state 6 discards the next.
      if (state_ != 6 && state_ != 7) return Failure(call, TWCC_SEQERROR);
      // Example: with end_counts {3, 0}, the first end announces 3 and the second 0. Past
      // end_counts the count is the pages left: with three pages and no end_counts, the ends
      // announce 2, 1 and then 0.
      ++pages_ended_;
      if (pages_ended_ <= script_->end_counts.size()) {
        announced_count_ = script_->end_counts[pages_ended_ - 1];
      } else {
        const std::size_t total = script_->pages.size();
        announced_count_ = static_cast<TW_UINT16>(pages_ended_ < total ? total - pages_ended_ : 0);
      }
      pending->Count = announced_count_;
      // A zero count returns to state 5 and any other to state 6. Clearing image_done_ lets the
      // next memory transfer start from state 6.
      state_ = announced_count_ == 0 ? 5 : 6;
      image_done_ = false;
      break;
    case MSG_RESET:
      // A reset discards every pending transfer, but only from state 6, never in the middle of an
      // image in state 7; pages_ended_ is left as it is.
      if (state_ != 6) return Failure(call, TWCC_SEQERROR);
      announced_count_ = 0;
      pending->Count = 0;
      state_ = 5;
      break;
    default:
      return Failure(call, TWCC_BADPROTOCOL);
  }
  call.detail["count"] = pending->Count;
  return TWRC_SUCCESS;
}

// In state 5 or below MSG_GET answers 0, even though announced_count_ may still hold the page
// count set on enable.
TW_UINT16 SourceSession::PendingCount() const { return state_ >= 6 ? announced_count_ : 0; }

// A missing current ICAP_XFERMECH value allows every mechanism. Otherwise the current number,
// narrowed to TW_UINT16, must equal the requested mechanism.
bool SourceSession::MechanismAllows(TW_UINT16 mechanism) const {
  const auto current = capabilities_.CurrentNumber(ICAP_XFERMECH);
  return !current || static_cast<TW_UINT16>(*current) == mechanism;
}

// pages_ended_ is clamped to the last index. With two pages, the third and later transfers deliver
// index 1 again. An empty page list gives null, which the transfer triplets report as
// TWCC_NOMEDIA.
const PageScript* SourceSession::CurrentPage() const {
  if (script_->pages.empty()) return nullptr;
  return &script_->pages[std::min(pages_ended_, script_->pages.size() - 1)];
}

// Memory strips restart at row 0 and the count of empty strips resets for the new image.
void SourceSession::StartImage() {
  strip_row_ = 0;
  empty_strips_sent_ = 0;
  image_done_ = false;
  state_ = 7;
}

// Only from state 6 or 7. The image then counts as complete, so a further memory transfer is
// refused until MSG_ENDXFER.
void SourceSession::NoteInjectedTransferEnd() {
  if (state_ == 6 || state_ == 7) {
    state_ = 7;
    image_done_ = true;
  }
}

}  // namespace virtual_twain
