#pragma once
// Device quirks: known devices whose drivers need the worker to behave
// differently. Each test compares the lower-case slugs of a source's
// manufacturer and product name with fixed texts.

#include "module/twain/twain_provider.h"

namespace editor::module::twain {

// The driver's own UI must be raised by this process (and, bridged, be
// parented to the application window).
bool PrefersAppVendorUiParent(const TwainSourceInfo& source);

// Bridged transfers of this driver may stall for long: the watchdog waits
// longer and gives up without a vendor-UI retry.
bool NeedsLongTransferWatchdog(const TwainSourceInfo& source);

// The helper session of this bridged driver is recycled after each task.
bool NeedsSessionRecycleAfterTask(const TwainSourceInfo& source);

}  // namespace editor::module::twain
