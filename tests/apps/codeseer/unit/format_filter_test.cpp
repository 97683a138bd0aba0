/*
 * Tests the format filter: hex decoding of the filter text, parsing of its detect_type JSON into
 * format numbers, and the tables that map numbers to names and decoder formats. The names test
 * fixes the numbering used throughout, so 11 is QR_CODE, 4 is CODE_128 and 7 is EAN_13. Any filter
 * that cannot be used falls back to the default list instead of failing.
 */
#include "format_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "barcode_formats.h"

namespace codeseer {
namespace {

struct HexCase {
  const wchar_t* hex;
  std::string bytes;
};

// Any defect, such as odd length or a character that is not an ASCII hex digit, discards the whole
// input, including pairs already decoded. Upper and lower case digits are both accepted.
TEST(CodeseerDecodeHexText, DecodesPairsOrGivesNothing) {
  const HexCase cases[] = {
      {L"", ""},
      {L"7b7D", "{}"},          // either case
      {L"41424", ""},           // odd length
      {L"41g2", ""},            // not a hex digit, after a good pair
      {L"00ff", std::string("\0\xff", 2)},
      {L"\x0661\x0662", ""},    // digits of another script
  };
  for (const HexCase& c : cases) EXPECT_EQ(DecodeHexText(c.hex), c.bytes) << "hex: " << testing::PrintToString(c.hex);
}

struct FilterCase {
  const char* json;
  FormatList formats;
};

// Known names map to numbers in the given order, duplicates are kept and unknown names are
// dropped. The default list is used when nothing remains, or when the text is not exactly one JSON
// object whose detect_type is an array of strings.
TEST(CodeseerParseDetectTypes, SelectsNamedFormatsOrFallsBackToTheDefault) {
  const FormatList& fallback = DefaultFormatList();
  const FilterCase cases[] = {
      {R"({"detect_type":["qrcode"]})", {11}},
      {R"({"detect_type":["qrcode","qrcode"]})", {11, 11}},
      {R"({"detect_type":["itf"]})", {8}},
      {R"({"detect_type":["ean13","nonsense","upce"]})", {7, 15}},
      {R"({"detect_type":["upc_ean_extension","maxicode","rss_expanded"]})", {16, 9, 13}},
      {R"({"detect_type":["qrcode",5]})", fallback},   // one element not a string spoils all
      {R"({"detect_type":["QRCODE"]})", fallback},     // names are case-sensitive
      {R"({"detect_type":"qrcode"})", fallback},       // not an array
      {R"({"detect_type":[]})", fallback},
      {R"({"other":["qrcode"]})", fallback},
      {R"(["qrcode"])", fallback},
      {R"({"detect_type":["qrcode"]} trailing)", fallback},
      {R"(/* note */ {"detect_type":["qrcode"]})", fallback},
      {"", fallback},
      {"not json", fallback},
  };
  for (const FilterCase& c : cases) EXPECT_EQ(ParseDetectTypes(c.json), c.formats) << "filter: " << c.json;
}

TEST(CodeseerBarcodeFormats, DefaultListIsTheTwelveCommonFormats) {
  EXPECT_EQ(DefaultFormatList(), (FormatList{11, 10, 4, 7, 6, 14, 15, 2, 1, 5, 0, 12}));
}

TEST(CodeseerBarcodeFormats, NamesFollowTheNumbering) {
  const char* const names[] = {"AZTEC",   "CODABAR", "CODE_39",     "UNKNOWN", "CODE_128", "DATA_MATRIX",
                               "EAN_8",   "EAN_13",  "ITF",         "MAXICODE", "PDF417",  "QR_CODE",
                               "RSS_14",  "RSS_EXPANDED", "UPC_A",  "UPC_E",   "UPC_EAN_EXTENSION"};
  // 3 is named UNKNOWN, and so is any number outside 0 to 16.
  for (int format = 0; format <= 16; ++format) EXPECT_STREQ(BarcodeFormatName(format), names[format]) << format;
  EXPECT_STREQ(BarcodeFormatName(-1), "UNKNOWN");
  EXPECT_STREQ(BarcodeFormatName(17), "UNKNOWN");
}

TEST(CodeseerBarcodeFormats, DecoderFormatsMapBothWays) {
  for (int format = 0; format <= 16; ++format) {
    const ZXing::BarcodeFormats decoder = DecoderFormats({format});
    // 3 (UNKNOWN) and 16 (UPC_EAN_EXTENSION) give no decoder format. Every other number maps to
    // exactly one format and back. A decoder format without a number, such as Micro QR, maps to
    // -1.
    if (format == 3 || format == 16) {
      EXPECT_TRUE(decoder.empty()) << format;
    } else {
      ASSERT_EQ(decoder.count(), 1) << format;
      EXPECT_EQ(FormatNumber(*decoder.begin()), format);
    }
  }
  EXPECT_EQ(FormatNumber(ZXing::BarcodeFormat::MicroQRCode), -1);
}

}  // namespace
}  // namespace codeseer
