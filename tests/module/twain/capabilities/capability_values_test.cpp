/*
 * Tests the conversion between TWAIN capability containers and JSON text. Single items go through
 * TwainItemToJson or TwainStringItemToJson, and requested JSON goes back through JsonToTwainItem.
 * ReadCapabilityContainer decodes one-value, range, enumeration and array containers into a
 * TwainCapabilityInfo with a type, a value and a constraint. Named values come out as their first
 * name, fixed-point numbers keep a decimal point, and text is bounded by both its width and the
 * block size. The Bytes builder lays containers out byte by byte, and Read takes an explicit block
 * size so that truncated blocks can be tested.
 */
#include "module/twain/capabilities/twain_capability_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/twain/twain_defs.h"

namespace editor::module::twain {
namespace {

using nlohmann::json;

// Builds container bytes in the TWAIN layout (little-endian, packed).
class Bytes {
 public:
  Bytes& U16(std::uint16_t value) { return Raw(&value, sizeof(value)); }
  Bytes& U32(std::uint32_t value) { return Raw(&value, sizeof(value)); }
  // Pads the text with zero bytes to the field width, or cuts it. Text("Scan", 66) adds four
  // letters and 62 zero bytes.
  Bytes& Text(const std::string& text, std::size_t width) {
    std::string field = text;
    field.resize(width, '\0');
    return Raw(field.data(), width);
  }
  Bytes& Raw(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    data_.insert(data_.end(), bytes, bytes + size);
    return *this;
  }
  const std::vector<unsigned char>& data() const { return data_; }

 private:
  std::vector<unsigned char> data_;
};

// Packs a TW_FIX32 into one 32-bit word, with the whole part in the low half and the fraction in
// 65536ths in the high half. Fix32(-2, 32768) is -2 + 0.5 = -1.5, which is how a negative number
// with a fraction is written.
std::uint32_t Fix32(std::int16_t whole, std::uint16_t frac) {
  return (std::uint32_t{frac} << 16) | static_cast<std::uint16_t>(whole);
}

// The block size may be smaller than the bytes built, which lets the tests check that the reader
// stays inside the block it is given.
TwainCapabilityInfo Read(std::uint16_t id, std::uint16_t container, const Bytes& bytes,
                         std::size_t block_size) {
  TwainCapabilityInfo info;
  ReadCapabilityContainer(id, container, bytes.data().data(), block_size, &info);
  return info;
}

TwainCapabilityInfo Read(std::uint16_t id, std::uint16_t container, const Bytes& bytes) {
  return Read(id, container, bytes, bytes.data().size());
}

// Integer items are cut to the width and sign of their type before output: 0xFF as INT8 is -1, and
// 0x18000 as INT16 keeps the low 16 bits 0x8000, which is -32768. UINT32 -1 and UINT16 0x10001
// come out as the signed 32-bit item unchanged. Any nonzero BOOL is true. Named capabilities give
// a name only for values in their table, so 99, 8 and 12 stay numbers. CAP_SUPPORTEDCAPS items
// read as capability names.
TEST(CapabilityValuesTest, ItemsBecomeJsonByTheirType) {
  struct Case {
    std::uint16_t id;
    std::uint16_t type;
    std::int32_t item;
    json expected;
  };
  const std::vector<Case> cases = {
      {ICAP_XRESOLUTION, TWTY_FIX32, static_cast<std::int32_t>(Fix32(300, 0)), 300.0},
      {ICAP_BRIGHTNESS, TWTY_FIX32, static_cast<std::int32_t>(Fix32(-2, 32768)), -1.5},
      {ICAP_BITDEPTH, TWTY_UINT32, -1, -1},
      {ICAP_BITDEPTH, TWTY_INT8, 0xFF, -1},
      {ICAP_BITDEPTH, TWTY_INT16, 0x18000, -32768},
      {ICAP_BITDEPTH, TWTY_UINT16, 0x10001, 0x10001},
      {CAP_DUPLEXENABLED, TWTY_BOOL, 7, true},
      {CAP_DUPLEXENABLED, TWTY_BOOL, 0, false},
      {ICAP_PIXELTYPE, TWTY_UINT16, 2, "rgb"},
      {ICAP_PIXELTYPE, TWTY_UINT16, 99, 99},
      {ICAP_SUPPORTEDSIZES, TWTY_UINT16, 8, 8},
      {ICAP_IMAGEFILEFORMAT, TWTY_UINT16, 12, 12},
      {CAP_SUPPORTEDCAPS, TWTY_UINT16, 0x0101, "ICAP_PIXELTYPE"},
      {ICAP_BITDEPTH, TWTY_FRAME, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    EXPECT_EQ(TwainItemToJson(c.id, c.type, c.item), c.expected);
  }
}

// The STR32 field is 34 bytes of 'A' with no zero byte, so the read stops at the width and never
// reaches "BEYOND". A 4-byte block cuts the same field to "AAAA".
TEST(CapabilityValuesTest, TextItemsAreReadWithinTheirWidthAndTheContainer) {
  Bytes full;
  full.Raw(std::string(34, 'A').data(), 34).Raw("BEYOND", 6);
  EXPECT_EQ(TwainStringItemToJson(0, TWTY_STR32, full.data().data(), full.data().size()),
            json(std::string(34, 'A')));
  EXPECT_EQ(TwainStringItemToJson(0, TWTY_STR32, full.data().data(), 4), json("AAAA"));

  Bytes short_text;
  short_text.Text("Scan", 66);
  // Within its width the text ends at the first zero byte.
  EXPECT_EQ(TwainStringItemToJson(0, TWTY_STR64, short_text.data().data(), 66), json("Scan"));
}

// Numeric items read from memory take only the type's size. The word 0xFFFF0002 lies low byte
// first, so UINT16 and UINT8 both see 2, while INT32 takes all four bytes as a negative number.
TEST(CapabilityValuesTest, NumericItemsInMemoryAreReadBySize) {
  Bytes bytes;
  bytes.U32(0xFFFF0002);
  const unsigned char* item = bytes.data().data();
  EXPECT_EQ(TwainStringItemToJson(ICAP_PIXELTYPE, TWTY_UINT16, item, 4), json("rgb"));
  EXPECT_EQ(TwainStringItemToJson(ICAP_BITDEPTH, TWTY_UINT8, item, 4), json(2));
  EXPECT_EQ(TwainStringItemToJson(ICAP_BITDEPTH, TWTY_INT32, item, 4),
            json(static_cast<std::int32_t>(0xFFFF0002)));
}

// The text must parse as JSON, and the value must then suit the type. Integer types take integer
// numbers or, for named capabilities, a value name matched after normalising, so "MM" gives 6.
// They refuse a quoted number, a decimal, a boolean, null or an array. The result is the full
// 32-bit item, not cut to the type: 70000 stays 70000 for UINT16, -1 becomes 0xFFFFFFFF, and
// 4294967297 wraps to 1.
TEST(CapabilityValuesTest, RequestedJsonBecomesTheItemOfItsType) {
  struct Case {
    std::uint16_t id;
    std::uint16_t type;
    const char* text;
    bool valid;
    std::uint32_t item;
  };
  // For fixed values the fraction is taken after rounding down, so -1.5 becomes whole -2 plus
  // 32768. 0.1 gives 6553 (0.1 × 65536 = 6553.6, cut down), and 70000 keeps only its low 16 bits,
  // 4464, as the whole part. Booleans take true, false or an integer that is 1 when its low 32
  // bits are nonzero; 4294967296 has zero low bits and so gives 0.
  const std::vector<Case> cases = {
      {ICAP_UNITS, TWTY_UINT16, "3", true, 3},
      {ICAP_UNITS, TWTY_UINT16, "3.0", false, 0},
      {ICAP_UNITS, TWTY_UINT16, "\"3\"", false, 0},
      {ICAP_UNITS, TWTY_UINT16, "\"MM\"", true, 6},
      {ICAP_PIXELTYPE, TWTY_UINT16, "\"rgb\"", true, 2},
      {ICAP_PIXELTYPE, TWTY_UINT16, "\"purple\"", false, 0},
      {ICAP_BITDEPTH, TWTY_UINT16, "70000", true, 70000},
      {ICAP_BITDEPTH, TWTY_UINT16, "\"8\"", false, 0},
      {ICAP_BITDEPTH, TWTY_UINT16, "-1", true, 0xFFFFFFFF},
      {ICAP_BITDEPTH, TWTY_UINT32, "4294967297", true, 1},
      {ICAP_BITDEPTH, TWTY_UINT16, "true", false, 0},
      {ICAP_BITDEPTH, TWTY_UINT16, "null", false, 0},
      {ICAP_BITDEPTH, TWTY_UINT16, "[1]", false, 0},
      {ICAP_XRESOLUTION, TWTY_FIX32, "299.5", true, Fix32(299, 32768)},
      {ICAP_XRESOLUTION, TWTY_FIX32, "-1.5", true, Fix32(-2, 32768)},
      {ICAP_XRESOLUTION, TWTY_FIX32, "0.1", true, Fix32(0, 6553)},
      {ICAP_XRESOLUTION, TWTY_FIX32, "300", true, Fix32(300, 0)},
      {ICAP_XRESOLUTION, TWTY_FIX32, "70000", true, Fix32(static_cast<std::int16_t>(4464), 0)},
      {ICAP_XRESOLUTION, TWTY_FIX32, "true", false, 0},
      {ICAP_XRESOLUTION, TWTY_FIX32, "\"300\"", false, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "true", true, 1},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "false", true, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "0", true, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "7", true, 1},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "4294967296", true, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "1.0", false, 0},
      {CAP_DUPLEXENABLED, TWTY_BOOL, "\"true\"", false, 0},
      {CAP_XFERCOUNT, TWTY_INT16, "-1", true, 0xFFFFFFFF},
      {CAP_XFERCOUNT, TWTY_INT16, "not json", false, 0},
      {CAP_XFERCOUNT, TWTY_INT16, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int32_t item = 0;
    ASSERT_EQ(JsonToTwainItem(c.id, c.type, c.text, &item), c.valid);
    if (c.valid) {
      EXPECT_EQ(static_cast<std::uint32_t>(item), c.item);
    }
  }
  // A null output makes the call fail even for valid text.
  EXPECT_FALSE(JsonToTwainItem(ICAP_UNITS, TWTY_UINT16, "3", nullptr));
}

// A one-value container is a 2-byte item type followed by a 4-byte item. For a capability with
// value names the type becomes "enum", the value is the quoted name as JSON text, and the
// constraint is "none".
TEST(CapabilityValuesTest, OneValueOfANamedCapabilityReadsAsEnum) {
  Bytes bytes;
  bytes.U16(TWTY_UINT16).U32(2);
  const TwainCapabilityInfo info = Read(ICAP_PIXELTYPE, TWON_ONEVALUE, bytes);
  EXPECT_EQ(info.type, "enum");
  EXPECT_EQ(info.value, "\"rgb\"");
  EXPECT_EQ(info.constraint.type, "none");
}

// A whole fixed number is written as 300.0, so the JSON text still reads as a fixed-point value
// rather than an integer.
TEST(CapabilityValuesTest, OneValueOfAFixedNumberKeepsItsDecimalPoint) {
  Bytes bytes;
  bytes.U16(TWTY_FIX32).U32(Fix32(300, 0));
  const TwainCapabilityInfo info = Read(ICAP_XRESOLUTION, TWON_ONEVALUE, bytes);
  EXPECT_EQ(info.type, "fixed");
  EXPECT_EQ(info.value, "300.0");
}

// With a 6-byte block only four text bytes follow the 2-byte type, so the value is cut to "ABCD"
// although the field is 34 bytes wide.
TEST(CapabilityValuesTest, OneValueTextIsReadOnlyWithinItsBlock) {
  Bytes bytes;
  bytes.U16(TWTY_STR32).Text("ABCDEFGH", 34);
  EXPECT_EQ(Read(0x8001, TWON_ONEVALUE, bytes).value, "\"ABCDEFGH\"");
  EXPECT_EQ(Read(0x8001, TWON_ONEVALUE, bytes, 6).value, "\"ABCD\"");
  EXPECT_EQ(Read(0x8001, TWON_ONEVALUE, bytes, 6).type, "string");
}

// A range is the item type followed by five 32-bit words: minimum, maximum, step, default and
// current, 22 bytes in all. The reported value is the current one, 150, not the default 300.
TEST(CapabilityValuesTest, RangeReadsCurrentValueAndBounds) {
  Bytes bytes;
  bytes.U16(TWTY_FIX32)
      .U32(Fix32(75, 0))
      .U32(Fix32(1200, 0))
      .U32(Fix32(0, 32768))
      .U32(Fix32(300, 0))
      .U32(Fix32(150, 0));
  ASSERT_EQ(bytes.data().size(), 22u);
  const TwainCapabilityInfo info = Read(ICAP_XRESOLUTION, TWON_RANGE, bytes);
  EXPECT_EQ(info.type, "fixed");
  EXPECT_EQ(info.value, "150.0");
  EXPECT_EQ(info.constraint.type, "range");
  EXPECT_DOUBLE_EQ(info.constraint.min, 75.0);
  EXPECT_DOUBLE_EQ(info.constraint.max, 1200.0);
  EXPECT_DOUBLE_EQ(info.constraint.quant, 0.5);
  EXPECT_TRUE(info.constraint.values.empty());
}

// A range on a named capability keeps the type "enum" and gives plain numbers when its values have
// no names, with 40 as the current value. When the bounds 0 and 2 do have names, the read lets the
// JSON library's type_error 302 escape, so callers of ReadCapabilityContainer must be ready for
// it.
TEST(CapabilityValuesTest, RangeOfANamedCapabilityIsAnEnumUnlessItsBoundsAreNames) {
  Bytes numeric;
  numeric.U16(TWTY_UINT16).U32(20).U32(40).U32(20).U32(20).U32(40);
  const TwainCapabilityInfo info = Read(ICAP_PIXELTYPE, TWON_RANGE, numeric);
  EXPECT_EQ(info.type, "enum");
  EXPECT_EQ(info.value, "40");

  Bytes named;
  named.U16(TWTY_UINT16).U32(0).U32(2).U32(1).U32(0).U32(1);
  try {
    Read(ICAP_PIXELTYPE, TWON_RANGE, named);
    FAIL() << "a range bound that is a value name must raise the type error";
  } catch (const json::type_error& error) {
    EXPECT_EQ(error.id, 302);
  }
}

// An enumeration is the item type, a 32-bit count, the current index and the default index,
// followed by the items at their own size, 2 bytes each for UINT16. Here the current index 1 picks
// "gray".
TEST(CapabilityValuesTest, EnumerationListsItemsAndPicksTheCurrentOne) {
  Bytes bytes;
  bytes.U16(TWTY_UINT16).U32(3).U32(1).U32(0).U16(0).U16(1).U16(2);
  const TwainCapabilityInfo info = Read(ICAP_PIXELTYPE, TWON_ENUMERATION, bytes);
  EXPECT_EQ(info.type, "enum");
  EXPECT_EQ(info.constraint.type, "list");
  EXPECT_EQ(info.constraint.values, (std::vector<std::string>{"\"bw\"", "\"gray\"", "\"rgb\""}));
  EXPECT_EQ(info.value, "\"gray\"");

  Bytes out_of_range;
  // The current index 5 lies outside the three items, and the value read is 8, the item at index
  // 0. ICAP_BITDEPTH has no value names, so the type is "int".
  out_of_range.U16(TWTY_UINT16).U32(3).U32(5).U32(0).U16(8).U16(16).U16(24);
  EXPECT_EQ(Read(ICAP_BITDEPTH, TWON_ENUMERATION, out_of_range).value, "8");
  EXPECT_EQ(Read(ICAP_BITDEPTH, TWON_ENUMERATION, out_of_range).type, "int");

  // With no items there is no current value: the value is empty rather than an error.
  Bytes empty;
  empty.U16(TWTY_UINT16).U32(0).U32(0).U32(0);
  EXPECT_EQ(Read(ICAP_BITDEPTH, TWON_ENUMERATION, empty).value, "");
}

// An array is the item type, a 32-bit count and then the items. CAP_SUPPORTEDCAPS items become
// capability names, so 0x1234 falls back to CAP_4660. The value is one JSON array, and the
// constraint holds each item as its own JSON text. Reading this capability also sets readonly and
// clears a settable flag the caller had set.
TEST(CapabilityValuesTest, ArrayOfSupportedCapsReadsAsNamesAndIsReadOnly) {
  Bytes bytes;
  bytes.U16(TWTY_UINT16).U32(2).U16(CAP_XFERCOUNT).U16(0x1234);
  TwainCapabilityInfo info;
  info.settable = true;
  ReadCapabilityContainer(CAP_SUPPORTEDCAPS, TWON_ARRAY, bytes.data().data(), bytes.data().size(),
                          &info);
  EXPECT_EQ(info.type, "array");
  EXPECT_EQ(info.constraint.type, "array");
  EXPECT_EQ(info.value, "[\"CAP_XFERCOUNT\",\"CAP_4660\"]");
  EXPECT_EQ(info.constraint.values,
            (std::vector<std::string>{"\"CAP_XFERCOUNT\"", "\"CAP_4660\""}));
  EXPECT_TRUE(info.readonly);
  EXPECT_FALSE(info.settable);

  // An empty array still gives "[]" and the type "array", unlike an empty enumeration, whose value
  // is empty.
  Bytes empty;
  empty.U16(TWTY_UINT16).U32(0);
  EXPECT_EQ(Read(ICAP_PIXELTYPE, TWON_ARRAY, empty).value, "[]");
  EXPECT_EQ(Read(ICAP_PIXELTYPE, TWON_ARRAY, empty).type, "array");
}

// Each block is cut short, claims more items than its bytes hold, or names an unknown container
// type such as 7. The reader must leave both the value and the constraint empty rather than read
// past the block. Counts near 2^32 with 2-byte or wide text items check that the needed size is
// worked out without overflow.
TEST(CapabilityValuesTest, ContainersTooSmallForTheirItemsYieldNoValue) {
  struct Case {
    const char* what;
    std::uint16_t container;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // A one-value needs 6 bytes and a range needs 22, so each of these two is one byte short.
  cases.push_back(
      {"one-value of 5 bytes", TWON_ONEVALUE, Bytes().U16(TWTY_UINT16).U16(1).Raw("", 1)});
  cases.push_back({"range of 21 bytes", TWON_RANGE,
                   Bytes().U16(TWTY_UINT16).U32(0).U32(1).U32(1).U32(0).U16(0).Raw("", 1)});
  cases.push_back({"enumeration header only", TWON_ENUMERATION, Bytes().U16(TWTY_UINT16).U32(0)});
  cases.push_back({"enumeration missing its last item", TWON_ENUMERATION,
                   Bytes().U16(TWTY_UINT16).U32(3).U32(0).U32(0).U16(1).U16(2)});
  cases.push_back({"enumeration with 2^32-1 items", TWON_ENUMERATION,
                   Bytes().U16(TWTY_STR255).U32(0xFFFFFFFF).U32(0).U32(0).U16(1)});
  // 0x80000000 items of 2 bytes wrap a 32-bit size computation to 0.
  cases.push_back({"array whose size wraps 32 bits", TWON_ARRAY,
                   Bytes().U16(TWTY_UINT16).U32(0x80000000).U16(1)});
  cases.push_back({"array with 2^32-1 text items", TWON_ARRAY,
                   Bytes().U16(TWTY_STR32).U32(0xFFFFFFFF).Text("x", 34)});
  cases.push_back({"unknown container type", 7, Bytes().U16(TWTY_UINT16).U32(1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TwainCapabilityInfo info = Read(ICAP_BITDEPTH, c.container, c.bytes);
    EXPECT_EQ(info.value, "");
    EXPECT_TRUE(info.constraint.values.empty());
  }
}

// Text bytes reach the value through the JSON library, which refuses invalid UTF-8 with type_error
// 316. ReadCapabilityContainer lets that exception through instead of giving an empty value.
TEST(CapabilityValuesTest, TextItemThatIsNotUtf8RaisesTheJsonError) {
  Bytes bytes;
  bytes.U16(TWTY_STR32).Text("\xC4\xE3\xBA\xC3", 34);
  try {
    Read(0x8001, TWON_ONEVALUE, bytes);
    FAIL() << "invalid UTF-8 must raise the JSON library's error";
  } catch (const json::type_error& error) {
    EXPECT_EQ(error.id, 316);
  }
}

}  // namespace
}  // namespace editor::module::twain
