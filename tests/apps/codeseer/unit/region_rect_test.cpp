/*
 * Tests how a detector polygon becomes a decoding rectangle. RegionOfPolygon takes the bounding
 * box, widens it by 30 pixels on each side, rounds outwards and clips it to the image. RectCorners
 * lists the inclusive corner pixels of a rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "barcode_decoding.h"
#include "region_decoding.h"

namespace codeseer {
namespace {

struct RegionCase {
  const char* name;
  std::vector<cv::Point2f> polygon;
  cv::Rect region;
};

// Points spanning 100 to 200 by 80 to 150 widen to 70 to 230 by 50 to 180, giving x 70, y 50,
// width 160, height 130. A box whose widened edge only reaches the border (430 minus 30 is 400,
// the width) is empty, as are no points and NaN. Huge values clip to the whole image.
TEST(CodeseerRegionOfPolygon, WidensByThirtyRoundsOutwardsAndClips) {
  const cv::Size image(400, 300);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge = 1e20f;
  const RegionCase cases[] = {
      {"inside", {{100, 80}, {200, 80}, {200, 150}, {100, 150}}, {70, 50, 160, 130}},
      {"fractions round outwards", {{100.5f, 80.25f}, {199.5f, 149.75f}}, {70, 50, 160, 130}},
      {"single point", {{200, 150}}, {170, 120, 60, 60}},
      {"past every border", {{-40, -20}, {420, -20}, {420, 330}}, {0, 0, 400, 300}},
      {"margin reaches into the image", {{-25, 50}, {-10, 60}, {-10, 80}}, {0, 20, 20, 90}},
      {"wholly outside", {{1000, 1000}, {1100, 1000}, {1100, 1100}}, {}},
      {"outside by exactly the margin", {{430, 10}, {440, 20}}, {}},
      {"no points", {}, {}},
      {"not a number", {{nan, 10}, {20, 20}}, {}},
      {"beyond int range", {{-huge, -huge}, {huge, huge}}, {0, 0, 400, 300}},
  };
  for (const RegionCase& c : cases) EXPECT_EQ(RegionOfPolygon(c.polygon, image), c.region) << c.name;
  EXPECT_EQ(RegionOfPolygon({{10, 10}}, cv::Size(0, 300)), cv::Rect()) << "image without columns";
}

TEST(CodeseerRectCorners, AreTheLastPixelsInsideTheRectangle) {
  // Corners run clockwise from the top left and use x + width - 1, so 70 + 160 - 1 = 229. A zero
  // or negative size gives no corners.
  EXPECT_EQ(RectCorners({70, 50, 160, 130}),
            (std::vector<cv::Point2f>{{70, 50}, {229, 50}, {229, 179}, {70, 179}}));
  EXPECT_TRUE(RectCorners({5, 5, 0, 10}).empty());
  EXPECT_TRUE(RectCorners({5, 5, 10, -1}).empty());
}

}  // namespace
}  // namespace codeseer
