/*
 * Exports the virtual DSM's entry point and memory callbacks. DSM_Entry forwards each call to the
 * VirtualDsm singleton and turns a std::exception into a journalled error and TWRC_FAILURE, so it
 * does not cross into the application. The memory callbacks journal each use and allocate and free
 * through MemoryTracker, so its totals count callback blocks. DllMain records the module instance
 * on load and shuts the DSM down on unload.
 */
#include "dsm_exports.h"

#include <windows.h>

#include <cstdint>
#include <exception>

#include "journal.h"
#include "memory_tracker.h"
#include "source_ui.h"
#include "virtual_dsm.h"

using namespace editor::module::twain;

extern "C" TW_UINT16 WINAPI DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                      TW_UINT16 msg, TW_MEMREF data) {
  try {
    return virtual_twain::VirtualDsm::Instance().Entry(origin, dest, dg, dat, msg, data);
  } catch (const std::exception& error) {
    virtual_twain::WriteJournal({{"kind", "error"}, {"error", error.what()}});
    return TWRC_FAILURE;
  }
}

namespace virtual_twain {
namespace {

void JournalCallback(const char* name, TW_HANDLE handle) {
  WriteJournal({{"kind", "callback"}, {"name", name}, {"handle", reinterpret_cast<std::uintptr_t>(handle)}});
}

}  // namespace

TW_HANDLE WINAPI CallbackMemAllocate(TW_UINT32 size) {
  TW_HANDLE handle = MemoryTracker::Instance().Allocate(size, MemoryKind::kCallback);
  JournalCallback("DSM_MemAllocate", handle);
  return handle;
}

void WINAPI CallbackMemFree(TW_HANDLE handle) {
  // Journalled before freeing so the line names the handle while it is still valid.
  JournalCallback("DSM_MemFree", handle);
  MemoryTracker::Instance().Free(handle);
}

TW_MEMREF WINAPI CallbackMemLock(TW_HANDLE handle) {
  JournalCallback("DSM_MemLock", handle);
  return GlobalLock(handle);
}

void WINAPI CallbackMemUnlock(TW_HANDLE handle) {
  JournalCallback("DSM_MemUnlock", handle);
  GlobalUnlock(handle);
}

}  // namespace virtual_twain

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    virtual_twain::SetModuleInstance(instance);
    // The DLL needs no thread attach or detach notifications.
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // FreeLibrary (not process exit): no window may outlive its procedure.
    virtual_twain::VirtualDsm::Instance().Shutdown();
  }
  return TRUE;
}
