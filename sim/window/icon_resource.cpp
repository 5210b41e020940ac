/*
 * Converts an IconImage to and from the byte form of an icon resource image and back. Encoding
 * writes a 40-byte info header in little-endian order with the height doubled, then the colour
 * rows bottom-up as BGRA, then 1-bit mask rows set wherever alpha is zero. Decoding checks the
 * header fields and the total size, then reads the colour rows back into top-down ARGB.
 */
#include "window/icon_resource.h"

namespace pd::sim {
namespace {

// Little-endian: the low byte goes first, so 0x1234 is written as 0x34 then 0x12.
void PutWord(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutDword(std::vector<std::uint8_t>& out, std::uint32_t v) {
  PutWord(out, static_cast<std::uint16_t>(v));
  PutWord(out, static_cast<std::uint16_t>(v >> 16));
}

// The top byte is widened to 32 bits before the shift by 24, so the shift is done on an unsigned
// value rather than on an int.
std::uint32_t GetDword(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint16_t GetWord(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

constexpr std::uint32_t kInfoHeaderSize = 40;

// Mask rows are padded to whole 32-bit words: width 20 gives 4 bytes, and width 33 gives 8.
std::size_t MaskRowBytes(int width) { return ((static_cast<std::size_t>(width) + 31) / 32) * 4; }

}  // namespace

std::vector<std::uint8_t> EncodeIconImage(const IconImage& image) {
  std::vector<std::uint8_t> out;
  const int w = image.width;
  const int h = image.height;
  const std::size_t maskRow = MaskRowBytes(w);
  PutDword(out, kInfoHeaderSize);
  PutDword(out, static_cast<std::uint32_t>(w));
  PutDword(out, static_cast<std::uint32_t>(h * 2));  // colour rows and mask rows
  PutWord(out, 1);                                   // planes
  PutWord(out, 32);                                  // bits per pixel
  PutDword(out, 0);                                  // BI_RGB
  // Image size field: for a 16x16 icon this is 16*16*4 + 4*16 = 1088.
  PutDword(out, static_cast<std::uint32_t>(w * h * 4 + maskRow * h));
  PutDword(out, 0);
  PutDword(out, 0);
  PutDword(out, 0);
  PutDword(out, 0);
  // Rows run from the bottom row (y = h-1) up to the top, the order in which this layout stores
  // them.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t argb = image.pixels[static_cast<std::size_t>(y) * w + x];
      out.push_back(static_cast<std::uint8_t>(argb));        // blue
      out.push_back(static_cast<std::uint8_t>(argb >> 8));   // green
      out.push_back(static_cast<std::uint8_t>(argb >> 16));  // red
      out.push_back(static_cast<std::uint8_t>(argb >> 24));  // alpha
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(maskRow, 0);
    for (int x = 0; x < w; ++x) {
      if ((image.pixels[static_cast<std::size_t>(y) * w + x] >> 24) == 0) {
        // Bit 7 of each byte is the leftmost pixel: x = 10 sets bit 0x20 in byte 1.
        row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

bool DecodeIconImage(const std::uint8_t* data, std::size_t size, IconImage* image) {
  if (size < kInfoHeaderSize || GetDword(data) != kInfoHeaderSize) return false;
  const auto w = static_cast<std::int32_t>(GetDword(data + 4));
  const auto h2 = static_cast<std::int32_t>(GetDword(data + 8));
  // Both sides must be 1 to 256, and the stored height must be even because it counts the colour
  // rows and the mask rows.
  if (w <= 0 || w > 256 || h2 <= 0 || h2 % 2 != 0 || h2 / 2 > 256) return false;
  // Offset 14 holds the bit count and offset 16 the compression, which must be 0.
  if (GetWord(data + 14) != 32 || GetDword(data + 16) != 0) return false;
  const int h = h2 / 2;
  const std::size_t colourBytes = static_cast<std::size_t>(w) * h * 4;
  // The mask's bytes are counted in the size check: a 16x16 image needs 40 + 1024 + 64 = 1128
  // bytes.
  if (size < kInfoHeaderSize + colourBytes + MaskRowBytes(w) * h) return false;
  image->width = w;
  image->height = h;
  image->pixels.assign(static_cast<std::size_t>(w) * h, 0);
  const std::uint8_t* p = data + kInfoHeaderSize;
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x, p += 4) {
      image->pixels[static_cast<std::size_t>(y) * w + x] =
          (std::uint32_t{p[3]} << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
    }
  }
  return true;
}

}  // namespace pd::sim
