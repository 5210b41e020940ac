// The process-wide cache of fonts, keyed by height and face name. Fonts are made once and
// kept until the cache (one per program instance, ProgramContext::Fonts()) is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace pd {

class ProgramContext;

// Owns one platform font; destroying it deletes the platform font.
class Font {
 public:
  Font(IWindowSystem& windows, HFont handle) : windows_(windows), handle_(handle) {}
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Null when the platform could not create the font.
  HFont handle() const { return handle_; }

 private:
  IWindowSystem& windows_;
  HFont handle_;
};

class FontCache {
 public:
  static constexpr std::int32_t kCapacity = 100;
  static constexpr std::size_t kFaceNameChars = 100;  // terminator included

  explicit FontCache(const ProgramContext& ctx);
  virtual ~FontCache();
  FontCache(const FontCache&) = delete;
  FontCache& operator=(const FontCache&) = delete;

  // The font for (height, face name), made when new: all description fields zero except the
  // height, weight 400, the face name and the character set (kGb2312CharSet when the
  // library language is simplified Chinese, else kAnsiCharSet). Always returns a font
  // object, even when the platform fails to create the font (its handle is then null). Once
  // all 100 entries are in use, a new pair gets a font that is not entered in the cache: the
  // cache still owns it and deletes it at the end, but FindFont never returns it, so each
  // such call makes another.
  Font* GetFont(std::int32_t height, const WChar* faceName);
  // The first entry, in index order, with exactly this height and face name (the face
  // compared case-sensitively, as stored: at most 99 characters); null when none.
  Font* FindFont(std::int32_t height, const WChar* faceName) const;

  std::int32_t count() const { return count_; }
  // Fonts made after the cache was full.
  std::size_t uncachedCount() const { return overflow_.size(); }

 private:
  const ProgramContext& ctx_;
  Font* fonts_[kCapacity] = {};
  std::int32_t heights_[kCapacity] = {};
  WChar faceNames_[kCapacity][kFaceNameChars] = {};
  std::int32_t count_ = 0;
  std::vector<std::unique_ptr<Font>> overflow_;
};

}  // namespace pd
