/*
 * Tests PrepareBgrImage. It turns a decoded image of one, three or four channels, at 8-bit,
 * 16-bit, signed 16-bit or float depth, into an 8-bit three-channel image of the same size that
 * does not share the input's pixels. Inputs it cannot use come back as an empty Mat.
 */
#include "image_input.h"

#include <gtest/gtest.h>

namespace codeseer {
namespace {

TEST(CodeseerPrepareBgrImage, AcceptsOneThreeOrFourChannels) {
  for (int channels : {1, 3, 4}) {
    const cv::Mat decoded(4, 6, CV_MAKETYPE(CV_8U, channels), cv::Scalar::all(200));
    const cv::Mat prepared = PrepareBgrImage(decoded);
    EXPECT_EQ(prepared.type(), CV_8UC3) << channels;
    EXPECT_EQ(prepared.size(), decoded.size()) << channels;
    EXPECT_EQ(prepared.at<cv::Vec3b>(2, 3), cv::Vec3b(200, 200, 200)) << channels;
  }
  // Two-channel and empty inputs give an empty Mat, not an exception.
  EXPECT_TRUE(PrepareBgrImage(cv::Mat(4, 6, CV_8UC2, cv::Scalar::all(1))).empty());
  EXPECT_TRUE(PrepareBgrImage(cv::Mat()).empty());
}

// Changing the input afterwards must not reach the result, so a three-channel input is not
// returned as a shared header.
TEST(CodeseerPrepareBgrImage, CopiesRatherThanSharesThreeChannelImages) {
  cv::Mat decoded(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat prepared = PrepareBgrImage(decoded);
  decoded.setTo(cv::Scalar(9, 9, 9));
  EXPECT_EQ(prepared.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}

// Alpha is dropped without reordering or weighting the colours: a zero alpha still leaves 10, 20,
// 30.
TEST(CodeseerPrepareBgrImage, KeepsTheColourOrderOfFourChannels) {
  const cv::Mat decoded(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  EXPECT_EQ(PrepareBgrImage(decoded).at<cv::Vec3b>(1, 1), cv::Vec3b(10, 20, 30));
}

struct DepthCase {
  const char* name;
  int depth;
  double dark, light;  // sample values in the decoded image
  uchar dark8, light8;
};

// Unsigned 16-bit divides by 257, so 10280 gives 40. Floats scale 0 to 1 onto 0 to 255 and
// saturate, so 0.5 rounds to 128. Signed 16-bit is stretched so that here -1000 becomes 0 and 1000
// becomes 255.
TEST(CodeseerPrepareBgrImage, BringsWiderSamplesToEightBits) {
  const DepthCase cases[] = {
      {"16-bit over its full range", CV_16U, 0, 65535, 0, 255},
      {"16-bit mid grey", CV_16U, 257 * 40, 257 * 200, 40, 200},
      {"float from 0 to 1", CV_32F, 0.0, 1.0, 0, 255},
      {"float beyond 1 saturates", CV_32F, 0.5, 3.0, 128, 255},
      {"signed 16-bit by its range", CV_16S, -1000, 1000, 0, 255},
  };
  for (const DepthCase& c : cases) {
    for (int channels : {1, 3, 4}) {
      cv::Mat decoded(2, 2, CV_MAKETYPE(c.depth, channels), cv::Scalar::all(c.light));
      decoded.row(0).setTo(cv::Scalar::all(c.dark));
      const cv::Mat prepared = PrepareBgrImage(decoded);
      ASSERT_EQ(prepared.type(), CV_8UC3) << c.name << ", channels " << channels;
      // Only the middle channel is compared; every channel holds the same value, so this works for
      // all channel counts.
      EXPECT_EQ(prepared.at<cv::Vec3b>(0, 0)[1], c.dark8) << c.name << ", channels " << channels;
      EXPECT_EQ(prepared.at<cv::Vec3b>(1, 0)[1], c.light8) << c.name << ", channels " << channels;
    }
  }
}

}  // namespace
}  // namespace codeseer
