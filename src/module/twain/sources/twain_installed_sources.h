#pragma once
// The data source files installed under the Windows folder, listed when
// the DSM offers no usable source: they cannot be opened by this runtime,
// but they tell the user which drivers are installed and for which
// architecture.

#include <string>
#include <vector>

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// One record per ".ds" file under the Windows folder's "twain_32" and
// "TWAIN_64" (searched recursively), in that order, each path once.
std::vector<TwainSourceInfo> FindInstalledDataSources();

// The record of one installed file: its UTF-8 path and PE machine (0 when
// unreadable).
TwainSourceInfo InstalledSourceInfo(const std::string& path, std::uint16_t machine);

// Appends the full path of every ".ds" file under `folder` (any case),
// depth first. Folders that are reparse points (junctions, links) are not
// entered, so a link cycle cannot recurse without end.
void CollectDataSourceFiles(const std::wstring& folder, std::vector<std::wstring>* paths);

}  // namespace editor::module::twain
