// The recovery file that records which DSM profile the 32-bit helper should
// use: {"dsm_profile": ...} in "x86-dsm-recovery.json" under the common
// application data folder. Reading it never fails: anything but the compat
// profile, including a missing or broken file, reads as the private profile.
#pragma once

#include <string>

namespace editor::module::twain {

// The common application data folder joined with "VEXO", "Lumetra" and
// "twain"; empty when that folder cannot be had.
std::string X86DsmRecoveryDirectory();

// Keeps the recovery file in `folder` instead (empty: the common folder
// again); returns the previous setting. The file is shared by every run on
// the machine, so tests that write it keep it in a folder of their own.
std::string SetX86DsmRecoveryDirectoryOverride(const std::string& folder);

// The folder joined with "x86-dsm-recovery.json"; empty when the folder is.
std::string X86DsmRecoveryFilePath();

// The profile the file's content names ("compat-2.3.0" only when its
// "dsm_profile" is exactly that string), else "private-2.5.1".
std::string X86DsmProfileFromRecoveryText(const std::string& text);

// The profile stored in the recovery file.
std::string ReadX86DsmRecoveryProfile();

// Stores {"dsm_profile": profile} (compact, no line end) in the recovery
// file, creating its folder. The file is replaced whole, so a crash never
// leaves a half-written one. True when it was written.
bool WriteX86DsmRecoveryFile(const std::string& profile);

}  // namespace editor::module::twain
