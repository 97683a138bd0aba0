// The detector-guided path and its fallbacks, with the detector's regions
// and failures fixed through its test control file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "barcode_images.h"
#include "cli_images.h"
#include "codeseer_sandbox.h"

namespace codeseer_test {
namespace {

using nlohmann::json;

// This builds a JSON array of [x, y] pairs in the program's points format.
json Points(const std::vector<std::pair<double, double>>& points) {
  json array = json::array();
  for (const auto& [x, y] : points) array.push_back({x, y});
  return array;
}

// True when every point lies in the box.
bool AllWithin(const json& points, double x0, double y0, double x1, double y1) {
  for (const json& point : points) {
    const double x = point.at(0).get<double>(), y = point.at(1).get<double>();
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  }
  // An empty or null array counts as false, so a missing points field fails the check.
  return !points.empty();
}

class CodeseerDetectorPaths : public ::testing::Test {
 protected:
  // The regions are written to the detector control file before the run. stderr must stay empty
  // because the region path prints no diagnostics.
  ProgramRun RunWithRegions(const json& regions, const std::string& image_name) {
    sandbox_.SetDetectorControl({{"regions", regions}});
    ProgramRun run = sandbox_.Run({"--image", image_name});
    EXPECT_EQ(run.err, "");
    return run;
  }
  CodeseerSandbox sandbox_;
};

TEST_F(CodeseerDetectorPaths, PolygonsOfFourOrMorePointsAreReportedAsGiven) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  // The fractional coordinates check that the points come back unrounded.
  const json five = Points({{130.5, 90}, {260, 90}, {275, 150}, {260, 210}, {130.5, 210.25}});
  const ProgramRun run = RunWithRegions(json::array({five}), "lone.png");
  ASSERT_EQ(run.exit_code, 0);
  const json result = run.Json();
  EXPECT_EQ(result["text"], "lone");
  EXPECT_EQ(result["points"], five);
  // One region decoded: the whole image was not decoded on top.
  EXPECT_EQ(result["count"], 1);
}

struct RegionCase {
  const char* name;
  json polygon;
  json points;
};

TEST_F(CodeseerDetectorPaths, ShorterPolygonsReportTheirWidenedClippedRegion) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  // For three points spanning x 140..255 and y 95..205, the region is reported as x 110..284 and y
  // 65..234. Points outside the 400x300 image clip to 0..399 and 0..299.
  const RegionCase cases[] = {
      {"three points inside", Points({{140, 95}, {255, 95}, {255, 205}}),
       Points({{110, 65}, {284, 65}, {284, 234}, {110, 234}})},
      {"past every border", Points({{-40, -20}, {420, -20}, {420, 330}}),
       Points({{0, 0}, {399, 0}, {399, 299}, {0, 299}})},
  };
  for (const RegionCase& c : cases) {
    const ProgramRun run = RunWithRegions(json::array({c.polygon}), "lone.png");
    ASSERT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.Json()["points"], c.points) << c.name;
  }
}

TEST_F(CodeseerDetectorPaths, WithoutAUsefulRegionTheWholeImageIsDecoded) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  const RegionCase cases[] = {
      {"no regions", json::array(), {}},
      {"a polygon without points", json::array({json::array()}), {}},
      {"a polygon wholly outside", json::array({Points({{1000, 1000}, {1100, 1000}, {1100, 1100}, {1000, 1100}})}),
       {}},
      {"a region without a code", json::array({Points({{10, 10}, {40, 10}, {40, 30}, {10, 30}})}), {}},
  };
  for (const RegionCase& c : cases) {
    const ProgramRun run = RunWithRegions(c.polygon, "lone.png");
    ASSERT_EQ(run.exit_code, 0) << c.name;
    const json result = run.Json();
    EXPECT_EQ(result["text"], "lone") << c.name;
    // The decoder's own corners of the symbol.
    EXPECT_TRUE(AllWithin(result["points"], 145, 95, 255, 205)) << c.name << ": " << result["points"];
    EXPECT_EQ(result["points"].size(), 4u) << c.name;
  }
}

TEST_F(CodeseerDetectorPaths, AWholeImageResultWithoutCornersReportsTheImageCorners) {
  // The decoder locates MaxiCode symbols nowhere.
  const cv::Mat maxicode = DrawWithZint("MAXICODE", "corners", 1, sandbox_.Dir());
  sandbox_.Save("maxicode.png", maxicode);
  sandbox_.SetDetectorControl({{"regions", json::array()}});
  // The format filter limits decoding to MaxiCode.
  const ProgramRun run = sandbox_.Run({"--image", "maxicode.png", "--format-hex", FilterHex({"maxicode"})});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  const json result = run.Json();
  EXPECT_EQ(result["format_name"], "MAXICODE");
  const double right = maxicode.cols - 1, bottom = maxicode.rows - 1;
  EXPECT_EQ(result["points"], Points({{0, 0}, {right, 0}, {right, bottom}, {0, bottom}}));
}

TEST_F(CodeseerDetectorPaths, RepeatsAreDroppedButTheSameTextInAnotherFormatIsKept) {
  const cv::Mat image =
      ComposeScene({640, 480}, {{DrawSymbol(ZXing::BarcodeFormat::QRCode, "SAME", 4), {160, 240}},
                                {DrawSymbol(ZXing::BarcodeFormat::Code128, "SAME", 2), {470, 240}}});
  sandbox_.Save("same.png", image);
  // qr_again covers the same QR, so its result repeats the first one and is dropped. The Code 128
  // with the same text is kept because its format differs.
  const json qr_first = Points({{100, 180}, {220, 180}, {220, 300}, {100, 300}});
  const json qr_again = Points({{105, 185}, {215, 185}, {215, 295}, {105, 295}});
  const json code128 = Points({{390, 200}, {550, 200}, {550, 280}, {390, 280}});
  const ProgramRun run = RunWithRegions(json::array({qr_first, qr_again, code128}), "same.png");
  ASSERT_EQ(run.exit_code, 0);
  const json result = run.Json();
  ASSERT_EQ(result["count"], 2) << run.out;
  EXPECT_EQ(result["is_multiple"], true);
  EXPECT_EQ(result["barcodes"][0]["format_name"], "QR_CODE");
  // The kept QR reports the first region's points.
  EXPECT_EQ(result["barcodes"][0]["points"], qr_first);
  EXPECT_EQ(result["barcodes"][1]["format_name"], "CODE_128");
  EXPECT_EQ(result["barcodes"][1]["text"], "SAME");
}

struct FailureCase {
  const char* kind;
  const char* message;
  const char* diagnostic;
};

TEST_F(CodeseerDetectorPaths, AFailedInitialisationFallsBackToTheWholeImage) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  // An "ovra" failure shows its function name before the message, a "standard" one shows the
  // message as is, and any other kind shows a fixed text.
  const FailureCase cases[] = {
      {"ovra", "model missing", "OVRA initialization failed: init_ovra: model missing\n"},
      {"standard", "disk full", "OVRA initialization failed: disk full\n"},
      {"other", "ignored", "OVRA initialization failed: unknown OVRA initialization error\n"},
  };
  for (const FailureCase& c : cases) {
    // The log folder is cleared between cases so each case reads only its own run's detector log.
    std::filesystem::remove_all(sandbox_.Dir() / "log");
    sandbox_.SetDetectorControl({{"init_failure", {{"kind", c.kind}, {"message", c.message}}}});
    const ProgramRun run = sandbox_.Run({"--image", "lone.png"});
    EXPECT_EQ(run.exit_code, 0) << c.kind;
    EXPECT_EQ(run.Json().value("text", ""), "lone") << c.kind;
    EXPECT_EQ(run.err, c.diagnostic) << c.kind;
    // Neither a detection nor a release follows a failed initialisation.
    const std::string log = sandbox_.DetectorLog();
    EXPECT_NE(log.find("init failed"), std::string::npos) << c.kind;
    EXPECT_EQ(log.find("detect"), std::string::npos) << c.kind;
    EXPECT_EQ(log.find("release"), std::string::npos) << c.kind;
  }
}

TEST_F(CodeseerDetectorPaths, AFailedDetectionIsReleasedAndFallsBackToTheWholeImage) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  const FailureCase cases[] = {
      {"ovra", "bad frame", "OVRA barcode detection failed: barcode_detect: bad frame\n"},
      {"standard", "out of memory", "OVRA barcode detection failed: out of memory\n"},
      {"other", "ignored", "OVRA barcode detection failed: unknown error\n"},
  };
  for (const FailureCase& c : cases) {
    std::filesystem::remove_all(sandbox_.Dir() / "log");
    sandbox_.SetDetectorControl({{"detect_failure", {{"kind", c.kind}, {"message", c.message}}}});
    const ProgramRun run = sandbox_.Run({"--image", "lone.png"});
    EXPECT_EQ(run.exit_code, 0) << c.kind;
    EXPECT_EQ(run.Json().value("text", ""), "lone") << c.kind;
    EXPECT_EQ(run.err, c.diagnostic) << c.kind;
    EXPECT_NE(sandbox_.DetectorLog().find("release"), std::string::npos) << c.kind;
  }
}

TEST_F(CodeseerDetectorPaths, TheLibraryGetsTheLogAndModelFoldersBesideTheProgram) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  ASSERT_EQ(sandbox_.Run({"--image", "lone.png"}).exit_code, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox_.Dir() / "log")) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names.size(), 1u);
  // Exactly one log file is made, named codeseer_ with 8 digits, an underscore, 6 digits and .txt.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(codeseer_\d{8}_\d{6}\.txt)"))) << names[0];
  const std::string log = sandbox_.DetectorLog();
  EXPECT_NE(log.find("init model_dir=" + (sandbox_.Dir() / "ovra_model").string() + "\n"), std::string::npos) << log;
  // Initialised, one detection, released, in that order.
  const size_t init = log.find("init done"), detect = log.find("detect image=400x300"), release = log.find("release");
  EXPECT_LT(init, detect);
  EXPECT_LT(detect, release);
  EXPECT_NE(release, std::string::npos);
}

TEST_F(CodeseerDetectorPaths, ALogFolderThatCannotBeMadeDoesNotStopTheRun) {
  sandbox_.Save("lone.png", LoneQr("lone"));
  // A plain file named "log" blocks the folder, and the run must still succeed with nothing
  // printed on stderr.
  std::ofstream(sandbox_.Dir() / "log") << "a file where the folder would go";
  const ProgramRun run = sandbox_.Run({"--image", "lone.png"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(CodeseerDetectorPaths, ATooLongProgramPathMakesTheWorkingFolderTheProgramFolder) {
  // The program's own path is 260 characters or more.
  std::filesystem::path deep = sandbox_.Dir() / "install";
  while (deep.string().size() < 280) deep /= "a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  std::filesystem::copy_file(sandbox_.Program(), deep / "codeseer");
  const std::filesystem::path work = sandbox_.Dir() / "work";
  std::filesystem::create_directories(work / "ovra_model");
  const json five = Points({{140, 95}, {255, 95}, {260, 150}, {255, 205}, {140, 205}});
  // The control file exists only under the working folder, so returning `five` proves the model
  // folder was taken from there.
  std::ofstream(work / "ovra_model" / "ovra_test_control.json") << json{{"regions", json::array({five})}}.dump();
  sandbox_.Save("work/lone.png", LoneQr("lone"));

  // The copied program runs with `work` as its working folder.
  const ProgramRun run = RunProgram(deep / "codeseer", {"--image", "lone.png"}, work);
  ASSERT_EQ(run.exit_code, 0);
  // The model folder was found relative to the working folder...
  EXPECT_EQ(run.Json()["points"], five);
  // ...and the log folder made there.
  EXPECT_TRUE(std::filesystem::is_directory(work / "log"));
  EXPECT_FALSE(std::filesystem::exists(deep / "log"));
}

}  // namespace
}  // namespace codeseer_test
