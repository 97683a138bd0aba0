/*
 * Counts the global-memory blocks the virtual DSM hands out, per kind, and keeps the handles still
 * live. Allocate and AllocateUnlockable register new handles; Free and the sweep retire them, the
 * sweep catching blocks the application freed itself by asking GlobalFlags whether each handle is
 * still valid. Every map and count change happens under one mutex, and Outstanding and Totals
 * sweep first so their answers include frees done outside the tracker.
 */
#include "memory_tracker.h"


namespace virtual_twain {
namespace {

const char* KindName(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::kImage:
      return "image";
    case MemoryKind::kContainer:
      return "container";
    case MemoryKind::kCallback:
      return "callback";
  }
  return "unknown";
}

}  // namespace

MemoryTracker& MemoryTracker::Instance() {
  static MemoryTracker tracker;
  return tracker;
}

HGLOBAL MemoryTracker::Allocate(std::size_t size, MemoryKind kind) {
  // GHND gives a moveable, zero-filled block.
  HGLOBAL handle = GlobalAlloc(GHND, size);
  if (handle != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    TrackLocked(handle, kind);
  }
  return handle;
}

HGLOBAL MemoryTracker::AllocateUnlockable(MemoryKind kind) {
  // A zero-sized moveable block is "discarded": it is a valid handle that
  // GlobalLock answers with null.
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, 0);
  if (handle != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    TrackLocked(handle, kind);
  }
  return handle;
}

void MemoryTracker::Free(HGLOBAL handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outstanding_.find(handle);
  if (it != outstanding_.end()) {
    ++counts_[it->second].freed;
    outstanding_.erase(it);
  }
  // The block is freed even when the tracker does not know the handle.
  GlobalFree(handle);
}

void MemoryTracker::Sweep() {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
}

std::size_t MemoryTracker::Outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
  return outstanding_.size();
}

nlohmann::ordered_json MemoryTracker::Totals() {
  std::lock_guard<std::mutex> lock(mutex_);
  SweepLocked();
  nlohmann::ordered_json totals = nlohmann::ordered_json::object();
  for (MemoryKind kind : {MemoryKind::kImage, MemoryKind::kContainer, MemoryKind::kCallback}) {
    const Counts& counts = counts_[kind];
    totals[KindName(kind)] = {{"allocated", counts.allocated}, {"freed", counts.freed}};
  }
  return totals;
}

void MemoryTracker::TrackLocked(HGLOBAL handle, MemoryKind kind) {
  // A handle value handed out again means its earlier block was freed.
  SweepLocked();
  // A handle still in the map after the sweep is a new block reusing a freed value, so the old one
  // is counted freed here, once.
  auto reused = outstanding_.find(handle);
  if (reused != outstanding_.end()) {
    ++counts_[reused->second].freed;
    outstanding_.erase(reused);
  }
  outstanding_[handle] = kind;
  ++counts_[kind].allocated;
}

void MemoryTracker::SweepLocked() {
  for (auto it = outstanding_.begin(); it != outstanding_.end();) {
    // Each handle found invalid is counted freed once and leaves the map.
    if (GlobalFlags(it->first) == GMEM_INVALID_HANDLE) {
      ++counts_[it->second].freed;
      it = outstanding_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace virtual_twain
