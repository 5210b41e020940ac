// The port's icon image in the two forms Windows reads icons in: the image of one icon
// resource (a 32-bit DIB with its AND mask, what CreateIconFromResourceEx takes and an
// RT_ICON resource holds) and an .ico file of several images. Plain C++, shared by the
// window-system adapter and the resource test on Linux.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/window_system.h"

namespace pd::win32 {

// BITMAPINFOHEADER (height doubled for the mask), the pixels bottom-up as BGRA, then the
// 1-bit AND mask (rows padded to 32 bits; set where the pixel is fully transparent).
std::vector<std::uint8_t> EncodeIconImage(const IconImage& image);

// Reads EncodeIconImage's form back (32 bits per pixel only); false on anything else.
bool DecodeIconImage(const std::uint8_t* data, std::size_t size, IconImage* image);

// An .ico file holding `images` in that order.
std::vector<std::uint8_t> EncodeIcoFile(const std::vector<IconImage>& images);

}  // namespace pd::win32
