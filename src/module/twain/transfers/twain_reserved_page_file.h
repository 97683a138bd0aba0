#pragma once
// The empty file made to reserve a page's name before the page is
// transferred. A page that never reaches the task (the transfer failed, was
// cancelled or brought nothing) must not leave its empty file behind. The
// file is removed only while it is still empty, so whatever a source or a
// page writer put there is left alone: by Remove(), called before the task's
// end is reported so the host never sees the file, or at the latest when the
// reservation goes out of scope, unless Release() handed the page over.

#include <string>
#include <utility>

#include "module/twain/twain_paths.h"

namespace editor::module::twain {

class ReservedPageFile {
 public:
  explicit ReservedPageFile(std::string path) : path_(std::move(path)) {}
  ReservedPageFile(const ReservedPageFile&) = delete;
  ReservedPageFile& operator=(const ReservedPageFile&) = delete;
  ~ReservedPageFile() { Remove(); }

  // The page did not come: its file goes when still empty.
  void Remove() {
    if (!path_.empty()) RemoveEmptyFile(path_);
    path_.clear();
  }
  // The page now belongs to the task: its file stays.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace editor::module::twain
