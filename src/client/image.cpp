/*
 * Measures regions of an RGBA image and moves images to and from PNG files. The measuring methods
 * clamp their rectangle to the image and then walk its pixels; the PNG functions report failure
 * through a false result and a message in error.
 */
#include "client/image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kh::client {

// The right and bottom edges are exclusive. An empty rectangle, or one with swapped corners, gives
// 0. The weights apply to the stored bytes as they are, so pure green at 255 gives about 182.4.
double Image::meanLuma(int x0, int y0, int x1, int y1) const {
  x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
  y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
  double sum = 0;
  long count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = pixel(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
      ++count;
    }
  return count ? sum / double(count) : 0;
}

// A pixel's difference is the sum over red, green and blue; alpha is ignored. (13, 18, 30) against
// (10, 20, 30) differs by 5, which is alike at tolerance 5 and unlike at 4.
double Image::shareUnlike(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g,
                          std::uint8_t b, int tolerance) const {
  x0 = std::clamp(x0, 0, width), x1 = std::clamp(x1, 0, width);
  y0 = std::clamp(y0, 0, height), y1 = std::clamp(y1, 0, height);
  long unlike = 0, count = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = pixel(x, y);
      const int d = std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b);
      unlike += d > tolerance;
      ++count;
    }
  return count ? double(unlike) / double(count) : 0;
}

bool writePng(const std::string& path, const Image& image, std::string& error) {
  // The row loop reads width * 4 bytes per row unchecked, so the buffer has to match the size
  // exactly.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
    error = "no image to write";
    return false;
  }
  // The file closes itself on each return below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    error = "libpng could not start";
    return false;
  }
  // Allocated before setjmp, so that a jump back from libpng does not skip over the vector's
  // construction.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  // libpng reports errors by jumping back here, which makes setjmp return nonzero; the calls below
  // therefore have no checks of their own.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "libpng failed writing " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixel(0, y);
    for (int x = 0; x < image.width; ++x) {
      // Alpha is dropped: three of the four source bytes go into the RGB row.
      row[static_cast<std::size_t>(x) * 3] = src[x * 4];
      row[static_cast<std::size_t>(x) * 3 + 1] = src[x * 4 + 1];
      row[static_cast<std::size_t>(x) * 3 + 2] = src[x * 4 + 2];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may fail to reach the disk only now, and the result of the automatic fclose is
  // not looked at.
  if (std::fflush(file.get()) != 0) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool readPng(const std::string& path, Image& image, std::string& error) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    error = path + ": " + img.message;
    return false;
  }
  // libpng converts whatever the file holds to four bytes per pixel, the layout Image uses.
  img.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(img.width);
  image.height = static_cast<int>(img.height);
  image.rgba.assign(PNG_IMAGE_SIZE(img), 0);
  // A row stride of 0 means tightly packed rows from the top. On failure image already has its new
  // size, so callers should not use its pixels.
  if (!png_image_finish_read(&img, nullptr, image.rgba.data(), 0, nullptr)) {
    error = path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

}  // namespace kh::client
