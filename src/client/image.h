#pragma once
// A frame read back from the screen, written as PNG (through libpng), and the measures the
// screenshot tests take of it: brightness of a region, how much a region differs from a colour.

#include <cstdint>
#include <string>
#include <vector>

namespace kh::client {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top

  const std::uint8_t* pixel(int x, int y) const {
    return &rgba[static_cast<std::size_t>((y * width + x) * 4)];
  }
  // Mean luma (0..255) of the rectangle [x0, x1) x [y0, y1), clipped to the image.
  double meanLuma(int x0, int y0, int x1, int y1) const;
  // Share (0..1) of the rectangle's pixels that are not near the colour (sum of channel
  // differences above `tolerance`).
  double shareUnlike(int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     int tolerance = 24) const;
};

// Writes the image as an 8-bit RGB PNG; false with the reason when the file cannot be written.
bool writePng(const std::string& path, const Image& image, std::string& error);
// Reads an 8-bit RGB or RGBA PNG; false with the reason otherwise.
bool readPng(const std::string& path, Image& image, std::string& error);

}  // namespace kh::client
