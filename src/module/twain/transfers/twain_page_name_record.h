#pragma once
// The record of a bridged scan's page file names. The helper that owns the
// task creates it in a task folder of its own and names it to the child
// that runs the scan; the child appends each page file's name, one line
// each, once it has created the file and before it writes the page. After
// the child is gone, the owner reads back which files its child made for
// this task, whatever other tasks, helpers or earlier scans put in the same
// folder. Usable from any thread.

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

// Appends the page file's name and a line feed in one write to the record,
// which must exist. On failure `error` says why.
bool AppendPageName(const std::string& record, const std::string& page_path,
                    std::string* error);

// The names in the record, in order. Only lines that end in a line feed
// count: the last line of a child that died while writing it is cut short
// and left out (its page file was not written yet). A record that cannot
// be read gives none.
std::vector<std::string> ReadPageNames(const std::string& record);

}  // namespace editor::module::twain
