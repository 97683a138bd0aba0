#include "region_finder.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace ovra {
namespace {

// Images are searched at most this large (longer side, pixels); larger ones
// are reduced first.
constexpr int kMaxWorkingSide = 1280;
// Scales searched: the working image, then halved this many times more.
constexpr int kExtraLevels = 2;
// Smallest image side searched at a level.
constexpr int kMinLevelSide = 64;
// Side of the window that averages the structure tensor, at each level.
constexpr int kTensorWindow = 9;
// Rows of the image whose gradients are worked out together.
constexpr int kBandRows = 64;
// Sobel response of a full black-to-white step is 4 * 255.
constexpr float kFullStepResponse = 1020.0f;
// Gradient products are kept scaled by this to fit 16 bits.
constexpr double kProductScale = 1.0 / 64.0;
// Edge energy below this fraction of a full step is never a barcode.
constexpr float kMinEnergyFraction = 0.06f;
// Coherence above which a region's edges run one way only (linear symbol).
constexpr float kLinearCoherence = 0.72f;
// What a region that is not linear needs of one of these.
constexpr double kMinAxisAlignment = 0.6;
constexpr double kMinInkShare = 0.36;
// Region limits at the level where it is found.
constexpr double kMinRegionArea = 300.0;
constexpr float kMinRegionSide = 12.0f;
// Share of the region's rectangle that its outline fills: lower for the
// ragged pieces that large-moduled symbols fall into at fine scales.
constexpr double kMinFill = 0.75;
// Regions of two levels whose intersection is this much of their union are
// one region.
constexpr double kSameRegionOverlap = 0.6;

struct LevelRegion {
  cv::RotatedRect box;  // in image coordinates
  SymbolKind kind;
  float score;
};

cv::Mat ToGrey(const cv::Mat& image) {
  cv::Mat grey;
  switch (image.channels()) {
    case 3: cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY); break;
    case 4: cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY); break;
    default: grey = image; break;
  }
  return grey;
}

// Per-pixel edge energy (root mean square gradient over the window, 255 for
// a full black-to-white step) and coherence (0: edges in every direction,
// 255: all edges parallel), both 8-bit. The gradients and their products
// are worked out a band of rows at a time: touching fresh memory is the
// greater part of the cost here, and only the two results span the image.
void EdgeFields(const cv::Mat& grey, cv::Mat& energy, cv::Mat& coherence) {
  energy.create(grey.size(), CV_8U);
  coherence.create(grey.size(), CV_8U);
  const int margin = kTensorWindow / 2;
  const cv::Size window(kTensorWindow, kTensorWindow);
  const float energy_scale = 255.0f / kFullStepResponse / std::sqrt(static_cast<float>(kProductScale));
  cv::Mat gx, gy, jxx, jyy, jxy;
  for (int top = 0; top < grey.rows; top += kBandRows) {
    const int bottom = std::min(grey.rows, top + kBandRows);
    const int from = std::max(0, top - margin);
    const int to = std::min(grey.rows, bottom + margin);
    // A band of the image still sees the rows around it when filtered.
    const cv::Mat band = grey.rowRange(from, to);
    cv::Sobel(band, gx, CV_16S, 1, 0, 3);
    cv::Sobel(band, gy, CV_16S, 0, 1, 3);
    // Products scaled by 1/64 stay within 16 bits (|g| <= 1020).
    cv::multiply(gx, gx, jxx, kProductScale, CV_16S);
    cv::multiply(gy, gy, jyy, kProductScale, CV_16S);
    cv::multiply(gx, gy, jxy, kProductScale, CV_16S);
    cv::boxFilter(jxx, jxx, -1, window);
    cv::boxFilter(jyy, jyy, -1, window);
    cv::boxFilter(jxy, jxy, -1, window);
    for (int y = top; y < bottom; ++y) {
      const short* xx = jxx.ptr<short>(y - from);
      const short* yy = jyy.ptr<short>(y - from);
      const short* xy = jxy.ptr<short>(y - from);
      uchar* e = energy.ptr<uchar>(y);
      uchar* c = coherence.ptr<uchar>(y);
      for (int x = 0; x < grey.cols; ++x) {
        const float trace = static_cast<float>(xx[x]) + static_cast<float>(yy[x]);
        const float difference = static_cast<float>(xx[x]) - static_cast<float>(yy[x]);
        const float mixed = static_cast<float>(xy[x]);
        e[x] = cv::saturate_cast<uchar>(std::sqrt(trace) * energy_scale);
        c[x] = cv::saturate_cast<uchar>(255.0f * std::sqrt(difference * difference + 4.0f * mixed * mixed) /
                                        (trace + 1.0f));
      }
    }
  }
}

cv::Mat DenseEdgeMask(const cv::Mat& energy) {
  cv::Mat mask;
  const double otsu = cv::threshold(energy, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const double floor = 255.0 * kMinEnergyFraction;
  if (otsu < floor) cv::threshold(energy, mask, floor, 255, cv::THRESH_BINARY);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
  return mask;
}

// Share of dark samples inside the region (Otsu's split of its own
// samples): printed symbols are about half ink, text far less.
double InkShare(const cv::Mat& grey, const cv::Mat& inside) {
  std::vector<uchar> samples;
  for (int y = 0; y < grey.rows; ++y) {
    const uchar* g = grey.ptr<uchar>(y);
    const uchar* m = inside.ptr<uchar>(y);
    for (int x = 0; x < grey.cols; ++x) {
      if (m[x] != 0) samples.push_back(g[x]);
    }
  }
  if (samples.empty()) return 0.0;
  cv::Mat split;
  const double threshold = cv::threshold(cv::Mat(samples), split, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const auto dark = std::count_if(samples.begin(), samples.end(), [&](uchar v) { return v <= threshold; });
  return static_cast<double>(dark) / static_cast<double>(samples.size());
}

// How square the edge directions inside the region are: 1 when every edge
// runs along one of two perpendicular axes (bars, modules, stacked rows),
// lower for the strokes and curves of text and for texture. Each gradient
// g = gx + i gy adds its strength times the unit vector of four times its
// angle, g^4 / |g|^3, so that both axes count alike.
double AxisAlignment(const cv::Mat& grey, const cv::Mat& inside) {
  cv::Mat gx, gy;
  cv::Sobel(grey, gx, CV_16S, 1, 0, 3);
  cv::Sobel(grey, gy, CV_16S, 0, 1, 3);
  double sum_cos = 0.0, sum_sin = 0.0, sum_weight = 0.0;
  for (int y = 0; y < gx.rows; ++y) {
    const short* dx = gx.ptr<short>(y);
    const short* dy = gy.ptr<short>(y);
    const uchar* m = inside.ptr<uchar>(y);
    for (int x = 0; x < gx.cols; ++x) {
      if (m[x] == 0 || (dx[x] == 0 && dy[x] == 0)) continue;
      const double xx = static_cast<double>(dx[x]) * dx[x];
      const double yy = static_cast<double>(dy[x]) * dy[x];
      const double xy = static_cast<double>(dx[x]) * dy[x];
      const double squared = xx + yy;
      const double strength = std::sqrt(squared);
      const double difference = xx - yy;
      sum_cos += (difference * difference - 4.0 * xy * xy) / (squared * strength);
      sum_sin += 4.0 * xy * difference / (squared * strength);
      sum_weight += strength;
    }
  }
  return sum_weight > 0.0 ? std::hypot(sum_cos, sum_sin) / sum_weight : 0.0;
}

// Linear symbols pass on their coherence; others need square edge
// directions or about half ink, which text and texture lack.
bool LooksLikeASymbol(bool linear, const cv::Mat& grey, const cv::Mat& inside) {
  return linear || AxisAlignment(grey, inside) >= kMinAxisAlignment || InkShare(grey, inside) >= kMinInkShare;
}

std::vector<LevelRegion> FindAtLevel(const cv::Mat& grey, float to_image_scale) {
  cv::Mat energy, coherence;
  EdgeFields(grey, energy, coherence);
  const cv::Mat mask = DenseEdgeMask(energy);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<LevelRegion> regions;
  for (const auto& contour : contours) {
    const double area = cv::contourArea(contour);
    if (area < kMinRegionArea) continue;
    cv::RotatedRect box = cv::minAreaRect(contour);
    if (std::min(box.size.width, box.size.height) < kMinRegionSide) continue;
    if (area < kMinFill * box.size.area()) continue;
    const cv::Rect bounds = cv::boundingRect(contour);
    cv::Mat inside = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::drawContours(inside, std::vector<std::vector<cv::Point>>{contour}, 0, cv::Scalar(255), cv::FILLED,
                     cv::LINE_8, cv::noArray(), 0, -bounds.tl());
    const float mean_coherence = static_cast<float>(cv::mean(coherence(bounds), inside)[0]) / 255.0f;
    const float mean_energy = static_cast<float>(cv::mean(energy(bounds), inside)[0]) / 255.0f;
    const bool linear = mean_coherence >= kLinearCoherence;
    if (!LooksLikeASymbol(linear, grey(bounds), inside)) continue;
    box.center *= to_image_scale;
    box.size.width *= to_image_scale;
    box.size.height *= to_image_scale;
    regions.push_back({box, linear ? SymbolKind::Linear : SymbolKind::Matrix, mean_energy});
  }
  return regions;
}

double Overlap(const cv::RotatedRect& a, const cv::RotatedRect& b) {
  std::vector<cv::Point2f> intersection;
  if (cv::rotatedRectangleIntersection(a, b, intersection) == cv::INTERSECT_NONE) return 0.0;
  const double shared = cv::contourArea(intersection);
  return shared / (a.size.area() + b.size.area() - shared);
}

// Corners clockwise from the one nearest the origin.
std::vector<cv::Point2f> Corners(const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  // Whole pixels: the edges are not found any finer.
  std::vector<cv::Point2f> polygon;
  for (const cv::Point2f& corner : corners) polygon.emplace_back(std::round(corner.x), std::round(corner.y));
  // RotatedRect::points runs clockwise in image coordinates (y down).
  const auto first = std::min_element(polygon.begin(), polygon.end(), [](const cv::Point2f& a, const cv::Point2f& b) {
    return a.x + a.y < b.x + b.y;
  });
  std::rotate(polygon.begin(), first, polygon.end());
  return polygon;
}

BarcodeObject ToObject(const LevelRegion& region) {
  BarcodeObject object;
  object.polygon = Corners(region.box);
  object.kind = region.kind;
  object.score = region.score;
  const cv::RotatedRect& box = region.box;
  object.angle = box.size.width >= box.size.height ? box.angle : box.angle + 90.0f;
  return object;
}

}  // namespace

std::vector<BarcodeObject> FindBarcodeRegions(const cv::Mat& image) {
  if (image.empty()) return {};
  cv::Mat grey = ToGrey(image);
  float scale = 1.0f;
  const int longer = std::max(grey.cols, grey.rows);
  if (longer > kMaxWorkingSide) {
    scale = static_cast<float>(longer) / kMaxWorkingSide;
    cv::resize(grey, grey, cv::Size(), 1.0 / scale, 1.0 / scale, cv::INTER_AREA);
  }
  std::vector<LevelRegion> found;
  for (int level = 0; level <= kExtraLevels; ++level) {
    if (level > 0) {
      if (std::min(grey.cols, grey.rows) / 2 < kMinLevelSide) break;
      cv::pyrDown(grey, grey);
      scale *= 2.0f;
    }
    for (const LevelRegion& region : FindAtLevel(grey, scale)) {
      const bool known = std::any_of(found.begin(), found.end(), [&](const LevelRegion& kept) {
        return Overlap(kept.box, region.box) >= kSameRegionOverlap;
      });
      if (!known) found.push_back(region);
    }
  }
  std::vector<BarcodeObject> objects;
  for (const LevelRegion& region : found) objects.push_back(ToObject(region));
  // Reading order: by the top edge, then left to right.
  std::sort(objects.begin(), objects.end(), [](const BarcodeObject& a, const BarcodeObject& b) {
    const cv::Rect ra = cv::boundingRect(a.polygon), rb = cv::boundingRect(b.polygon);
    return ra.y != rb.y ? ra.y < rb.y : ra.x < rb.x;
  });
  return objects;
}

}  // namespace ovra
