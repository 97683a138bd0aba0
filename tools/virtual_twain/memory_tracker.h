#pragma once

// Counts the global memory the virtual DSM hands out (transfer images and
// capability containers) and notices when the application has freed it, so
// tests can show that every handle came back. The application frees with
// GlobalFree or DSM_MemFree; either way the handle stops being valid, which
// a sweep at every call detects.

#include <windows.h>

#include <cstddef>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace virtual_twain {

enum class MemoryKind { kImage, kContainer, kCallback };

class MemoryTracker {
 public:
  static MemoryTracker& Instance();

  // GlobalAlloc(GHND) of the size, tracked; null when it fails.
  HGLOBAL Allocate(std::size_t size, MemoryKind kind);
  // A moveable handle without memory: GlobalLock refuses it.
  HGLOBAL AllocateUnlockable(MemoryKind kind);
  // DSM_MemFree: frees and counts at once.
  void Free(HGLOBAL handle);
  // Counts every tracked handle that is no longer valid as freed.
  void Sweep();

  std::size_t Outstanding();
  // {"image": {"allocated": n, "freed": n}, "container": ..., "callback": ...}
  nlohmann::ordered_json Totals();

 private:
  struct Counts {
    std::size_t allocated = 0;
    std::size_t freed = 0;
  };

  void TrackLocked(HGLOBAL handle, MemoryKind kind);
  void SweepLocked();

  std::mutex mutex_;
  std::map<HGLOBAL, MemoryKind> outstanding_;
  std::map<MemoryKind, Counts> counts_;
};

}  // namespace virtual_twain
