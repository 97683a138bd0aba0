/*
 * Turns TWAIN identity records into readable source info and ids. Name fields may fill their whole
 * buffer without a NUL. They are decoded by trying UTF-8 first, then a code page chosen from the
 * identity's language and country, then the system default ANSI page, then the process ANSI page,
 * and finally by escaping the bytes. IdentityFingerprint keeps the raw identity, including every
 * byte of each name field, while MakeSourceKey builds a lowercase key from the slugged names.
 * StableSourceId strips the trailing DSM number from a source id, so a source can still be matched
 * after the DSM gives it a new Id.
 */
#include "module/twain/sources/twain_identity.h"

#include <windows.h>

#include <cstring>
#include <iterator>

#include "module/twain/twain_text.h"

namespace editor::module::twain {
namespace {

constexpr unsigned int kTraditionalChinesePage = 950;
constexpr unsigned int kSimplifiedChinesePage = 936;
constexpr std::uint16_t kCountryChina = 86;

// The system's default ANSI code page, 0 when it cannot be read.
unsigned int SystemDefaultAnsiCodePage() {
  wchar_t buffer[16] = {};
  const int length = GetLocaleInfoEx(L"!x-sys-default-locale", LOCALE_IDEFAULTANSICODEPAGE, buffer,
                                     static_cast<int>(std::size(buffer)));
  // An unreadable locale gives 0, which DecodeTextWithCodePages treats as no system page.
  if (length <= 0) return 0;
  unsigned int page = 0;
  // Digits are read up to the first non-digit; a value above 0xFFFF returns 0.
  for (const wchar_t* c = buffer; *c >= L'0' && *c <= L'9'; ++c) {
    page = page * 10 + static_cast<unsigned int>(*c - L'0');
    if (page > 0xFFFF) return 0;
  }
  return page;
}

std::string Decimal(std::uint32_t value) { return std::to_string(value); }

std::string FullField(const TW_STR32& field) { return std::string(field, sizeof(field)); }

std::string DecodeField(const TW_STR32& field, const TW_IDENTITY& identity) {
  return DecodeIdentityText(field, sizeof(field), identity.Version.Language,
                            identity.Version.Country);
}

}  // namespace

// Traced: language 42 gives 950, language 40 gives 936, language 0 with country 86 gives 936,
// anything else gives 0 (no identity page).
unsigned int IdentityCodePage(std::uint16_t language, std::uint16_t country) {
  if (language == 38 || language == 42 || language == 43) return kTraditionalChinesePage;
  if (language >= 37 && language <= 43) return kSimplifiedChinesePage;
  if (country == kCountryChina) return kSimplifiedChinesePage;
  return 0;
}

// Valid UTF-8 passes through unchanged. Each later page is tried only when it differs from those
// already tried, and the first non-empty conversion wins. For example, identity page 0 and system
// page 936 skip straight to 936. CP_UTF8 is skipped as a system page because UTF-8 has already
// failed.
std::string DecodeTextWithCodePages(std::string_view bytes, unsigned int identity_page,
                                    unsigned int system_page, unsigned int process_page) {
  if (bytes.empty()) return {};
  if (!Utf8ToWide(bytes).empty()) return std::string(bytes);
  if (identity_page != 0) {
    std::string text = CodePageToUtf8(bytes, identity_page);
    if (!text.empty()) return text;
  }
  if (system_page != identity_page && system_page != 0 && system_page != CP_UTF8) {
    std::string text = CodePageToUtf8(bytes, system_page);
    if (!text.empty()) return text;
  }
  if (process_page != identity_page && process_page != system_page) {
    std::string text = CodePageToUtf8(bytes, process_page);
    if (!text.empty()) return text;
  }
  // When no page converts, the bytes are escaped rather than dropped.
  return EscapeNonPrintable(bytes);
}

std::string DecodeIdentityText(const char* field, std::size_t limit, std::uint16_t language,
                               std::uint16_t country) {
  if (!field || limit == 0) return {};
  // A source may fill the whole field without a terminating NUL: look for
  // the NUL only within the field.
  const void* nul = std::memchr(field, 0, limit);
  // "ABC" followed by a NUL gives length 3; a field with no NUL uses the full limit.
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : limit;
  return DecodeTextWithCodePages(std::string_view(field, length),
                                 IdentityCodePage(language, country), SystemDefaultAnsiCodePage(),
                                 GetACP());
}

TwainSourceInfo SourceInfoFromIdentity(const TW_IDENTITY& identity) {
  TwainSourceInfo source;
  source.source_name = DecodeField(identity.ProductName, identity);
  // The trailing number is the DSM's Id, so the id changes when the DSM renumbers the source;
  // StableSourceId drops that part to match it again.
  source.source_id = "twain:" + Slugify(source.source_name) + ":" + Decimal(identity.Id);
  source.manufacturer = DecodeField(identity.Manufacturer, identity);
  source.product_family = DecodeField(identity.ProductFamily, identity);
  source.product_name = source.source_name;
  source.protocol_major = identity.ProtocolMajor;
  source.protocol_minor = identity.ProtocolMinor;
  return source;
}

// The raw fields are used in full, including bytes after the NUL, so identities that decode alike
// but differ in padding get different fingerprints.
std::string IdentityFingerprint(const TW_IDENTITY& identity) {
  std::string text;
  for (std::uint32_t number :
       {identity.Id, std::uint32_t{identity.Version.MajorNum},
        std::uint32_t{identity.Version.MinorNum}, std::uint32_t{identity.Version.Language},
        std::uint32_t{identity.Version.Country}, std::uint32_t{identity.ProtocolMajor},
        std::uint32_t{identity.ProtocolMinor}, identity.SupportedGroups}) {
    text += Decimal(number);
    text += '|';
  }
  text += FullField(identity.Version.Info) + '|' + FullField(identity.Manufacturer) + '|' +
          FullField(identity.ProductFamily) + '|' + FullField(identity.ProductName);
  return text;
}

std::string MakeSourceKey(const TwainSourceInfo& source) {
  return ToLowerAscii(Slugify(source.manufacturer)) + "|" +
         ToLowerAscii(Slugify(source.product_family)) + "|" +
         ToLowerAscii(Slugify(source.product_name));
}

// "twain:abc:5" gives "twain:abc". An empty result comes back for ids without the prefix, for an
// empty middle ("twain::5"), or for ids ending in a colon.
std::string StableSourceId(std::string_view source_id) {
  constexpr std::string_view kPrefix = "twain:";
  if (source_id.substr(0, kPrefix.size()) != kPrefix) return {};
  const std::size_t last_colon = source_id.rfind(':');
  if (last_colon < kPrefix.size() + 1 || last_colon + 1 >= source_id.size()) return {};
  return std::string(source_id.substr(0, last_colon));
}

}  // namespace editor::module::twain
