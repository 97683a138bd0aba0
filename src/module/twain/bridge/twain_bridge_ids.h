#pragma once
// Bridge ids ("twain-bridge:" + architecture + ":" + the helper's own
// source id) and the helper architectures a listing consults.

#include <string>
#include <string_view>
#include <vector>

namespace editor::module::twain {

// The architectures whose helpers a listing consults: none in helper mode;
// otherwise "x64" first when asked for, then "x86" unless this process is
// itself 32-bit (it reaches the 32-bit DSM and its sources directly).
std::vector<std::string> ListBridgeArchitectures(bool include_x64);

// True for a well-formed bridge id (non-empty architecture before the
// first ':' after the prefix, non-empty inner id after it); the parts are
// written to the outputs that are given. False leaves them untouched.
bool ParseBridgeId(std::string_view id, std::string* arch, std::string* inner_id);

// True for a bridge id whose inner id begins with "twain-bridge:": such an
// id is never opened (each child would start a child of its own for it).
bool IsNestedBridgeId(std::string_view id);

// "twain-bridge:" + architecture + ":" + inner id, unchecked.
std::string MakeBridgeId(const std::string& arch, const std::string& inner_id);

// The DSM id behind a source id: a bridge id's inner id, else the id itself,
// counted only when it begins with "twain:"; empty otherwise (installed
// data-source files and other forms have none).
std::string DsmSourceIdOf(const std::string& source_id);

}  // namespace editor::module::twain
