// Image files as they come: file formats, sample depths, alpha, names, and
// pictures with turned, blurred and several codes for the real detector.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <opencv2/imgproc.hpp>

#include "barcode_images.h"
#include "cli_images.h"
#include "codeseer_sandbox.h"

namespace codeseer_test {
namespace {

using nlohmann::json;
using ZXing::BarcodeFormat;

// Collects the decoded texts from either output shape: a "barcodes" array when several codes were
// found, or inline fields when one was found. A result whose "detected" is not true gives an empty
// set.
std::set<std::string> Texts(const json& result) {
  std::set<std::string> texts;
  if (result.contains("barcodes")) {
    for (const json& barcode : result["barcodes"]) texts.insert(barcode["text"].get<std::string>());
  } else if (result["detected"] == true) {
    texts.insert(result["text"].get<std::string>());
  }
  return texts;
}

class CodeseerImages : public ::testing::Test {
 protected:
  // Runs the program on one image and checks both the exit code and the set of texts. Because a
  // set is compared, the order in which codes are reported does not matter.
  void ExpectFound(const std::string& name, const std::set<std::string>& texts) {
    const ProgramRun run = sandbox_.Run({"--image", name});
    // An empty expectation means nothing should be found, which the program reports with exit code
    // 1; any found code must give 0.
    EXPECT_EQ(run.exit_code, texts.empty() ? 1 : 0) << name << ": " << run.err;
    EXPECT_EQ(Texts(run.Json()), texts) << name << ": " << run.out;
  }
  CodeseerSandbox sandbox_;
};

TEST_F(CodeseerImages, ReadsTheCommonFileFormats) {
  const cv::Mat image = LoneQr("format");
  // The same picture goes through each encoder that cv::imwrite picks from the file extension, so
  // only the file format differs between runs.
  for (const char* name : {"a.png", "a.jpg", "a.bmp", "a.tiff", "a.webp"}) {
    sandbox_.Save(name, image);
    ExpectFound(name, {"format"});
  }
}

TEST_F(CodeseerImages, ReadsGreyColourAndAlphaLayouts) {
  const cv::Mat colour = LoneQr("layout");
  cv::Mat grey, bgra;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
  sandbox_.Save("grey.png", grey);
  sandbox_.Save("bgra.png", bgra);
  // Grey with alpha is written by a separate writer because cv::imwrite cannot make that layout.
  // Every alpha value is 255, so the picture stays the same.
  WriteGreyAlphaPng(sandbox_.Dir() / "grey_alpha.png", grey);
  for (const char* name : {"grey.png", "bgra.png", "grey_alpha.png"}) ExpectFound(name, {"layout"});
}

TEST_F(CodeseerImages, ReadsSamplesWiderThanEightBits) {
  const cv::Mat colour = LoneQr("deep");
  cv::Mat grey;
  cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
  cv::Mat grey16, colour16, float_grey;
  // Multiplying by 257 maps 0-255 onto the full 16-bit range, so 255 becomes 65535 and the
  // contrast is unchanged.
  grey.convertTo(grey16, CV_16U, 257.0);
  colour.convertTo(colour16, CV_16U, 257.0);
  // The float picture holds values from 0.0 to 1.0, so the reader has to handle a range other than
  // 0-255.
  grey.convertTo(float_grey, CV_32F, 1.0 / 255.0);
  sandbox_.Save("grey16.png", grey16);
  sandbox_.Save("colour16.png", colour16);
  sandbox_.Save("colour16.tiff", colour16);
  sandbox_.Save("float.tiff", float_grey);
  for (const char* name : {"grey16.png", "colour16.png", "colour16.tiff", "float.tiff"}) ExpectFound(name, {"deep"});
}

TEST_F(CodeseerImages, OpensPathsOutsideAscii) {
  // Both the folder and the file name hold non-ASCII characters, and the names contain spaces.
  const std::filesystem::path folder = sandbox_.Dir() / u8"Bilder Grüße";
  std::filesystem::create_directories(folder);
  const std::string name = (folder / u8"東京 ラベル.png").string();
  // Save takes a name relative to the sandbox directory, while the program is handed the full
  // path, so the path is passed through unchanged.
  sandbox_.Save(std::filesystem::path(name).lexically_relative(sandbox_.Dir()).string(), LoneQr("unicode"));
  ExpectFound(name, {"unicode"});
}

TEST_F(CodeseerImages, FindsSeveralTurnedAndBlurredCodes) {
  const auto qr = DrawSymbol(BarcodeFormat::QRCode, "several-qr", 4);
  const auto datamatrix = DrawSymbol(BarcodeFormat::DataMatrix, "several-dm", 5);
  const auto code128 = DrawSymbol(BarcodeFormat::Code128, "SEVERAL-128", 2);
  const auto ean13 = DrawSymbol(BarcodeFormat::EAN13, "4006381333931", 3);
  const auto pdf417 = DrawSymbol(BarcodeFormat::PDF417, "several-pdf", 2);
  // The four symbols are turned by 0, 90, 20 and 180 degrees counter-clockwise. They sit in
  // separate quadrants of the 1200 x 900 canvas, so none overlaps another.
  sandbox_.Save("four.png", ComposeScene({1200, 900}, {{qr, {250, 220}, 0.0f},
                                                       {code128, {850, 200}, 90.0f},
                                                       {datamatrix, {250, 650}, 20.0f},
                                                       {ean13, {850, 650}, 180.0f}}));
  ExpectFound("four.png", {"several-qr", "SEVERAL-128", "several-dm", "4006381333931"});

  // The QR code is turned by an angle that is not a multiple of 90 degrees, and the PDF417 is
  // turned on its side.
  sandbox_.Save("turned.png", ComposeScene({800, 600}, {{qr, {220, 300}, 33.0f}, {pdf417, {560, 300}, 90.0f}}));
  ExpectFound("turned.png", {"several-qr", "several-pdf"});

  // The blur with sigma 1.4 applies to the whole scene. The modules here are 5 and 3 pixels wide,
  // larger than elsewhere, so they still stand out after blurring.
  sandbox_.Save("blurred.png", Blurred(ComposeScene({700, 400}, {{DrawSymbol(BarcodeFormat::QRCode, "soft", 5), {180, 200}},
                                                                  {DrawSymbol(BarcodeFormat::Code128, "SOFT", 3), {500, 200}}}),
                                       1.4));
  ExpectFound("blurred.png", {"soft", "SOFT"});
}

TEST_F(CodeseerImages, FindsTheCodesOfAPhotographedLabel) {
  cv::Mat label = ComposeScene({1000, 700}, {{DrawSymbol(BarcodeFormat::Code128, "LBL-88231-A", 2), {330, 120}},
                                             {DrawSymbol(BarcodeFormat::QRCode, "label-qr", 4), {820, 480}},
                                             {DrawSymbol(BarcodeFormat::DataMatrix, "LBL DM", 4), {160, 520}}});
  DrawTextLines(label, {40, 250, 520, 150}, 3);
  DrawTextLines(label, {320, 420, 330, 240}, 7);
  // AsPhoto dims the contrast, adds uneven light, blur and noise seeded with 11, so every run sees
  // the same picture. JPEG compression then adds its own loss.
  sandbox_.Save("label.jpg", AsPhoto(label, 11));
  ExpectFound("label.jpg", {"LBL-88231-A", "label-qr", "LBL DM"});
}

TEST_F(CodeseerImages, TextAloneHoldsNoCode) {
  cv::Mat page(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
  // Only text-like marks are drawn, so any code the program reports would be a false detection.
  DrawTextLines(page, {30, 30, 740, 540}, 9);
  sandbox_.Save("text.png", page);
  // An empty set expects exit code 1 and no texts.
  ExpectFound("text.png", {});
}

}  // namespace
}  // namespace codeseer_test
