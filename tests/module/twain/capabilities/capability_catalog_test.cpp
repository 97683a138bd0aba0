/*
 * Checks the capability catalogue against a fixed table. Names and snake_case keys map to ids and
 * back, and ids outside the table get a decimal fallback name. Each catalogued capability must
 * have a set-as item type, and exactly eleven capabilities carry value-name tables. Those tables
 * are exercised two ways: FindNamedTwainValue matches requested text after NormalizeEnumName, and
 * CapabilityValueName reports a value by its first name. Item types are checked for their byte
 * size and kind name.
 */
#include "module/twain/capabilities/twain_capability_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {
namespace {

// Each row fixes name, key and id together, so every direction of lookup is checked from one
// source; an id here without a set-as type fails the last check.
TEST(CapabilityCatalogTest, NamesAndKeysOfEveryCatalogueEntryResolveToTheirId) {
  struct Entry {
    std::uint16_t id;
    const char* name;
    const char* key;
  };
  const std::vector<Entry> entries = {
      {0x0001, "CAP_XFERCOUNT", "xfer_count"},
      {0x0100, "ICAP_COMPRESSION", "compression"},
      {0x0101, "ICAP_PIXELTYPE", "pixel_type"},
      {0x0102, "ICAP_UNITS", "units"},
      {0x0103, "ICAP_XFERMECH", "xfer_mech"},
      {0x1002, "CAP_FEEDERENABLED", "feeder_enabled"},
      {0x1003, "CAP_FEEDERLOADED", "feeder_loaded"},
      {0x1005, "CAP_SUPPORTEDCAPS", "supported_caps"},
      {0x1007, "CAP_AUTOFEED", "auto_feed"},
      {0x100B, "CAP_INDICATORS", "indicators"},
      {0x100D, "CAP_PAPERDETECTABLE", "paper_detectable"},
      {0x100E, "CAP_UICONTROLLABLE", "ui_controllable"},
      {0x100F, "CAP_DEVICEONLINE", "device_online"},
      {0x1012, "CAP_DUPLEX", "duplex"},
      {0x1013, "CAP_DUPLEXENABLED", "duplex_enabled"},
      {0x1014, "CAP_ENABLEDSUIONLY", "enable_ds_ui_only"},
      {0x1101, "ICAP_BRIGHTNESS", "brightness"},
      {0x1103, "ICAP_CONTRAST", "contrast"},
      {0x110C, "ICAP_IMAGEFILEFORMAT", "image_file_format"},
      {0x1110, "ICAP_ORIENTATION", "orientation"},
      {0x1111, "ICAP_PHYSICALWIDTH", "physical_width"},
      {0x1112, "ICAP_PHYSICALHEIGHT", "physical_height"},
      {0x1116, "ICAP_XNATIVERESOLUTION", "native_resolution_x"},
      {0x1117, "ICAP_YNATIVERESOLUTION", "native_resolution_y"},
      {0x1118, "ICAP_XRESOLUTION", "resolution_x"},
      {0x1119, "ICAP_YRESOLUTION", "resolution_y"},
      {0x111A, "ICAP_MAXFRAMES", "max_frames"},
      {0x111C, "ICAP_BITORDER", "bit_order"},
      {0x111F, "ICAP_PIXELFLAVOR", "pixel_flavor"},
      {0x1120, "ICAP_PLANARCHUNKY", "planar_chunky"},
      {0x1122, "ICAP_SUPPORTEDSIZES", "supported_sizes"},
      {0x112B, "ICAP_BITDEPTH", "bit_depth"},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(CapabilityIdFromName(entry.name), entry.id);
    EXPECT_EQ(CapabilityIdFromName(entry.key), entry.id);
    EXPECT_EQ(CapabilityNameFromId(entry.id), entry.name);
    EXPECT_EQ(CapabilityKeyFromId(entry.id), entry.key);
    EXPECT_TRUE(CapabilitySetItemType(entry.id).has_value());
  }
}

// Matching is exact. All of these give 0: a different case, a stray blank, the key in capitals, a
// near-miss name and the empty string. So does the fallback text "CAP_4660" that
// CapabilityNameFromId itself produces, so that fallback name does not round-trip.
TEST(CapabilityCatalogTest, TextsOutsideTheCatalogueHaveNoId) {
  for (const char* text : {"Pixel_Type", "icap_xfermech", "XFER_MECH", "CAP_4660", "", " units",
                           "ICAP_FRAMES"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CapabilityIdFromName(text), 0);
  }
}

TEST(CapabilityCatalogTest, IdsOutsideTheCatalogueAreNamedByTheirDecimalNumber) {
  // 0x1234 is 4660 in decimal. The key falls back to the same CAP_ text rather than a snake_case
  // form, and no set-as type is known.
  EXPECT_EQ(CapabilityNameFromId(0x1234), "CAP_4660");
  EXPECT_EQ(CapabilityKeyFromId(0x1234), "CAP_4660");
  EXPECT_FALSE(CapabilitySetItemType(0x1234).has_value());
}

// Each of the pinned capabilities maps to its own TWTY_ type. The transfer count is signed 16-bit,
// the pixel type and bit depth are unsigned 16-bit, duplex is boolean and resolution is
// fixed-point.
TEST(CapabilityCatalogTest, SetAsTypesFollowTheCapabilityKind) {
  EXPECT_EQ(CapabilitySetItemType(CAP_XFERCOUNT), TWTY_INT16);
  EXPECT_EQ(CapabilitySetItemType(ICAP_PIXELTYPE), TWTY_UINT16);
  EXPECT_EQ(CapabilitySetItemType(CAP_DUPLEXENABLED), TWTY_BOOL);
  EXPECT_EQ(CapabilitySetItemType(ICAP_XRESOLUTION), TWTY_FIX32);
  EXPECT_EQ(CapabilitySetItemType(ICAP_BITDEPTH), TWTY_UINT16);
}

TEST(CapabilityCatalogTest, ElevenCapabilitiesHaveValueNames) {
  int named = 0;
  // The counter is 32 bits wide because a 16-bit one would wrap at 0xFFFF and never end; the cast
  // then visits each possible id once.
  for (std::uint32_t id = 0; id <= 0xFFFF; ++id) {
    if (HasNamedCapabilityValues(static_cast<std::uint16_t>(id))) ++named;
  }
  EXPECT_EQ(named, 11);
  // CAP_SUPPORTEDCAPS has no value table, although its values are still reported by name, as shown
  // further down.
  EXPECT_FALSE(HasNamedCapabilityValues(CAP_SUPPORTEDCAPS));
  EXPECT_TRUE(HasNamedCapabilityValues(ICAP_SUPPORTEDSIZES));
}

// The rule shown is to lower-case, turn blanks and hyphens into underscores and drop one leading
// tw prefix. "twpt_twss_a4" keeps "twss_" because only one prefix goes. "twxx_rgb" stays whole, so
// not every tw-plus-two-letters prefix is dropped.
TEST(CapabilityCatalogTest, NormalFormLowersJoinsAndDropsOneTwainPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TWSS_USLETTER", "usletter"},   {"US Letter", "us_letter"},
      {"TWDX_1PASSDUPLEX", "1passduplex"}, {"us-letter", "us_letter"},
      {"twpt_twss_a4", "twss_a4"},     {"TWFF_TIFFMULTI", "tiffmulti"},
      {"twxx_rgb", "twxx_rgb"},        {"", ""},
  };
  for (const auto& [text, normal] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NormalizeEnumName(text), normal);
  }
}

// Lookups accept spelling variants and prefix forms. "letter", "1pass" and "MaxSize" show that
// aliases sit in the tables beside the first names. "twpt_a4" shows that a prefix other than the
// capability's own is still dropped.
TEST(CapabilityCatalogTest, RequestedNamesFindTheirValue) {
  struct Case {
    std::uint16_t id;
    const char* text;
    std::uint16_t value;
  };
  const std::vector<Case> cases = {
      {ICAP_SUPPORTEDSIZES, "US-Letter", 3},  {ICAP_SUPPORTEDSIZES, "us letter", 3},
      {ICAP_SUPPORTEDSIZES, "TWSS_USLETTER", 3}, {ICAP_SUPPORTEDSIZES, "letter", 3},
      {ICAP_SUPPORTEDSIZES, "twpt_a4", 1},    {ICAP_SUPPORTEDSIZES, "MaxSize", 54},
      {CAP_DUPLEX, "TWDX_1PASSDUPLEX", 1},    {CAP_DUPLEX, "1pass", 1},
      {ICAP_PIXELTYPE, "Color", 2},           {ICAP_PIXELTYPE, "black_white", 0},
      {ICAP_XFERMECH, "memory_file", 4},      {ICAP_IMAGEFILEFORMAT, "jfif", 4},
      {ICAP_IMAGEFILEFORMAT, "pdf_raster", 17}, {ICAP_UNITS, "mm", 6},
      {ICAP_COMPRESSION, "deflate", 13},      {ICAP_BITORDER, "MSBFIRST", 1},
      {ICAP_PLANARCHUNKY, "planar", 1},       {ICAP_PIXELFLAVOR, "zero_white", 1},
      {ICAP_ORIENTATION, "landscape", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 0xFFFF seed differs from every expected value, so a match that left the output unwritten
    // would fail the comparison.
    std::uint16_t value = 0xFFFF;
    ASSERT_TRUE(FindNamedTwainValue(*CapabilityValueNames(c.id), c.text, &value));
    EXPECT_EQ(value, c.value);
  }
}

TEST(CapabilityCatalogTest, UnknownNamesAndMissingOutputFindNothing) {
  // The table is copied out of the optional so the calls below work on a plain table.
  const TwainNamedValueTable pixel_types = *CapabilityValueNames(ICAP_PIXELTYPE);
  std::uint16_t value = 77;
  EXPECT_FALSE(FindNamedTwainValue(pixel_types, "purple", &value));
  EXPECT_FALSE(FindNamedTwainValue(pixel_types, "", &value));
  // Failed lookups leave the output untouched, so a caller's default survives a miss.
  EXPECT_EQ(value, 77);
  // A null output pointer makes even a known name such as "rgb" report failure rather than just
  // skip the write.
  EXPECT_FALSE(FindNamedTwainValue(pixel_types, "rgb", nullptr));
  EXPECT_FALSE(CapabilityValueNames(CAP_SUPPORTEDCAPS).has_value());
}

// A value with several names is reported by the first. 2 reads as "rgb" though "Color" also finds
// it, and 4 reads as "memfile" though "memory_file" finds it. Unnamed values, negatives and
// capabilities with no table give the empty string. CAP_SUPPORTEDCAPS values are named as
// capabilities, with the decimal fallback for unknown ids (0x8001 is 32769).
TEST(CapabilityCatalogTest, ValuesAreReportedByTheirFirstName) {
  EXPECT_EQ(CapabilityValueName(ICAP_PIXELTYPE, 2), "rgb");
  EXPECT_EQ(CapabilityValueName(ICAP_XFERMECH, 4), "memfile");
  EXPECT_EQ(CapabilityValueName(ICAP_SUPPORTEDSIZES, 3), "us_letter");
  EXPECT_EQ(CapabilityValueName(ICAP_SUPPORTEDSIZES, 8), "");
  EXPECT_EQ(CapabilityValueName(ICAP_IMAGEFILEFORMAT, 12), "");
  EXPECT_EQ(CapabilityValueName(ICAP_PIXELTYPE, -1), "");
  EXPECT_EQ(CapabilityValueName(CAP_SUPPORTEDCAPS, 0x1005), "CAP_SUPPORTEDCAPS");
  EXPECT_EQ(CapabilityValueName(CAP_SUPPORTEDCAPS, 0x8001), "CAP_32769");
  EXPECT_EQ(CapabilityValueName(ICAP_XRESOLUTION, 0), "");
}

// Text types have the byte sizes listed, not their nominal length. An unknown type such as 0x0077
// is sized and named like a 32-bit integer.
TEST(CapabilityCatalogTest, ItemTypesHaveTheirSizeAndName) {
  struct Case {
    std::uint16_t type;
    std::size_t size;
    const char* name;
  };
  const std::vector<Case> cases = {
      {TWTY_INT8, 1, "int"},     {TWTY_INT16, 2, "int"},     {TWTY_INT32, 4, "int"},
      {TWTY_UINT8, 1, "int"},    {TWTY_UINT16, 2, "int"},    {TWTY_UINT32, 4, "int"},
      {TWTY_BOOL, 2, "bool"},    {TWTY_FIX32, 4, "fixed"},   {TWTY_FRAME, 4, "int"},
      {TWTY_STR32, 34, "string"}, {TWTY_STR64, 66, "string"}, {TWTY_STR128, 130, "string"},
      {TWTY_STR255, 256, "string"}, {0x0077, 4, "int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TwainItemSize(c.type), c.size);
    EXPECT_EQ(TwainItemTypeName(c.type), c.name);
  }
}

}  // namespace
}  // namespace editor::module::twain
