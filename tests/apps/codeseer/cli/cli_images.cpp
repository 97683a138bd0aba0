/*
 * Builds the shared test pictures by drawing each symbol with DrawSymbol and placing it with
 * ComposeScene on a white canvas, at the centres the header gives.
 */
#include "cli_images.h"

#include "barcode_images.h"

namespace codeseer_test {

cv::Mat LoneQr(const std::string& text) {
  // 25 modules of 4 pixels for short texts (version 2).
  return ComposeScene({400, 300}, {{DrawSymbol(ZXing::BarcodeFormat::QRCode, text, 4), {200, 150}}});
}

cv::Mat QrAndCode128() {
  return ComposeScene({640, 480}, {{DrawSymbol(ZXing::BarcodeFormat::QRCode, "alpha", 4), {160, 240}},
                                   {DrawSymbol(ZXing::BarcodeFormat::Code128, "BETA", 2), {470, 240}}});
}

}  // namespace codeseer_test
