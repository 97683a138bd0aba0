/*
 * Makes synthetic barcode pictures. DrawSymbol renders zxing-cpp's bit matrix into a
 * black-on-white grey symbol with an added quiet zone, and DrawWithZint runs the external zint
 * program for other formats. ComposeScene rotates each symbol about its own centre and pastes it,
 * through a coverage mask, onto a BGR canvas. Blurred, WithNoise and AsPhoto degrade a finished
 * scene; AsPhoto chains lighting, blur and seeded noise, so the same seed always gives the same
 * picture. The two grey-alpha writers produce files by hand, one with libpng and one as plain PAM
 * text plus bytes.
 */
#include "barcode_images.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/TextUtfEncoding.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace codeseer_test {
namespace {

// True when the format belongs to zxing-cpp's LinearCodes set.
bool IsLinear(ZXing::BarcodeFormat format) {
  return (ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes) & format) == format;
}

// Wraps the text in single quotes for the shell; each quote inside becomes '\'' (close, escaped
// quote, reopen). For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Grey and BGRA inputs are converted; any other channel count is cloned as it is, on the
// assumption that it is already BGR.
cv::Mat ToBgr(const cv::Mat& image) {
  cv::Mat bgr;
  if (image.channels() == 1) {
    cv::cvtColor(image, bgr, cv::COLOR_GRAY2BGR);
  } else if (image.channels() == 4) {
    cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
  } else {
    bgr = image.clone();
  }
  return bgr;
}

}  // namespace

cv::Mat DrawSymbol(ZXing::BarcodeFormat format, const std::string& text, int module_pixels, int bar_height) {
  // A margin of 0 makes the quiet zone added below the only border. A requested size of 0 x 0
  // gives the smallest matrix, one element per module.
  const ZXing::BitMatrix bits = ZXing::MultiFormatWriter(format)
                                    .setMargin(0)
                                    .setEncoding(ZXing::CharacterSet::UTF8)
                                    .encode(ZXing::TextUtfEncoding::FromUtf8(text), 0, 0);
  cv::Mat modules(bits.height(), bits.width(), CV_8U);
  for (int y = 0; y < bits.height(); ++y) {
    // Set bits are dark modules and are drawn as 0 (black) on 255 (white).
    for (int x = 0; x < bits.width(); ++x) modules.at<uchar>(y, x) = bits.get(x, y) ? 0 : 255;
  }
  const bool linear = IsLinear(format);
  cv::Mat symbol;
  if (linear) {
    const int width = modules.cols * module_pixels;
    // A linear symbol uses only its first row, stretched to the bar height. For example, 100
    // modules at 2 pixels give a width of 200 and a default height of max(40, 30) = 40.
    cv::resize(modules.row(0), symbol, cv::Size(width, bar_height > 0 ? bar_height : std::max(width / 5, 30)), 0, 0,
               cv::INTER_NEAREST);
  } else {
    cv::resize(modules, symbol, cv::Size(), module_pixels, module_pixels, cv::INTER_NEAREST);
  }
  // The quiet zone is 10 modules for linear codes and 4 for 2D codes; linear codes get only half
  // of it above and below. For example, Code 128 at 2 pixels per module gets 20 pixels on the left
  // and right and 10 on top and bottom.
  const int quiet = (linear ? 10 : 4) * module_pixels;
  cv::copyMakeBorder(symbol, symbol, linear ? quiet / 2 : quiet, linear ? quiet / 2 : quiet, quiet, quiet,
                     cv::BORDER_CONSTANT, cv::Scalar(255));
  return symbol;
}

cv::Mat DrawWithZint(const std::string& zint_type, const std::string& data, int scale,
                     const std::filesystem::path& scratch_dir) {
  const std::filesystem::path output = scratch_dir / ("zint_" + zint_type + ".png");
  const std::string command = "zint --barcode=" + ShellQuote(zint_type) + " --scale=" + std::to_string(scale) +
                              " --quietzones --notext --data=" + ShellQuote(data) + " --output=" +
                              ShellQuote(output.string()) + " >/dev/null 2>&1";
  // std::system returns non-zero when zint fails or cannot be run; zint's own output is discarded
  // by the redirection.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("zint failed: " + command);
  cv::Mat symbol = cv::imread(output.string(), cv::IMREAD_GRAYSCALE);
  // The temporary file is removed before the emptiness check, so a failed read does not leave it
  // behind.
  std::filesystem::remove(output);
  if (symbol.empty()) throw std::runtime_error("zint wrote no image: " + command);
  return symbol;
}

std::vector<cv::Point2f> PlacedCorners(const Placement& placement) {
  const cv::Size2f size(static_cast<float>(placement.symbol.cols), static_cast<float>(placement.symbol.rows));
  cv::Point2f corners[4];
  // RotatedRect angles run clockwise on screen (y down).
  cv::RotatedRect(placement.center, size, -placement.angle_degrees).points(corners);
  return {corners, corners + 4};
}

cv::Mat ComposeScene(cv::Size size, const std::vector<Placement>& placements, const cv::Scalar& background) {
  cv::Mat canvas(size, CV_8UC3, background);
  for (const Placement& placement : placements) {
    const cv::Mat symbol = ToBgr(placement.symbol);
    const cv::Point2f symbol_center(symbol.cols / 2.0f, symbol.rows / 2.0f);
    // A positive angle in getRotationMatrix2D turns the symbol counter-clockwise about its own
    // centre. The translation is then shifted so that this centre lands on the placement centre.
    cv::Mat transform = cv::getRotationMatrix2D(symbol_center, placement.angle_degrees, 1.0);
    transform.at<double>(0, 2) += placement.center.x - symbol_center.x;
    transform.at<double>(1, 2) += placement.center.y - symbol_center.y;
    // The symbol's own quiet zone continues past its edge, so that no seam
    // shows where it meets the canvas.
    cv::Mat warped;
    cv::warpAffine(symbol, warped, transform, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::Mat coverage(size, CV_8U, cv::Scalar(0));
    // Warping an all-white mask of the symbol's size, with nearest-neighbour sampling and a zero
    // border, marks exactly the pixels the turned symbol covers. Pixels outside are not copied,
    // and a later placement overwrites an earlier one where they overlap.
    cv::warpAffine(cv::Mat(symbol.size(), CV_8U, cv::Scalar(255)), coverage, transform, size, cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    warped.copyTo(canvas, coverage);
  }
  return canvas;
}

cv::Mat Blurred(const cv::Mat& image, double sigma) {
  cv::Mat blurred;
  cv::GaussianBlur(image, blurred, cv::Size(), sigma);
  return blurred;
}

cv::Mat WithNoise(const cv::Mat& image, double deviation, unsigned seed) {
  // Signed 16-bit noise can go negative. cv::add with the image's own type saturates the sums back
  // into that type's range.
  cv::Mat noise(image.size(), CV_MAKETYPE(CV_16S, image.channels()));
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::NORMAL, 0, deviation);
  cv::Mat noisy;
  cv::add(image, noise, noisy, cv::noArray(), image.type());
  return noisy;
}

cv::Mat AsPhoto(const cv::Mat& image, unsigned seed) {
  cv::Mat bgr = ToBgr(image);
  cv::Mat photo;
  // Ink at about 25% grey, paper at about 85%, tinted warm.
  bgr.convertTo(photo, CV_32FC3, 0.6 / 255.0, 0.25);
  cv::Mat light(photo.size(), CV_32F);
  for (int y = 0; y < light.rows; ++y) {
    for (int x = 0; x < light.cols; ++x) {
      // The light grows linearly from 0.75 at the top-left corner to about 1.1 at the
      // bottom-right. On 640 x 480, the pixel (639, 479) gets 0.75 + 0.35 * 1118 / 1120, about
      // 1.099.
      light.at<float>(y, x) = 0.75f + 0.35f * static_cast<float>(x + y) / static_cast<float>(light.cols + light.rows);
    }
  }
  std::vector<cv::Mat> planes;
  cv::split(photo, planes);
  const float tint[3] = {0.85f, 0.95f, 1.0f};
  // The planes are in BGR order, so blue is dimmed most and red not at all, which gives the warm
  // tint.
  for (int c = 0; c < 3; ++c) planes[c] = planes[c].mul(light) * tint[c];
  cv::merge(planes, photo);
  // Scaling back by 255 saturates anything above 255; for example, paper at 0.85 * 1.099 * 255 is
  // about 238, while values above 1.0 clip.
  photo.convertTo(photo, CV_8UC3, 255.0);
  return WithNoise(Blurred(photo, 0.8), 6.0, seed);
}

void DrawTextLines(cv::Mat& image, cv::Rect area, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> letter('A', 'Z');
  // Baselines start 24 pixels below the top of the area and repeat every 34 pixels while they stay
  // inside it. Each line gets width / 14 characters, every seventh one a space.
  for (int y = area.y + 24; y < area.y + area.height; y += 34) {
    std::string line;
    for (int i = 0; i < area.width / 14; ++i) line += (i % 7 == 6) ? ' ' : static_cast<char>(letter(random));
    cv::putText(image, line, cv::Point(area.x, y), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(40, 40, 40), 2);
  }
}

void WriteGreyAlphaPng(const std::filesystem::path& path, const cv::Mat& grey) {
  // The unique_ptr closes the file on every exit from the function, including the throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(grey.cols), static_cast<png_uint_32>(grey.rows), 8,
               PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row holds two bytes per pixel, grey then alpha, and reads the input as 8-bit
  // single-channel. Alpha is always 255, fully opaque.
  std::vector<png_byte> row(static_cast<size_t>(grey.cols) * 2);
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      row[2 * x] = grey.at<uchar>(y, x);
      row[2 * x + 1] = 255;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

void WriteGreyAlphaPam(const std::filesystem::path& path, const cv::Mat& grey) {
  std::ofstream out(path, std::ios::binary);
  // The PAM header declares two samples per pixel (grey and alpha) of up to 255, matching the
  // bytes written below.
  out << "P7\nWIDTH " << grey.cols << "\nHEIGHT " << grey.rows
      << "\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      out.put(static_cast<char>(grey.at<uchar>(y, x)));
      out.put(static_cast<char>(255));
    }
  }
  // The stream state is checked only once, after everything has been written.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace codeseer_test
