/*
 * Recognises a fixed set of devices by comparing the lower-cased slugs of a source's manufacturer
 * and product name with literal texts, both of which must match. Each public test is an OR over
 * such pairs, and one device may appear in several tests.
 */
#include "module/twain/sources/twain_quirks.h"

#include <string>

#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

// Lowering after slugging means the literal texts below must be lower-case to match at all.
std::string LowerSlug(const std::string& text) { return ToLowerAscii(Slugify(text)); }

bool IsDevice(const TwainSourceInfo& source, const char* manufacturer, const char* product) {
  return LowerSlug(source.manufacturer) == manufacturer &&
         LowerSlug(source.product_name) == product;
}

}  // namespace

bool PrefersAppVendorUiParent(const TwainSourceInfo& source) {
  return IsDevice(source, "ricoh", "mp-2014-series-usb");
}

bool NeedsLongTransferWatchdog(const TwainSourceInfo& source) {
  return IsDevice(source, "pantum-co-ltd", "pantum-bm5150-series-twain");
}

bool NeedsSessionRecycleAfterTask(const TwainSourceInfo& source) {
  return IsDevice(source, "aurora-co-ltd", "aurora-ad220mc-series-twain") ||
         IsDevice(source, "aurora-co-ltd", "aurora-ad228mwc-series-twain") ||
         IsDevice(source, "aurora-co-ltd", "aurora-ad229mwc-series-twain") ||
         IsDevice(source, "ricoh", "sp-200-series-usb") ||
         IsDevice(source, "ricoh", "mp-2014-series-usb") ||
         IsDevice(source, "pantum-co-ltd", "pantum-bm5150-series-twain");
}

}  // namespace editor::module::twain
