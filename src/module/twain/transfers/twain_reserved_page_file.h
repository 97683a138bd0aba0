#pragma once
// The empty file made to reserve a page's name before the page is
// transferred. A page that never reaches the task (the transfer failed, was
// cancelled or brought nothing) must not leave its file behind: by Remove()
// or Discard(), called before the task's end is reported so the host never
// sees the file, or at the latest when the reservation goes out of scope,
// unless Release() handed the page over. A page whose name is in the
// task's page-name record has its line marked before its file goes (the
// name is free) or when it is handed over (the page is finished).

#include <string>
#include <utility>


namespace editor::module::twain {

class ReservedPageFile {
 public:
  explicit ReservedPageFile(std::string path) : path_(std::move(path)) {}
  ReservedPageFile(const ReservedPageFile&) = delete;
  ReservedPageFile& operator=(const ReservedPageFile&) = delete;
  ~ReservedPageFile() { Remove(); }

  // The page did not come: its file goes when still empty. A page writer
  // that gave up has removed the file itself, and a file under the name
  // now is another's.
  void Remove();
  // The page did not come, and the file is the task's own whatever a
  // source wrote into it (a file transfer cancelled, failed or cut short):
  // it goes, full or empty. Returns the text that tells the task why: empty
  // when the file held nothing (or was gone), else what was removed or why
  // it could not be.
  std::string Discard();
  // The page now belongs to the task: its file stays.
  void Release();

 private:
  std::string path_;
};

}  // namespace editor::module::twain
