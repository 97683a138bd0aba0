/*
 * Builds the benchmark's image set, pairing each picture with the codes a reader is expected to
 * report. Symbol ties a drawn picture to its expected format name and text. Single centres one
 * symbol on a canvas, and Several places a list of symbols at their own centres, all at one shared
 * angle, keeping their expected codes in list order. MakeBenchSet adds the groups in turn: each
 * format alone, turned, blurred, several codes per image, photographed scenes, and a page without
 * codes. The scratch directory is used only by the zint-drawn symbols.
 */
#include "bench_set.h"

#include "barcode_images.h"

namespace codeseer_test {
namespace {

using ZXing::BarcodeFormat;

// The drawn picture together with the format name and text expected from the reader.
struct Symbol {
  cv::Mat picture;
  ExpectedCode code;
};

Symbol Draw(BarcodeFormat format, const std::string& format_name, const std::string& text, int module_pixels) {
  return {DrawSymbol(format, text, module_pixels), {format_name, text}};
}

// The default module sizes match those in the command-line tests: QR 4, Data Matrix 5, Code 128 2,
// EAN-13 3.
Symbol Qr(const std::string& text, int module = 4) { return Draw(BarcodeFormat::QRCode, "QR_CODE", text, module); }
Symbol DataMatrix(const std::string& text, int module = 5) {
  return Draw(BarcodeFormat::DataMatrix, "DATA_MATRIX", text, module);
}
Symbol Code128(const std::string& text, int module = 2) {
  return Draw(BarcodeFormat::Code128, "CODE_128", text, module);
}
Symbol Ean13(const std::string& text, int module = 3) { return Draw(BarcodeFormat::EAN13, "EAN_13", text, module); }

BenchImage Single(const std::string& name, const Symbol& symbol, float angle = 0.0f, cv::Size canvas = {640, 480}) {
  const cv::Point2f center(canvas.width / 2.0f, canvas.height / 2.0f);
  // The expected code list holds one entry.
  return {name, ComposeScene(canvas, {{symbol.picture, center, angle}}), {symbol.code}};
}

BenchImage Several(const std::string& name, cv::Size canvas, const std::vector<std::pair<Symbol, cv::Point2f>>& items,
                   float angle = 0.0f) {
  // The image is filled in after the loop, once every placement is known.
  BenchImage bench{name, {}, {}};
  std::vector<Placement> placements;
  for (const auto& [symbol, center] : items) {
    // Every symbol in the image gets the same angle.
    placements.push_back({symbol.picture, center, angle});
    bench.codes.push_back(symbol.code);
  }
  bench.image = ComposeScene(canvas, placements);
  return bench;
}

}  // namespace

std::vector<BenchImage> MakeBenchSet(const std::filesystem::path& scratch_dir) {
  std::vector<BenchImage> set;

  // Every format alone.
  set.push_back(Single("qr.png", Qr("https://example.com/item/4711")));
  set.push_back(Single("datamatrix.png", DataMatrix("LOT 2024-117 / SN 009912")));
  set.push_back(Single("aztec.png", Draw(BarcodeFormat::Aztec, "AZTEC", "Aztec ticket 7781", 4)));
  set.push_back(Single("pdf417.png", Draw(BarcodeFormat::PDF417, "PDF417", "PDF417 shipping record 0042", 2)));
  set.push_back(Single("code128.png", Code128("SHIP-0042-XY")));
  set.push_back(Single("code39.png", Draw(BarcodeFormat::Code39, "CODE_39", "PART-77A", 2)));
  // The reader leaves out Codabar's start and stop characters.
  set.push_back(Single("codabar.png", {DrawSymbol(BarcodeFormat::Codabar, "A40156B", 2), {"CODABAR", "40156"}}));
  set.push_back(Single("ean13.png", Ean13("4006381333931")));
  set.push_back(Single("ean8.png", Draw(BarcodeFormat::EAN8, "EAN_8", "96385074", 3)));
  set.push_back(Single("upca.png", Draw(BarcodeFormat::UPCA, "UPC_A", "036000291452", 3)));
  set.push_back(Single("upce.png", Draw(BarcodeFormat::UPCE, "UPC_E", "01234565", 3)));
  set.push_back(Single("itf.png", Draw(BarcodeFormat::ITF, "ITF", "00012345678905", 2)));
  // The expected text has one digit more than the data handed to zint.
  set.push_back(Single("databar.png", {DrawWithZint("DBAR_OMN", "0950110153001", 3, scratch_dir),
                                       {"RSS_14", "09501101530010"}}));
  // zint's bracketed application identifiers are expected back in parentheses. The wider 900 x 400
  // canvas leaves room for the long symbol.
  set.push_back(Single("databar_expanded.png",
                       {DrawWithZint("DBAR_EXP", "[01]98898765432106[3202]012345", 2, scratch_dir),
                        {"RSS_EXPANDED", "(01)98898765432106(3202)012345"}},
                       0.0f, {900, 400}));
  {
    // The MaxiCode picture is used at the size zint draws it, without a canvas around it.
    const cv::Mat maxicode = DrawWithZint("MAXICODE", "MaxiCode parcel 55", 1, scratch_dir);
    set.push_back({"maxicode.png", maxicode, {{"MAXICODE", "MaxiCode parcel 55"}}});
  }

  // Turned.
  set.push_back(Single("qr_rot30.png", Qr("rotated thirty"), 30.0f));
  set.push_back(Single("qr_rot45.jpg", Qr("rotated forty-five"), 45.0f));
  set.push_back(Single("datamatrix_rot20.png", DataMatrix("DM turned"), 20.0f));
  set.push_back(Single("code128_rot90.png", Code128("TURNED-90"), 90.0f));
  set.push_back(Single("code128_rot180.png", Code128("TURNED-180"), 180.0f));
  set.push_back(Single("code128_rot5.png", Code128("TILT-5"), 5.0f));
  set.push_back(Single("ean13_rot270.png", Ean13("5901234123457"), 270.0f));
  set.push_back(Single("pdf417_rot90.png", Draw(BarcodeFormat::PDF417, "PDF417", "stacked and turned", 2), 90.0f));

  // Blurred.
  {
    // The blur is applied to the whole composed image, and these symbols use larger modules than
    // the defaults.
    BenchImage qr = Single("qr_blur.png", Qr("soft focus", 5));
    qr.image = Blurred(qr.image, 1.6);
    set.push_back(qr);
    BenchImage code128 = Single("code128_blur.png", Code128("BLUR-128", 3));
    code128.image = Blurred(code128.image, 1.2);
    set.push_back(code128);
    BenchImage ean = Single("ean13_blur.jpg", Ean13("4006381333931", 4));
    ean.image = Blurred(ean.image, 1.3);
    set.push_back(ean);
  }

  // Several codes in one image.
  set.push_back(Several("multi_four.png", {1200, 900},
                        {{Qr("first of four"), {250, 220}},
                         {Code128("SECOND-4"), {850, 200}},
                         {DataMatrix("third of four"), {250, 650}},
                         {Ean13("4006381333931"), {850, 650}}}));
  // Two QR codes share the image, so the expected list holds two QR_CODE entries with different
  // texts.
  set.push_back(Several("multi_six.jpg", {1500, 1000},
                        {{Qr("six-1"), {220, 200}},
                         {Qr("six-2"), {720, 200}},
                         {Code128("SIX-3"), {1200, 200}},
                         {DataMatrix("six-4"), {220, 700}},
                         {Draw(BarcodeFormat::PDF417, "PDF417", "six-5", 2), {720, 700}},
                         {Draw(BarcodeFormat::Aztec, "AZTEC", "six-6", 4), {1220, 700}}}));
  // The three symbols stand close together on a narrow canvas.
  set.push_back(Several("multi_close.png", {900, 420},
                        {{Qr("close-a"), {160, 210}}, {Qr("close-b"), {420, 210}}, {Code128("CLOSE-C"), {700, 210}}}));
  // All three symbols are turned by the same 8 degrees.
  set.push_back(Several("multi_rotated.png", {1100, 800},
                        {{Qr("tilted qr"), {280, 240}},
                         {DataMatrix("tilted dm"), {800, 250}},
                         {Code128("TILT-3"), {550, 600}}},
                        8.0f));

  // A printed label, photographed.
  {
    // Uses the same layout, text areas and seeds as the command-line label test, but with longer
    // texts.
    BenchImage label = Several("label_photo.jpg", {1000, 700},
                               {{Code128("LBL-88231-A"), {330, 120}},
                                {Qr("label-qr-88231"), {820, 480}},
                                {DataMatrix("LBL DM 88231", 4), {160, 520}}});
    DrawTextLines(label.image, {40, 250, 520, 150}, 3);
    DrawTextLines(label.image, {320, 420, 330, 240}, 7);
    label.image = AsPhoto(label.image, 11);
    set.push_back(label);
  }
  // A large photograph with one small code.
  {
    // A 3-pixel QR code on a 2400 x 1800 canvas keeps the code small next to the image.
    BenchImage photo = Several("photo_large.jpg", {2400, 1800}, {{Qr("small in a large photo", 3), {1700, 1200}}});
    DrawTextLines(photo.image, {200, 200, 1200, 600}, 5);
    photo.image = AsPhoto(photo.image, 21);
    set.push_back(photo);
  }
  // Nothing to find.
  {
    // The empty code list means any code reported for this image is a false detection.
    BenchImage text{"text_only.png", cv::Mat(600, 800, CV_8UC3, cv::Scalar(255, 255, 255)), {}};
    DrawTextLines(text.image, {30, 30, 740, 540}, 9);
    set.push_back(text);
  }
  return set;
}

}  // namespace codeseer_test
