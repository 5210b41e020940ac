/*
 * Keeps up to 100 fonts in parallel fixed arrays indexed by insertion order, plus an overflow list
 * for fonts made once the arrays are full. GetFont asks FindFont first and creates a platform font
 * only on a miss.
 */
#include "support/font_cache.h"

#include <algorithm>

#include "support/localized_strings.h"
#include "support/program_context.h"

namespace pd {
namespace {

// Copies `faceName` into a zero-terminated field of `capacity` characters, cutting it when
// it is longer.
void CopyFace(WChar* field, std::size_t capacity, const WChar* faceName) {
  std::size_t i = 0;
  if (faceName != nullptr) {
    // Copies at most capacity - 1 characters, then zero-fills the rest of the field, so stored
    // names compare equal only when their whole fields match.
    for (; i + 1 < capacity && faceName[i] != 0; ++i) field[i] = faceName[i];
  }
  std::fill(field + i, field + capacity, WChar{0});
}

}  // namespace

Font::~Font() {
  if (handle_ != nullptr) windows_.DeleteFont(handle_);
}

FontCache::FontCache(const ProgramContext& ctx) : ctx_(ctx) {}

FontCache::~FontCache() {
  for (std::int32_t i = 0; i < count_; ++i) delete fonts_[i];
}

Font* FontCache::FindFont(std::int32_t height, const WChar* faceName) const {
  WChar face[kFaceNameChars];
  CopyFace(face, kFaceNameChars, faceName);
  for (std::int32_t i = 0; i < count_; ++i) {
    // The zero padding makes the full-field comparison exact. "Tahoma" and "Tahoma Bold" differ at
    // the seventh character, where one field holds zero.
    if (heights_[i] == height && std::equal(face, face + kFaceNameChars, faceNames_[i])) {
      return fonts_[i];
    }
  }
  return nullptr;
}

Font* FontCache::GetFont(std::int32_t height, const WChar* faceName) {
  if (Font* found = FindFont(height, faceName)) return found;

  LogFont description;
  description.height = height;
  description.weight = 400;
  description.charSet = LibraryLanguage(ctx_) == kLangChinese ? kGb2312CharSet : kAnsiCharSet;
  CopyFace(description.faceName, kLfFaceSize, faceName);
  IWindowSystem& windows = ctx_.platform().windows;
  auto font = std::make_unique<Font>(windows, windows.CreateFontIndirect(description));

  // A full cache still hands out a live font. It is kept in overflow_, so it is freed when the
  // cache is destroyed.
  if (count_ >= kCapacity) {
    overflow_.push_back(std::move(font));
    return overflow_.back().get();
  }
  const std::int32_t index = count_;
  fonts_[index] = font.release();
  heights_[index] = height;
  CopyFace(faceNames_[index], kFaceNameChars, faceName);
  ++count_;
  return fonts_[index];
}

}  // namespace pd
