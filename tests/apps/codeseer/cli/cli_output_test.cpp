// The three shapes of the output and the format filter, through the built
// program with its real detector.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "barcode_images.h"
#include "cli_images.h"
#include "codeseer_sandbox.h"

namespace codeseer_test {
namespace {

using nlohmann::json;
using ZXing::BarcodeFormat;

// nlohmann::json's default object keeps its keys in sorted order, so the list comes out
// alphabetical whatever order the program wrote them in.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class CodeseerOutput : public ::testing::Test {
 protected:
  CodeseerSandbox sandbox_;
};

TEST_F(CodeseerOutput, OneBarcodeIsWrittenInlineAsCompactUtf8) {
  sandbox_.Save("one.png", LoneQr("Grüße aus 東京"));
  const ProgramRun run = sandbox_.Run({"--image", "one.png"});
  ASSERT_EQ(run.exit_code, 0);
  // Calling rfind with position 0 tests for a prefix: it returns 0 only if the output starts with
  // this text. The check also fixes the exact key order and shows that there are no spaces.
  EXPECT_EQ(run.out.rfind(R"({"count":1,"detected":true,"format":11,"format_name":"QR_CODE","is_multiple":false,)"
                          R"("points":[[)",
                          0),
            0u)
      << run.out;
  // Whole-pixel coordinates must be written as floats, such as 145.0, and not as integers.
  EXPECT_NE(run.out.find(R"(.0],[)"), std::string::npos) << "whole pixels end in .0: " << run.out;
  const std::string ending = R"("text":"Grüße aus 東京"})";
  EXPECT_EQ(run.out.substr(run.out.size() - ending.size()), ending) << run.out;
  // An inline result carries four corner points.
  EXPECT_EQ(run.Json()["points"].size(), 4u);
  EXPECT_EQ(run.err, "");
}

TEST_F(CodeseerOutput, TwoBarcodesGoUnderBarcodes) {
  sandbox_.Save("two.png", QrAndCode128());
  const ProgramRun run = sandbox_.Run({"--image", "two.png"});
  ASSERT_EQ(run.exit_code, 0);
  const json result = run.Json();
  // Keys sorts the names alphabetically, so this checks which keys are present, not their order in
  // the output.
  EXPECT_EQ(Keys(result), (std::vector<std::string>{"barcodes", "count", "detected", "is_multiple"}));
  EXPECT_EQ(result["count"], 2);
  EXPECT_EQ(result["is_multiple"], true);
  std::set<std::string> texts;
  for (const json& barcode : result["barcodes"]) {
    EXPECT_EQ(Keys(barcode), (std::vector<std::string>{"format", "format_name", "points", "text"}));
    texts.insert(barcode["text"].get<std::string>());
  }
  EXPECT_EQ(texts, (std::set<std::string>{"alpha", "BETA"}));
  // The raw text is checked separately to show that "barcodes" really comes first in the output.
  EXPECT_EQ(run.out.rfind(R"({"barcodes":[{"format":)", 0), 0u);
}

// One run of the filter test: a label, the --format-hex argument (empty means the argument is left
// out), the expected exit code and the expected set of format names.
struct FilterCase {
  const char* name;
  std::string format_hex;
  int exit_code;
  std::set<std::string> formats;
};

TEST_F(CodeseerOutput, TheFilterChoosesTheFormatsRead) {
  // A QR code and an ITF, which the default list leaves out.
  sandbox_.Save("qr_itf.png",
                ComposeScene({700, 360}, {{DrawSymbol(BarcodeFormat::QRCode, "qr", 4), {130, 180}},
                                          {DrawSymbol(BarcodeFormat::ITF, "00012345678905", 2), {460, 180}}}));
  // The malformed filters (a non-string entry, odd length, non-hex characters) and the upper-case
  // name all give the same result as no filter: QR only, since the default list leaves out ITF.
  // Valid filters that match nothing in the image give exit code 1.
  const FilterCase cases[] = {
      {"no filter", "", 0, {"QR_CODE"}},
      {"itf only", FilterHex({"itf"}), 0, {"ITF"}},
      {"both", FilterHex({"itf", "qrcode"}), 0, {"ITF", "QR_CODE"}},
      {"upper-case name selects nothing", FilterHex({"ITF"}), 0, {"QR_CODE"}},
      {"a number spoils the filter", FormatHex(R"({"detect_type":["itf",8]})"), 0, {"QR_CODE"}},
      {"odd length", FilterHex({"itf"}) + "0", 0, {"QR_CODE"}},
      {"not hex", "zz" + FilterHex({"itf"}), 0, {"QR_CODE"}},
      {"a format without a reader reads nothing", FilterHex({"upc_ean_extension"}), 1, {}},
      {"a format absent from the image", FilterHex({"aztec"}), 1, {}},
  };
  for (const FilterCase& c : cases) {
    std::vector<std::string> arguments = {"--image", "qr_itf.png"};
    // When the argument is given, the hex string follows --format-hex as its own argument.
    if (!c.format_hex.empty()) arguments.insert(arguments.end(), {"--format-hex", c.format_hex});
    const ProgramRun run = sandbox_.Run(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    const json result = run.Json();
    std::set<std::string> formats;
    // Format names are gathered the same way Texts gathers texts, covering both output shapes.
    if (result.contains("barcodes")) {
      for (const json& barcode : result["barcodes"]) formats.insert(barcode["format_name"].get<std::string>());
    } else if (result["detected"] == true) {
      formats.insert(result["format_name"].get<std::string>());
    }
    EXPECT_EQ(formats, c.formats) << c.name << ": " << run.out;
  }
}

TEST_F(CodeseerOutput, UpperCaseHexSpellsTheSameFilter) {
  sandbox_.Save("itf.png", ComposeScene({500, 200}, {{DrawSymbol(BarcodeFormat::ITF, "00012345678905", 2), {250, 100}}}));
  std::string upper = FilterHex({"itf"});
  // The character is cast to unsigned char before std::toupper, because passing a negative char to
  // it is undefined. Only the letters a-f change.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ProgramRun run = sandbox_.Run({"--image", "itf.png", "--format-hex", upper});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.Json().value("format_name", ""), "ITF");
}

}  // namespace
}  // namespace codeseer_test
