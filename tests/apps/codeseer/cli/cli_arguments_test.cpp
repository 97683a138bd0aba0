// Arguments, early failures and their exit codes, through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "barcode_images.h"
#include "cli_images.h"
#include "codeseer_sandbox.h"

namespace codeseer_test {
namespace {

// On every early failure the program prints exactly this JSON.
constexpr char kEmptyResult[] = R"({"count":0,"detected":false,"is_multiple":false})";

class CodeseerArguments : public ::testing::Test {
 protected:
  // The fixture holds a decodable QR with text "found", a zero-byte file, a text file named .png
  // and a two-channel PAM image.
  void SetUp() override {
    sandbox_.Save("qr.png", LoneQr("found"));
    // The temporary stream creates an empty file and closes it at the end of the statement.
    std::ofstream(sandbox_.Dir() / "empty.png");
    std::ofstream(sandbox_.Dir() / "notes.png") << "these are notes, not a picture\n";
    WriteGreyAlphaPam(sandbox_.Dir() / "grey_alpha.pam", cv::Mat(40, 40, CV_8U, cv::Scalar(128)));
  }
  CodeseerSandbox sandbox_;
};

struct EarlyExit {
  const char* name;
  std::vector<std::string> arguments;
  int exit_code;
};

TEST_F(CodeseerArguments, EarlyFailuresPrintTheEmptyResultWithTheirExitCode) {
  // The exit codes in these cases are: 2 for no image path given, 3 for a path that cannot be read
  // as a file, 4 for a file that is not an image, and 5 for an unsupported channel count. In "only
  // a filter", --format-hex consumes "7b7d", which leaves no --image. In the last case,
  // "--format-hex" becomes the path, and no such file exists in this fixture.
  const EarlyExit cases[] = {
      {"no arguments", {}, 2},
      {"image flag without value", {"--image"}, 2},
      {"only a filter", {"--format-hex", "7b7d"}, 2},
      {"image flag after the filter's value", {"--format-hex", "7b7d", "--image"}, 2},
      {"empty image path", {"--image", ""}, 3},
      {"missing file", {"--image", "missing.png"}, 3},
      {"empty file", {"--image", "empty.png"}, 3},
      {"folder", {"--image", "."}, 3},
      {"not an image", {"--image", "notes.png"}, 4},
      {"two channels", {"--image", "grey_alpha.pam"}, 5},
      {"a later image replaces an earlier one", {"--image", "qr.png", "--image", "missing.png"}, 3},
      {"a flag is taken as the value", {"--image", "--format-hex", "qr.png"}, 3},
  };
  for (const EarlyExit& c : cases) {
    const ProgramRun run = sandbox_.Run(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.out, kEmptyResult) << c.name;
  }
}

struct Found {
  const char* name;
  std::vector<std::string> arguments;
};

TEST_F(CodeseerArguments, ReadsTheImageThatTheArgumentsName) {
  // A file named like the flag, to show that a value is taken unchanged.
  std::filesystem::copy_file(sandbox_.Dir() / "qr.png", sandbox_.Dir() / "--format-hex");
  const Found cases[] = {
      {"plain", {"--image", "qr.png"}},
      {"the second of two images", {"--image", "missing.png", "--image", "qr.png"}},
      {"other arguments skipped", {"--verbose", "--image", "qr.png", "extra"}},
      {"filter flag in last place skipped", {"--image", "qr.png", "--format-hex"}},
      {"flag-like value", {"--image", "--format-hex"}},
      {"absolute path", {"--image", (sandbox_.Dir() / "qr.png").string()}},
  };
  for (const Found& c : cases) {
    const ProgramRun run = sandbox_.Run(c.arguments);
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.Json().value("text", ""), "found") << c.name;
  }
}

TEST_F(CodeseerArguments, NothingFoundIsExitOne) {
  // A plain white image holds no code. That gives exit 1 and the same empty JSON as the early
  // failures.
  sandbox_.Save("blank.png", cv::Mat(200, 300, CV_8UC3, cv::Scalar(255, 255, 255)));
  const ProgramRun run = sandbox_.Run({"--image", "blank.png"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, kEmptyResult);
}

}  // namespace
}  // namespace codeseer_test
