// An icon image as an icon resource holds it (RT_ICON: a 32-bit DIB with its AND mask, what
// a resource compiler copies from an .ico file) and as the simulated window system keeps it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pd::sim {

// A 32-bit-per-pixel image of an icon (ARGB, row by row from the top).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// BITMAPINFOHEADER (height doubled for the mask), the pixels bottom-up as BGRA, then the
// 1-bit AND mask (rows padded to 32 bits; set where the pixel is fully transparent).
std::vector<std::uint8_t> EncodeIconImage(const IconImage& image);

// Reads that form back (32 bits per pixel only); false on anything else.
bool DecodeIconImage(const std::uint8_t* data, std::size_t size, IconImage* image);

}  // namespace pd::sim
