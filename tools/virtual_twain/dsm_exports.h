#pragma once

// What TWAINDSM.dll exports, and the memory callbacks that DAT_ENTRYPOINT
// hands out. DSM_Entry is undecorated __stdcall on x86 (linked with
// --kill-at), as applications look it up by that name.

#include "module/twain/twain_defs.h"

extern "C" __declspec(dllexport) editor::module::twain::TW_UINT16 WINAPI
DSM_Entry(editor::module::twain::TW_IDENTITY* origin, editor::module::twain::TW_IDENTITY* dest,
          editor::module::twain::TW_UINT32 dg, editor::module::twain::TW_UINT16 dat,
          editor::module::twain::TW_UINT16 msg, editor::module::twain::TW_MEMREF data);

namespace virtual_twain {

namespace tw = editor::module::twain;

tw::TW_HANDLE WINAPI CallbackMemAllocate(tw::TW_UINT32 size);
void WINAPI CallbackMemFree(tw::TW_HANDLE handle);
tw::TW_MEMREF WINAPI CallbackMemLock(tw::TW_HANDLE handle);
void WINAPI CallbackMemUnlock(tw::TW_HANDLE handle);

}  // namespace virtual_twain
