// Loading, opening, closing and unloading the DSM, the application identity,
// the status text of TWAIN failures, transfer memory and "twain.status".
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/twain/dsm/twain_dsm_profiles.h"
#include "module/twain/dsm/twain_dsm_validation.h"
#include "module/twain/dsm/twain_file_checks.h"
#include "module/twain/host/twain_worker.h"
#include "module/twain/twain_codes.h"
#include "module/twain/twain_logging.h"
#include "module/twain/twain_paths.h"
#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Copies at most 33 bytes, so the 34-byte field always ends in a zero byte.
void CopyIdentityText(TW_STR32& field, const std::string& text) {
  // Zeroing the whole field first leaves every byte after the text zero: a 5-byte text fills 5
  // bytes and the other 29 stay zero.
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

std::string MachineHex(std::uint16_t machine) {
  // "0x", four hex digits and the terminator take 7 bytes. For example, machine 171 prints as
  // "0x00AB".
  char text[8];
  std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(machine));
  return text;
}

std::string CodeDescription(const TwainCodeText& code_text, std::uint16_t code) {
  // The result reads as name, then the code in parentheses, then a colon and the text.
  return code_text.name + "(" + std::to_string(code) + "): " + code_text.text;
}

}  // namespace

bool TwainWorker::EnsureDsmLoaded(std::string* error) {
  // The DSM is loaded once. Later calls succeed without validating again until UnloadDsm clears
  // dsm_entry.
  if (dsm_entry != nullptr) return true;

  const std::string profile = kPrivateDsmProfile;
  const std::wstring path = PrivateDsmPath();
  const std::string path_utf8 = WideToUtf8(path);
  std::string validation_reason;
  HMODULE module = nullptr;
  DSMENTRYPROC entry = nullptr;
  // An empty path skips loading and ends in the not-found error below.
  if (!path.empty()) {
    // Validation runs before LoadLibraryExW, so a file that fails it is never loaded. Its reason
    // is traced, logged and returned.
    if (!ValidateDsmFile(path, profile, &validation_reason)) {
      const std::string text = "twain.helper.dsm_validation_failed profile_id=" + profile +
                               " path=" + path_utf8 + " reason=" + validation_reason;
      WriteTwainTrace(text);
      TWAIN_LOG_ERROR("[twain] {}", text);
    } else {
      // With this flag, the DLL's dependencies are searched from its own folder.
      module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (module != nullptr) {
        entry = reinterpret_cast<DSMENTRYPROC>(
            reinterpret_cast<void*>(GetProcAddress(module, "DSM_Entry")));
        // A library that lacks DSM_Entry is freed at once, so it never stays loaded.
        if (entry == nullptr) {
          FreeLibrary(module);
          module = nullptr;
        }
      }
    }
  }

  if (entry == nullptr) {
    // A validation reason takes precedence. A file that passed validation but failed to load or
    // export its entry gets the generic not-found text.
    if (error != nullptr) {
      *error = !validation_reason.empty()
                   ? validation_reason
                   : "TWAIN DSM not found for private profile " + profile + ": " + path_utf8;
    }
    return false;
  }

  // Worker state is stored only on success. The metadata below is read from the file again for the
  // trace.
  dsm_module = module;
  dsm_entry = entry;
  dsm_path = path_utf8;
  const bool signature_valid = VerifyFileSignature(path);
  const std::string sha256 = ComputeFileSha256(path);
  const std::string product_version = ReadFileVersions(path, true);
  const std::string file_version = ReadFileVersions(path, false);
  const std::uint16_t machine = ReadPeMachine(path);
  const std::string text = "twain.helper.dsm_metadata profile_id=" + profile + " path=" + dsm_path +
                           " pe_machine=" + MachineHex(machine) + " file_version=" + file_version +
                           " product_version=" + product_version + " sha256=" + sha256 +
                           " signature_valid=" + (signature_valid ? "1" : "0");
  WriteTwainTrace(text);
  TWAIN_LOG_INFO("[twain] {}", text);
  // The identity is rebuilt before any DSM call, because DsmEntry passes app_identity with every
  // call.
  InitAppIdentity();
  return true;
}

bool TwainWorker::OpenDsm(std::string* error) {
  // Opening is idempotent and loads the DSM on demand.
  if (dsm_open) return true;
  if (!EnsureDsmLoaded(error)) return false;

  HWND window = hidden_window.load();
  // The hidden window is created once and reused. The same handle is the parent for MSG_OPENDSM
  // and, later, for MSG_CLOSEDSM.
  if (window == nullptr) {
    window = CreateHiddenWindow();
    hidden_window.store(window);
  }
  if (DsmEntry(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window) != TWRC_SUCCESS) {
    // A null source asks the DSM for its own status.
    if (error != nullptr) *error = "TWAIN open DSM failed: " + DescribeTwainStatus(nullptr);
    return false;
  }
  dsm_open = true;

  // InitAppIdentity never sets DF_DSM2, so this bit is present only when the DSM added it while
  // opening. Without it, memory_callbacks_ready stays false and transfer memory uses the Global*
  // functions.
  if ((app_identity.SupportedGroups & DF_DSM2) == 0) {
    WriteTwainTrace("twain.helper.dsm_entrypoint dsm2=0 mode=legacy");
    return true;
  }
  entry_point = TW_ENTRYPOINT{};
  entry_point.Size = sizeof(TW_ENTRYPOINT);
  const TW_UINT16 rc = DsmEntry(nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry_point);
  // All four callbacks must be present; a partial set counts as none.
  memory_callbacks_ready = rc == TWRC_SUCCESS && entry_point.DSM_MemAllocate != nullptr &&
                           entry_point.DSM_MemFree != nullptr &&
                           entry_point.DSM_MemLock != nullptr &&
                           entry_point.DSM_MemUnlock != nullptr;
  WriteTwainTrace("twain.helper.dsm_entrypoint dsm2=1 rc=" + std::to_string(rc) +
                  " mem_callbacks_ready=" + (memory_callbacks_ready ? "1" : "0"));
  if (memory_callbacks_ready) return true;

  if (error != nullptr) {
    *error = "TWAIN DSM DAT_ENTRYPOINT failed: " + DescribeTwainStatus(nullptr);
  }
  // A DSM2 DSM without callbacks is closed and unloaded whole, so the next OpenDsm starts from the
  // beginning.
  UnloadDsm();
  return false;
}

void TwainWorker::UnloadDsm() {
  // The DSM is closed only if it was opened, then the library is freed. The entry point is cleared
  // last, so the memory helpers fall back to the Global* functions.
  if (dsm_open && dsm_entry != nullptr) {
    HWND window = hidden_window.load();
    DsmEntry(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window);
    dsm_open = false;
  }
  if (dsm_module != nullptr) {
    FreeLibrary(dsm_module);
    dsm_module = nullptr;
    dsm_entry = nullptr;
  }
  entry_point = TW_ENTRYPOINT{};
  memory_callbacks_ready = false;
}

void TwainWorker::InitAppIdentity() {
  app_identity = TW_IDENTITY{};
  app_identity.Id = 0;
  app_identity.Version.MajorNum = 1;
  app_identity.Version.MinorNum = 0;
  app_identity.Version.Language = TWLG_CHINESE;
  app_identity.Version.Country = TWCY_CHINA;
  CopyIdentityText(app_identity.Version.Info, "Brisa TWAIN");
  app_identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
  app_identity.ProtocolMinor = TWON_PROTOCOLMINOR;
  app_identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  CopyIdentityText(app_identity.Manufacturer, "VEXO");
  CopyIdentityText(app_identity.ProductFamily, "Brisa");
  CopyIdentityText(app_identity.ProductName, Utf8ToAnsi("LumetraInternational"));
}

std::string TwainWorker::DescribeTwainStatus(TW_IDENTITY* source) {
  if (dsm_entry == nullptr) return "DSM not loaded";
  TW_STATUS status{};
  // With a source, the status of that source is asked for; with null, the DSM's own status.
  const TW_UINT16 rc = DsmEntry(source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  // A failed status request tells nothing about the condition.
  const TW_UINT16 condition = rc == TWRC_SUCCESS ? status.ConditionCode : TWCC_SUCCESS;
  return "status_rc=" + CodeDescription(TwainReturnCodeText(rc), rc) +
         ", condition=" + CodeDescription(TwainConditionText(condition), condition);
}

void* TwainWorker::LockTransferMemory(TW_HANDLE handle, std::string* error) {
  // Memory must be handled by the same family of functions that made the handle: the DSM2
  // callbacks when they are ready, else the Global* functions. Unlock and free pick the same
  // family, so memory_callbacks_ready must not change between lock and unlock.
  void* memory = memory_callbacks_ready ? entry_point.DSM_MemLock(handle) : GlobalLock(handle);
  if (memory == nullptr) {
    WriteTwainTrace("worker.native_transfer.mem_lock_failed handle=" +
                    std::to_string(reinterpret_cast<std::uintptr_t>(handle)) +
                    " dsm2=" + (memory_callbacks_ready ? "1" : "0"));
    // On failure the result is null, and the error names the call that failed.
    if (error != nullptr) *error = memory_callbacks_ready ? "DSM_MemLock failed" : "GlobalLock failed";
  }
  return memory;
}

void TwainWorker::UnlockTransferMemory(TW_HANDLE handle) {
  if (memory_callbacks_ready) {
    entry_point.DSM_MemUnlock(handle);
  } else {
    GlobalUnlock(handle);
  }
}

void TwainWorker::FreeTransferMemory(TW_HANDLE handle) {
  if (memory_callbacks_ready) {
    entry_point.DSM_MemFree(handle);
  } else {
    GlobalFree(handle);
  }
}

TwainStatusResult TwainWorker::GetStatus() {
  TwainStatusResult result;
  result.platform = "windows";
  result.supported_platforms = {"windows"};
  // A DSM that cannot be loaded yields code 1710, with the load error as both message and reason.
  if (!EnsureDsmLoaded(&result.message)) {
    result.code = 1710;
    result.available = false;
    result.dsm_loaded = false;
    result.reason = result.message;
    return result;
  }
  result.code = 0;
  result.message = "ok";
  result.available = true;
  result.dsm_loaded = true;
  result.dsm_path = dsm_path;
  // This version text is fixed and is not read from the loaded DSM.
  result.twain_version = "2.x/1.x DSM";
  return result;
}

}  // namespace editor::module::twain
