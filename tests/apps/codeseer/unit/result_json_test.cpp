/*
 * Tests the JSON that codeseer prints. Keys come out in sorted order. An empty result has only
 * count, detected and is_multiple. One barcode puts its fields inline, and two or more go under a
 * barcodes array in the order given. Points print as doubles widened from float.
 */
#include "result_json.h"

#include <gtest/gtest.h>

#include "barcode_decoding.h"
#include "barcode_images.h"

namespace codeseer {
namespace {

// Draws and decodes a real symbol with the filter {11, 4}, QR_CODE and CODE_128, so the result has
// a real format and text. The points are attached separately and need not match the image.
DecodedBarcode Decoded(ZXing::BarcodeFormat format, const std::string& text, std::vector<cv::Point2f> points) {
  const cv::Mat image = codeseer_test::DrawSymbol(format, text, 3);
  ZXing::Result result = DecodeWholeImage(image, {11, 4});
  EXPECT_TRUE(result.isValid()) << text;
  return {std::move(result), std::move(points)};
}

TEST(CodeseerResultJson, EmptyResultIsCompact) {
  EXPECT_EQ(EmptyResultJson(), R"({"count":0,"detected":false,"is_multiple":false})");
  EXPECT_EQ(BuildResultJson({}), EmptyResultJson());
}

TEST(CodeseerResultJson, OneBarcodeIsWrittenInline) {
  const auto barcode = Decoded(ZXing::BarcodeFormat::QRCode, "Grüße aus 東京 \"zitiert\"",
                               {{12.0f, 0.1f}, {-3.5f, 1e-7f}, {100000.0f, 7.25f}});
  // Floats are widened to double before printing, so 0.1f appears as 0.10000000149011612.
  // Non-ASCII text stays raw UTF-8 while quotes are escaped.
  EXPECT_EQ(BuildResultJson({barcode}),
            R"({"count":1,"detected":true,"format":11,"format_name":"QR_CODE","is_multiple":false,)"
            R"("points":[[12.0,0.10000000149011612],[-3.5,1.0000000116860974e-07],[100000.0,7.25]],)"
            R"("text":"Grüße aus 東京 \"zitiert\""})");
}

// Items keep the order passed in, and an empty points list prints as [].
TEST(CodeseerResultJson, TwoOrMoreGoUnderBarcodesInListOrder) {
  const auto qr = Decoded(ZXing::BarcodeFormat::QRCode, "first", {{1, 2}});
  const auto code128 = Decoded(ZXing::BarcodeFormat::Code128, "SECOND", {});
  EXPECT_EQ(BuildResultJson({qr, code128}),
            R"({"barcodes":[{"format":11,"format_name":"QR_CODE","points":[[1.0,2.0]],"text":"first"},)"
            R"({"format":4,"format_name":"CODE_128","points":[],"text":"SECOND"}],)"
            R"("count":2,"detected":true,"is_multiple":true})");
}

// Points are ignored: the same format and text count as a duplicate wherever the codes lie.
TEST(CodeseerIsDuplicateBarcode, NeedsTheSameFormatAndText) {
  const auto qr = Decoded(ZXing::BarcodeFormat::QRCode, "SAME", {});
  const auto qr_again = Decoded(ZXing::BarcodeFormat::QRCode, "SAME", {{1, 1}});
  const auto code128 = Decoded(ZXing::BarcodeFormat::Code128, "SAME", {});
  const auto other_qr = Decoded(ZXing::BarcodeFormat::QRCode, "OTHER", {});
  EXPECT_TRUE(IsDuplicateBarcode(qr, qr_again));
  EXPECT_FALSE(IsDuplicateBarcode(qr, code128));
  EXPECT_FALSE(IsDuplicateBarcode(qr, other_qr));
}

}  // namespace
}  // namespace codeseer
