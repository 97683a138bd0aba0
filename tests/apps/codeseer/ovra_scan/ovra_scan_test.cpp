// The detector stand-in: its calling contract, its test control file, its
// log, and whether it finds the regions of real codes.
#include "ovra/ovra_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "barcode_images.h"
#include "temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using codeseer_test::ComposeScene;
using codeseer_test::DrawSymbol;
using codeseer_test::Placement;
using ZXing::BarcodeFormat;

// This is an init block that init_ovra accepts. Tests copy it and change single bytes to see
// rejection. Bytes not listed are zero through aggregate initialisation.
constexpr std::array<std::uint8_t, ovra::kInitBlockSize> kGoodBlock = {'O', 'V', 'R', 'A', 1, 0, 0, 0, 48};

// Each test gets a fresh temporary folder with a model subfolder. TearDown releases the detector,
// so no test starts with the previous test's initialisation.
class CodeseerOvraScan : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "model"); }
  void TearDown() override { ovra::release_ovra(); }
  // Passes the log path, the model folder where the control file is read, the level and the block.
  // The path strings are temporaries that live only for the call.
  void Init(ovra::LogLevel level = ovra::LOG_INFO, const std::uint8_t* block = kGoodBlock.data()) {
    ovra::init_ovra(LogPath().c_str(), (dir_ / "model").string().c_str(), level, block);
  }
  // Overwrites the control file in the model folder. Every test writes it before calling Init, and
  // detect_failure is also set before Init.
  void SetControl(const std::string& text) { std::ofstream(dir_ / "model" / "ovra_test_control.json") << text; }
  std::string LogPath() const { return (dir_ / "detector.log").string(); }
  std::string Log() const {
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // folder_ is declared before dir_, so it is constructed first and dir_ can bind to its path.
  const editor::tools::TempFolder folder_{"ovra-scan-test"};
  const fs::path& dir_ = folder_.path();
};

// Checks the not-initialised error both before any init and after a release, so release_ovra must
// return the detector to the uninitialised state.
TEST_F(CodeseerOvraScan, DetectionNeedsASuccessfulInitialisation) {
  std::vector<ovra::BarcodeObject> objects;
  try {
    ovra::barcode_detect(cv::Mat(10, 10, CV_8UC3), objects);
    FAIL() << "detected without initialisation";
  } catch (const ovra::OVRA_Exception& error) {
    EXPECT_EQ(error.code, ovra::kErrorNotInitialized);
    EXPECT_EQ(error.func, "barcode_detect");
    EXPECT_STREQ(error.what(), "barcode_detect: init_ovra has not succeeded");
  }
  Init();
  ovra::release_ovra();
  EXPECT_THROW(ovra::barcode_detect(cv::Mat(10, 10, CV_8UC3), objects), ovra::OVRA_Exception);
}

TEST_F(CodeseerOvraScan, RejectsAnInitBlockOfAnotherInterface) {
  auto block = kGoodBlock;
  block[4] = 2;  // interface version
  EXPECT_THROW(Init(ovra::LOG_INFO, block.data()), ovra::OVRA_Exception);
  block = kGoodBlock;
  block[47] = 1;  // reserved
  EXPECT_THROW(Init(ovra::LOG_INFO, block.data()), ovra::OVRA_Exception);
  // A null log path is rejected too. Detection still refuses after these failed inits, so a failed
  // init_ovra leaves the detector uninitialised.
  EXPECT_THROW(ovra::init_ovra(nullptr, "model", ovra::LOG_INFO, kGoodBlock.data()), ovra::OVRA_Exception);
  std::vector<ovra::BarcodeObject> objects;
  EXPECT_THROW(ovra::barcode_detect(cv::Mat(10, 10, CV_8UC3), objects), ovra::OVRA_Exception);
}

// Both copy construction and copy assignment must carry all five members. what() is built as func,
// then ": ", then err, giving "function: text".
TEST_F(CodeseerOvraScan, ExceptionsCopyEveryMember) {
  const ovra::OVRA_Exception original(7, "text", "function", "file.cpp", 42);
  ovra::OVRA_Exception copy(original);
  ovra::OVRA_Exception assigned(0, "", "", "", 0);
  assigned = original;
  for (const ovra::OVRA_Exception* error : {&copy, &assigned}) {
    EXPECT_STREQ(error->what(), "function: text");
    EXPECT_EQ(error->code, 7);
    EXPECT_EQ(error->err, "text");
    EXPECT_EQ(error->func, "function");
    EXPECT_EQ(error->file, "file.cpp");
    EXPECT_EQ(error->line, 42);
  }
}

// The kind field chooses what init_ovra throws. "ovra" gives an OVRA_Exception whose what() is
// prefixed with "init_ovra: ", "standard" gives std::runtime_error, and "other" throws a plain
// std::string, which a catch of std::exception would miss.
TEST_F(CodeseerOvraScan, TheControlFileInjectsFailuresOfEachKind) {
  SetControl(R"({"init_failure": {"kind": "ovra", "message": "no model"}})");
  try {
    Init();
    FAIL();
  } catch (const std::exception& error) {
    EXPECT_NE(dynamic_cast<const ovra::OVRA_Exception*>(&error), nullptr);
    EXPECT_STREQ(error.what(), "init_ovra: no model");
  }
  SetControl(R"({"init_failure": {"kind": "standard", "message": "plain"}})");
  EXPECT_THROW(Init(), std::runtime_error);
  SetControl(R"({"init_failure": {"kind": "other", "message": "odd"}})");
  EXPECT_THROW(Init(), std::string);

  // A detect_failure leaves init successful and makes barcode_detect throw instead.
  SetControl(R"({"detect_failure": {"kind": "standard", "message": "later"}})");
  Init();
  std::vector<ovra::BarcodeObject> objects;
  EXPECT_THROW(ovra::barcode_detect(cv::Mat(10, 10, CV_8UC3), objects), std::runtime_error);
}

// Regions are returned point by point as given: empty polygons, negative and out-of-image
// coordinates, fractional values, and more than four points are all kept.
TEST_F(CodeseerOvraScan, TheControlFileFixesTheRegions) {
  SetControl(R"({"regions": [[], [[1, 2], [3, 4], [5, 6]], [[-10, -10], [5000, 0.5], [1, 1], [2, 2], [3, 3]]]})");
  Init();
  std::vector<ovra::BarcodeObject> objects(3);  // whatever was there goes
  ovra::barcode_detect(cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255)), objects);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_TRUE(objects[0].polygon.empty());
  EXPECT_EQ(objects[1].polygon, (std::vector<cv::Point2f>{{1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(objects[2].polygon.size(), 5u);
  EXPECT_EQ(objects[2].polygon[1], cv::Point2f(5000, 0.5f));
}

// Broken JSON, an unknown failure kind, and a point with only one coordinate all fail init with
// kErrorModel and a message naming the control file.
TEST_F(CodeseerOvraScan, AControlFileItCannotReadFailsInitialisation) {
  for (const char* text : {"{not json", R"({"init_failure": {"kind": "sometimes"}})", R"({"regions": [[7]]})"}) {
    SetControl(text);
    try {
      Init();
      FAIL() << text;
    } catch (const ovra::OVRA_Exception& error) {
      EXPECT_EQ(error.code, ovra::kErrorModel) << text;
      EXPECT_NE(std::string(error.what()).find("ovra_test_control.json"), std::string::npos) << error.what();
    }
  }
}

// The first run logs at debug, and the second at warn should add nothing. The info line from the
// first run is still found afterwards, so the second init did not truncate the file.
TEST_F(CodeseerOvraScan, LogsByLevelAndAppends) {
  SetControl(R"({"regions": [[[1, 2], [3, 4], [5, 6], [7, 8]]]})");
  Init(ovra::LOG_DEBUG);
  std::vector<ovra::BarcodeObject> objects;
  ovra::barcode_detect(cv::Mat(30, 40, CV_8UC3), objects);
  ovra::release_ovra();
  Init(ovra::LOG_WARN);
  ovra::barcode_detect(cv::Mat(30, 40, CV_8UC3), objects);
  ovra::release_ovra();

  const std::string log = Log();
  EXPECT_NE(log.find("[info] pid="), std::string::npos) << log;
  // The image size is logged as width x height, so the 30-row, 40-column Mat appears as 40x30.
  EXPECT_NE(log.find(" detect image=40x30 channels=3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[debug]"), std::string::npos) << log;
  // The second run, at warn, wrote nothing: one init line in all.
  EXPECT_EQ(log.find("init done"), log.rfind("init done")) << log;
}

// The log's parent folder does not exist, yet init succeeds. Detection on an all-white image then
// returns no regions.
TEST_F(CodeseerOvraScan, ALogThatCannotBeOpenedIsNoFailure) {
  ovra::init_ovra((dir_ / "missing" / "detector.log").string().c_str(), (dir_ / "model").string().c_str(),
                  ovra::LOG_INFO, kGoodBlock.data());
  std::vector<ovra::BarcodeObject> objects;
  ovra::barcode_detect(cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(255)), objects);
  EXPECT_TRUE(objects.empty());
}

// pointPolygonTest without distance returns +1 inside, 0 on the edge and -1 outside, so points on
// the edge count as inside.
bool Inside(const std::vector<cv::Point2f>& polygon, cv::Point2f point) {
  return cv::pointPolygonTest(polygon, point, false) >= 0;
}

// Four formats at several rotations on a 1200x900 canvas, each checked in the sharp scene and in a
// blurred copy.
TEST_F(CodeseerOvraScan, FindsOneRegionAroundEachCode) {
  const std::vector<Placement> placements = {
      {DrawSymbol(BarcodeFormat::QRCode, "qr", 4), {250, 220}, 0.0f},
      {DrawSymbol(BarcodeFormat::Code128, "CODE-128", 2), {850, 200}, 0.0f},
      {DrawSymbol(BarcodeFormat::DataMatrix, "dm", 6), {250, 650}, 25.0f},
      {DrawSymbol(BarcodeFormat::EAN13, "4006381333931", 3), {850, 650}, 90.0f},
  };
  const cv::Mat scene = ComposeScene({1200, 900}, placements);
  Init();
  for (const cv::Mat& image : {scene, codeseer_test::Blurred(scene, 1.2)}) {
    std::vector<ovra::BarcodeObject> objects;
    ovra::barcode_detect(image, objects);
    for (const Placement& placement : placements) {
      const auto around = std::find_if(objects.begin(), objects.end(), [&](const ovra::BarcodeObject& object) {
        return Inside(object.polygon, placement.center);
      });
      ASSERT_NE(around, objects.end()) << "nothing at " << placement.center;
      // Tight: within the symbol's own outline (quiet zone included), grown a little.
      const double symbol_area = static_cast<double>(placement.symbol.cols) * placement.symbol.rows;
      // The area bound is relative to the symbol image. For example, a 100x100 symbol allows a
      // region under 15000 square pixels, so a region spanning much of the canvas fails.
      EXPECT_LT(cv::contourArea(around->polygon), 1.5 * symbol_area) << placement.center;
      EXPECT_EQ(around->polygon.size(), 4u);
    }
    // Reading order.
    for (size_t i = 1; i < objects.size(); ++i) {
      // Regions must come back ordered by the top of their bounding box, with equal tops allowed.
      EXPECT_LE(cv::boundingRect(objects[i - 1].polygon).y, cv::boundingRect(objects[i].polygon).y);
    }
  }
}

// The kind field must be Matrix for the QR code and Linear for the Code 128 symbol.
TEST_F(CodeseerOvraScan, TellsLinearFromMatrixSymbols) {
  const cv::Mat scene = ComposeScene({900, 400}, {{DrawSymbol(BarcodeFormat::QRCode, "qr", 5), {200, 200}},
                                                  {DrawSymbol(BarcodeFormat::Code128, "LINEAR", 3), {600, 200}}});
  Init();
  std::vector<ovra::BarcodeObject> objects;
  ovra::barcode_detect(scene, objects);
  const auto at = [&](cv::Point2f point) {
    return std::find_if(objects.begin(), objects.end(),
                        [&](const ovra::BarcodeObject& object) { return Inside(object.polygon, point); });
  };
  ASSERT_NE(at({200, 200}), objects.end());
  ASSERT_NE(at({600, 200}), objects.end());
  EXPECT_EQ(at({200, 200})->kind, ovra::SymbolKind::Matrix);
  EXPECT_EQ(at({600, 200})->kind, ovra::SymbolKind::Linear);
}

// Grey (one channel) and BGRA (four channels) inputs both find the QR code. A blank or empty Mat
// yields no regions rather than an error, while a 16-bit image throws OVRA_Exception.
TEST_F(CodeseerOvraScan, AcceptsGreyAndAlphaImagesAndFindsNothingInABlankOne) {
  const cv::Mat scene = ComposeScene({500, 400}, {{DrawSymbol(BarcodeFormat::QRCode, "qr", 4), {250, 200}}});
  cv::Mat grey, bgra;
  cv::cvtColor(scene, grey, cv::COLOR_BGR2GRAY);
  cv::cvtColor(scene, bgra, cv::COLOR_BGR2BGRA);
  Init();
  for (const cv::Mat& image : {grey, bgra}) {
    std::vector<ovra::BarcodeObject> objects;
    ovra::barcode_detect(image, objects);
    ASSERT_FALSE(objects.empty()) << image.channels();
    EXPECT_TRUE(Inside(objects.front().polygon, {250, 200}));
  }
  std::vector<ovra::BarcodeObject> objects;
  ovra::barcode_detect(cv::Mat(400, 500, CV_8UC3, cv::Scalar::all(255)), objects);
  EXPECT_TRUE(objects.empty());
  ovra::barcode_detect(cv::Mat(), objects);
  EXPECT_TRUE(objects.empty());
  EXPECT_THROW(ovra::barcode_detect(cv::Mat(40, 50, CV_16UC3), objects), ovra::OVRA_Exception);
}

}  // namespace
