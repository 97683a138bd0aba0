/*
 * Checks how a TWAIN identity structure becomes a source record. Texts are read within their fixed
 * fields and decoded through a chosen code page into UTF-8, and ids and keys are slugged from the
 * names. A fingerprint covers every raw byte, and a stable id drops the manager's number so a
 * renumbered source can be found again. Quirk flags match devices by slugged names, and
 * MakeIdentity builds the structures the tests feed in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "module/twain/sources/twain_identity.h"
#include "module/twain/sources/twain_quirks.h"
#include "module/twain/twain_defs.h"

namespace editor::module::twain {
namespace {

// Zeroes the field, then copies at most its size. A string as long as the field leaves no NUL at
// all, which the field-overflow test relies on.
void SetField(TW_STR32& field, const std::string& bytes) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof(field)));
}

// Fills every numeric field with fixed values so that only the id and the three names vary between
// tests.
TW_IDENTITY MakeIdentity(std::uint32_t id, const std::string& manufacturer,
                         const std::string& family, const std::string& product) {
  TW_IDENTITY identity{};
  identity.Id = id;
  identity.Version.MajorNum = 1;
  identity.Version.Language = TWLG_USA;
  identity.Version.Country = TWCY_USA;
  identity.ProtocolMajor = 2;
  identity.ProtocolMinor = 4;
  identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
  SetField(identity.Manufacturer, manufacturer);
  SetField(identity.ProductFamily, family);
  SetField(identity.ProductName, product);
  return identity;
}

const std::string kGbkHello = "\xC4\xE3\xBA\xC3";     // "你好" in GBK
const std::string kBig5Chinese = "\xA4\xA4\xA4\xE5";  // "中文" in Big5

TEST(SourceIdentityTest, IdentityTextsAreDecodedThroughTheirCodePages) {
  struct Case {
    const char* what;
    std::string bytes;
    unsigned int identity_page;
    unsigned int system_page;
    unsigned int process_page;
    std::string expected;
  };
  // Each case gives the identity's page, the system page and the process page. Valid UTF-8 is kept
  // as it is; otherwise the first non-zero page that decodes is used, in that order, and a system
  // page of 65001 is passed over. When nothing decodes, each high byte is written as a literal
  // \xHH escape while ASCII stays.
  const std::vector<Case> cases = {
      {"ASCII", "Flatbed 5590", 936, 1252, 1252, "Flatbed 5590"},
      {"UTF-8 stays", "\xC3\x85sa", 936, 1252, 1252, "\xC3\x85sa"},
      {"GBK by language", kGbkHello, 936, 1252, 1252, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"Big5 by language", kBig5Chinese, 950, 1252, 1252, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"GBK by system page", kGbkHello, 0, 936, 1252, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"GBK by process page", kGbkHello, 0, 0, 936, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"system page UTF-8 skipped", kGbkHello, 0, 65001, 936, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"no page accepts", "\xFF\xFF\x80", 936, 936, 936, "\\xFF\\xFF\\x80"},
      {"no page at all", "A\xFF", 0, 0, 0, "A\\xFF"},
      {"empty", "", 936, 936, 936, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeTextWithCodePages(c.bytes, c.identity_page, c.system_page, c.process_page),
              c.expected);
  }
}

TEST(SourceIdentityTest, CodePageFollowsLanguageThenCountry) {
  struct Case {
    std::uint16_t language;
    std::uint16_t country;
    unsigned int page;
  };
  // The language is checked first: 38 gives 950 even with country 86. Language 2 maps to nothing,
  // so country 86 then gives 936. Languages without a page, here 36, 44 and 13, give 0.
  const std::vector<Case> cases = {
      {37, 1, 936}, {38, 86, 950}, {39, 1, 936}, {41, 1, 936}, {42, 1, 950},
      {43, 1, 950}, {36, 1, 0},    {44, 1, 0},   {2, 86, 936}, {13, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(IdentityCodePage(c.language, c.country), c.page);
  }
}

TEST(SourceIdentityTest, TextsAreReadWithinTheirFieldWhenNoNulEndsThem) {
  // The manufacturer fills its 34 bytes; the family follows it in memory.
  TW_IDENTITY identity = MakeIdentity(3, std::string(34, 'M'), "Family", std::string(34, 'P'));
  const TwainSourceInfo source = SourceInfoFromIdentity(identity);
  EXPECT_EQ(source.manufacturer, std::string(34, 'M'));
  EXPECT_EQ(source.product_family, "Family");
  // The product name also fills its field and is still read as exactly 34 bytes, so neither name
  // runs into the next field.
  EXPECT_EQ(source.source_name, std::string(34, 'P'));

  const char field[40] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // With a length of 34, the 36 readable characters are cut after 7, showing that the length, not
  // a NUL, bounds the read.
  EXPECT_EQ(DecodeIdentityText(field, 34, TWLG_USA, TWCY_USA),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567");
}

TEST(SourceIdentityTest, SourceRecordCarriesIdNamesAndProtocol) {
  const TwainSourceInfo source =
      SourceInfoFromIdentity(MakeIdentity(17, "ACME", "Flatbeds", "Flatbed Scanner 5590 TWAIN"));
  // The id is twain:, then the product name with spaces turned to hyphens, a colon, and the
  // identity's Id.
  EXPECT_EQ(source.source_id, "twain:Flatbed-Scanner-5590-TWAIN:17");
  EXPECT_EQ(source.source_name, "Flatbed Scanner 5590 TWAIN");
  EXPECT_EQ(source.product_name, "Flatbed Scanner 5590 TWAIN");
  EXPECT_EQ(source.manufacturer, "ACME");
  EXPECT_EQ(source.product_family, "Flatbeds");
  EXPECT_EQ(source.protocol_major, 2);
  EXPECT_EQ(source.protocol_minor, 4);
  EXPECT_EQ(source.status, "online");
  EXPECT_TRUE(source.openable);
}

TEST(SourceIdentityTest, GbkNameWithChineseLanguageIsListedInUtf8) {
  TW_IDENTITY identity = MakeIdentity(5, "Maker", "Family", kGbkHello + " 5");
  identity.Version.Language = TWLG_CHINESE;
  const TwainSourceInfo source = SourceInfoFromIdentity(identity);
  EXPECT_EQ(source.source_name, "\xE4\xBD\xA0\xE5\xA5\xBD 5");
  // The non-ASCII bytes drop out of the id slug, leaving only the 5 from the name before the Id.
  EXPECT_EQ(source.source_id, "twain:5:5");
}

TEST(SourceIdentityTest, FingerprintCoversEveryFieldAndAllTextBytes) {
  const TW_IDENTITY base = MakeIdentity(1, "ACME", "F", "Scanner");
  TW_IDENTITY same = base;
  EXPECT_EQ(IdentityFingerprint(base), IdentityFingerprint(same));

  TW_IDENTITY after_nul = base;
  after_nul.ProductName[20] = 'x';  // past the NUL: invisible in the name
  // Two identities listing the same names can therefore still have different fingerprints.
  EXPECT_NE(IdentityFingerprint(base), IdentityFingerprint(after_nul));

  TW_IDENTITY other_id = base;
  other_id.Id = 2;
  EXPECT_NE(IdentityFingerprint(base), IdentityFingerprint(other_id));

  TW_IDENTITY other_groups = base;
  other_groups.SupportedGroups |= DF_DS2;
  EXPECT_NE(IdentityFingerprint(base), IdentityFingerprint(other_groups));
  // The fingerprint opens with the numeric fields joined by bars, the protocol numbers 2 and 4
  // among them, before any text.
  EXPECT_EQ(IdentityFingerprint(base).rfind("1|1|0|13|1|2|4|3|", 0), 0u);
}

TEST(SourceIdentityTest, SourceKeyIsLowerCaseSlugsOfTheThreeNames) {
  TwainSourceInfo source;
  source.manufacturer = "ACME Corp.";
  source.product_family = "Fam X";
  source.product_name = "Scan 1 (USB)";
  // Each name is lower-cased, and runs of spaces and punctuation become one hyphen with none left
  // at either end. An empty name becomes source.
  EXPECT_EQ(MakeSourceKey(source), "acme-corp|fam-x|scan-1-usb");
  EXPECT_EQ(MakeSourceKey(TwainSourceInfo{}), "source|source|source");
}

TEST(SourceIdentityTest, StableIdDropsTheDsmNumber) {
  // Only ids with the lower-case twain: prefix and a non-empty name qualify, and the part after
  // the last colon is dropped. An empty name or empty last part gives an empty result, and ids of
  // other schemes such as twain-installed: or twain-bridge: give one too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"twain:Fast-Scanner:17", "twain:Fast-Scanner"},
      {"twain:a:b:3", "twain:a:b"},
      {"twain:a:1", "twain:a"},
      {"twain::17", ""},
      {"twain:a:", ""},
      {"twain:abc", ""},
      {"TWAIN:a:1", ""},
      {"twain-installed:C-windows-x-ds", ""},
      {"twain-bridge:x86:twain:a:1", ""},
      {"", ""},
  };
  for (const auto& [id, stable] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(StableSourceId(id), stable);
  }
}

TEST(SourceIdentityTest, StableIdFindsTheOneRenumberedSource) {
  const std::map<std::string, int> sources = {{"twain:A:1", 1}, {"twain:B:2", 2}};
  // twain:A:9 finds twain:A:1 because both reduce to twain:A.
  const auto* found = FindSourceByStableId(sources, "twain:A:9");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->first, "twain:A:1");
  EXPECT_EQ(FindSourceByStableId(sources, "twain:C:1"), nullptr);
  EXPECT_EQ(FindSourceByStableId(sources, "twain-installed:A"), nullptr);

  const std::map<std::string, int> twins = {{"twain:A:1", 1}, {"twain:A:2", 2}};
  // Two sources sharing the stable id make the match ambiguous, so neither is returned.
  EXPECT_EQ(FindSourceByStableId(twins, "twain:A:9"), nullptr);
}

TEST(SourceIdentityTest, QuirksMatchTheirDevicesBySlugs) {
  struct Case {
    const char* manufacturer;
    const char* product;
    bool vendor_ui_parent;
    bool long_watchdog;
    bool recycle;
  };
  // The maker is compared as a whole slug, so differences in case and punctuation pass but a
  // longer or shorter maker name misses. The rows with recycle false show that only listed models
  // match, and each of the other two flags belongs to a single model here.
  const std::vector<Case> cases = {
      {"RICOH", "MP 2014 Series USB", true, false, true},
      {"Ricoh", "SP 200 Series (USB)", false, false, true},
      {"Pantum Co., Ltd", "Pantum BM5150 Series TWAIN", false, true, true},
      {"AURORA Co., Ltd.", "Aurora AD220MC Series TWAIN", false, false, true},
      {"Aurora Co Ltd", "AURORA AD228MWC series twain", false, false, true},
      {"Aurora Co Ltd", "Aurora AD229MWC Series TWAIN", false, false, true},
      {"Aurora Co Ltd", "Aurora AD230MC Series TWAIN", false, false, false},
      {"Ricoh Imaging", "MP 2014 Series USB", false, false, false},
      {"Pantum", "Pantum BM5150 Series TWAIN", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manufacturer) + " / " + c.product);
    TwainSourceInfo source;
    source.manufacturer = c.manufacturer;
    source.product_name = c.product;
    EXPECT_EQ(PrefersAppVendorUiParent(source), c.vendor_ui_parent);
    EXPECT_EQ(NeedsLongTransferWatchdog(source), c.long_watchdog);
    EXPECT_EQ(NeedsSessionRecycleAfterTask(source), c.recycle);
  }
}

}  // namespace
}  // namespace editor::module::twain
