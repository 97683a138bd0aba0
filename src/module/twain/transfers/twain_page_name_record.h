#pragma once
// The record of a bridged scan's page file names. The helper that owns the
// task creates it in a task folder of its own and names it to the child
// that runs the scan; the child appends a line for each page file once it
// has created the file and before it writes the page, and later marks that
// line in place: the page is finished (whole, and the task's), or its name
// is freed (the file is about to be removed, and another helper may claim
// the name next). After the child is gone, the owner reads back which files
// its child made for this task, whatever other tasks, helpers or earlier
// scans put in the same folder, and which of them it never finished.
//
// A line is one state character, the page file's path and a line feed:
// '+' claimed, '=' finished, '-' freed. A mark overwrites the state
// character alone, so it needs no room on a full disk. Usable from any
// thread.

#include <string>
#include <string_view>
#include <vector>

namespace editor::module::twain {

// Creates the empty record "page-names.txt" beside the folder `pages_dir`
// (in the task folder that ClaimTwainTaskPagesDirectory gave), only where
// nothing stands yet. Its path, or empty text when it cannot be made.
std::string CreatePageNameRecord(std::string_view pages_dir);

// Empties the record for a new child's pages; false when it cannot be.
bool ClearPageNameRecord(const std::string& record);

// Removes the record, then its task folder and the pages folder in it
// when they are empty. Nothing for empty text.
void ReleasePageNameRecord(const std::string& record);

// In the process that writes the page: appends the claimed page file's
// line in one write to the record, which must exist, and remembers where
// it stands for the marks below. On failure `error` says why.
bool AppendPageName(const std::string& record, const std::string& page_path,
                    std::string* error);

// In the process that wrote the page: the page file is whole and now the
// task's. Nothing for a path this process did not record.
void MarkPageNameFinished(const std::string& page_path);

// In the process that made the page file: it is about to remove the file,
// so its name is free again. Called before the removal; nothing for a path
// this process did not record. When the mark cannot be written (the record
// is gone or cannot be written), the file is removed all the same: a page
// that cannot be written whole is never left behind.
void MarkPageNameFreed(const std::string& page_path);

// A page file that the child made for the task and did not give up.
struct RecordedPage {
  std::string path;
  bool finished = false;  // the child wrote it whole
};

// The pages in the record, in the order the child made them; names the
// child freed again are left out. Only lines that end in a line feed count:
// the last line of a child that died while writing it is cut short and left
// out (its page file was not written yet). A record that cannot be read
// gives none.
std::vector<RecordedPage> ReadPageNames(const std::string& record);

}  // namespace editor::module::twain
