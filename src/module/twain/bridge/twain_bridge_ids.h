#pragma once
// Bridge ids ("twain-bridge:" + architecture + ":" + the helper's own
// source id) as the bridge itself makes and checks them. Reading an id
// (ParseBridgeId) and the architectures (ListBridgeArchitectures) are
// declared in twain_bridge.h, which the rest of the TWAIN code uses.

#include <string>
#include <string_view>

#include "module/twain/bridge/twain_bridge.h"

namespace editor::module::twain {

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
