// Fits a dialog to a screen 240 pixels wide: halves the dialog font and the position and size
// of the dialog and of every window inside it, allowing for the caption bar and the
// terminal's status bar, and then shifts single controls by pixel offsets. With the screen
// layout mode at 1 it changes nothing. Runs on the dialog thread.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class ProgramContext;
class Font;

// Called for each descendant window with the caller's value.
using WindowVisitor = void (*)(Hwnd window, void* userValue);

// Calls `visit` for every descendant of `window`, depth first, each window before its own
// children, siblings in window order. Returns 1 when `window` has at least one child, else
// 0. A null `visit` is refused: the last error becomes kErrorInvalidParameter and the
// result is 0.
int ForEachDescendant(const Platform& platform, Hwnd window, WindowVisitor visit,
                      void* userValue);

// Controls that get two extra pixels of height.
inline constexpr int kExtraHeightControl1 = 1004;
inline constexpr int kExtraHeightControl2 = 1003;

// Language applicability codes of AdjustControl (the language identifiers themselves mean
// "that language only"; any other value applies always).
inline constexpr std::int32_t kApplyEnglishOrChinese = 5;
inline constexpr std::int32_t kApplyJapaneseOrChinese = 6;
inline constexpr std::int32_t kApplyJapaneseOrEnglish = 4;
inline constexpr std::int32_t kApplyAlways = 7;

class LayoutManager {
 public:
  explicit LayoutManager(ProgramContext& ctx);
  virtual ~LayoutManager();
  LayoutManager(const LayoutManager&) = delete;
  LayoutManager& operator=(const LayoutManager&) = delete;

  // Binds the manager to `dialog` and, unless the screen layout mode is 1, rescales the
  // dialog and all its windows. A dialog that reports no font is left as it is (and the
  // manager then stays inert, as in mode 1).
  void Attach(Hwnd dialog);
  // Moves control `id` of the attached dialog by the pixel offsets, when the layout mode is
  // not 1 and `languageCode` applies to the library language. A missing control is ignored.
  void AdjustControl(int id, std::int32_t dx, std::int32_t dy, std::int32_t dw,
                     std::int32_t dh, std::int32_t languageCode);
  // The cached font for (height, face name).
  Font* GetFont(std::int32_t height, const WChar* faceName);

  // Current state, for the dialog and for tests.
  Font* font() const { return font_; }
  Hwnd dialog() const { return dialog_; }
  Hwnd extraHeightWindow(int slot) const { return extraHeightWindows_[slot]; }
  std::int32_t layoutMode() const { return layoutMode_; }
  std::int32_t captionOffset() const { return captionOffset_; }
  std::int32_t fontScaleNumerator() const { return fontScaleNumerator_; }
  std::int32_t fontScaleDenominator() const { return fontScaleDenominator_; }
  std::int32_t fontReady() const { return fontReady_; }

 private:
  // Which window a rescale is for; each places the window its own way.
  enum class RescalePass {
    kUncaptioned,        // any window of a dialog without caption, the dialog included
    kBelowCaption,       // a window inside a captioned dialog
    kCaptionedDialog,    // the captioned dialog itself, last
  };
  void RescaleWindow(Hwnd window, RescalePass pass);
  // The visiting function of the descendants' rescale; its value is a PassVisit.
  struct PassVisit;
  static void RescaleVisitor(Hwnd window, void* visit);

  ProgramContext& ctx_;
  Font* font_ = nullptr;
  Hwnd dialog_ = nullptr;
  Hwnd extraHeightWindows_[2] = {nullptr, nullptr};
  std::int32_t layoutMode_ = 1;
  // Caption height plus dialog-frame height, 0 without caption.
  std::int32_t captionOffset_ = 0;
  std::int32_t fontScaleDenominator_ = 1;
  std::int32_t fontScaleNumerator_ = 1;
  std::int32_t fontReady_ = 0;
};

}  // namespace pd
