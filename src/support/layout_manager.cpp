#include "support/layout_manager.h"

#include <cstdlib>

#include "support/font_cache.h"
#include "support/localized_strings.h"
#include "support/program_context.h"
#include "terminal/terminal_library.h"

namespace pd {
namespace {

// Class names are read up to this many characters.
constexpr std::size_t kClassNameChars = 255;

// Division by 2 with the remainder dropped toward zero: half(-3) = -1.
std::int32_t Half(std::int64_t x) { return static_cast<std::int32_t>(x / 2); }

std::int32_t MinimumTextHeight(std::int32_t libraryLanguage) {
  switch (libraryLanguage) {
    case kLangEnglish:
      return 9;
    case kLangChinese:
      return 11;
    default:
      return 10;
  }
}

bool LanguageApplies(std::int32_t code, std::int32_t language) {
  switch (code) {
    case kLangJapanese:
    case kLangEnglish:
    case kLangChinese:
      return language == code;
    case kApplyEnglishOrChinese:
      return language == kLangEnglish || language == kLangChinese;
    case kApplyJapaneseOrChinese:
      return language == kLangJapanese || language == kLangChinese;
    case kApplyJapaneseOrEnglish:
      return language == kLangJapanese || language == kLangEnglish;
    default:
      return true;
  }
}

bool Contains(const WString& text, std::u16string_view part) {
  return text.find(part) != WString::npos;
}

void VisitChildren(IWindowSystem& windows, Hwnd parent, WindowVisitor visit,
                   void* userValue) {
  for (Hwnd child = windows.GetWindow(parent, kGwChild); child != nullptr;
       child = windows.GetWindow(child, kGwHwndNext)) {
    visit(child, userValue);
    VisitChildren(windows, child, visit, userValue);
  }
}

// A window's text-height ratio: heights are multiplied by numerator / denominator, cut
// toward zero.
struct TextRatio {
  std::int32_t numerator = 1;
  std::int32_t denominator = 1;
  std::int64_t Scale(std::int64_t h) const { return h * numerator / denominator; }
};

// The ratio for a window of that class and style, given the dialog font's ratio: text-bearing
// controls take the font's (a combo box's numerator 11 counts as 10); bitmap statics, group
// boxes and other classes keep 1:1.
TextRatio TextRatioFor(const WString& className, std::uint32_t style, const TextRatio& font) {
  if (font.numerator == font.denominator || font.denominator == 0) return {};
  if (Contains(className, u"Edit")) return font;
  if (Contains(className, u"static")) return (style & 0xF) == kSsBitmap ? TextRatio{} : font;
  if (Contains(className, u"Button")) {
    return (style & kBsTypeMask) == kBsGroupBox ? TextRatio{} : font;
  }
  if (Contains(className, u"combobox")) {
    return {font.numerator == 11 ? 10 : font.numerator, font.denominator};
  }
  return {};
}

// Status-bar state; outputs start at 0 so that a failed query reads as "not shown".
struct StatusBar {
  std::int32_t shown = 0;
  std::int32_t bits = 0;
  std::int32_t height = 0;
  std::int32_t second = 0;
};

}  // namespace

int ForEachDescendant(const Platform& platform, Hwnd window, WindowVisitor visit,
                      void* userValue) {
  if (visit == nullptr) {
    platform.kernel.SetLastError(kErrorInvalidParameter);
    return 0;
  }
  IWindowSystem& windows = platform.windows;
  if (windows.GetWindow(window, kGwChild) == nullptr) return 0;
  VisitChildren(windows, window, visit, userValue);
  return 1;
}

struct LayoutManager::PassVisit {
  LayoutManager* manager;
  RescalePass pass;
};

LayoutManager::LayoutManager(ProgramContext& ctx) : ctx_(ctx) {}

// The font belongs to the font cache.
LayoutManager::~LayoutManager() = default;

Font* LayoutManager::GetFont(std::int32_t height, const WChar* faceName) {
  return ctx_.Fonts().GetFont(height, faceName);
}

void LayoutManager::Attach(Hwnd dialog) {
  IWindowSystem& windows = ctx_.platform().windows;
  dialog_ = dialog;
  layoutMode_ = ctx_.screenLayoutMode.load();
  if (layoutMode_ == 1) return;

  const std::int32_t minimum = MinimumTextHeight(LibraryLanguage(ctx_));
  if (fontReady_ == 0) {
    const HFont dialogFont = reinterpret_cast<HFont>(windows.SendMessage(dialog, kWmGetFont, 0, 0));
    LogFont description;
    if (dialogFont == nullptr || !windows.GetFontDescription(dialogFont, &description)) {
      // Nothing to scale from: leave the dialog as it is and stay inert.
      layoutMode_ = 1;
      return;
    }
    const std::int32_t h = description.height;
    std::int32_t a = Half(std::llabs(static_cast<long long>(h)));
    if (a < minimum) {
      // A halved height of 0 would make a ratio with denominator 0: keep 1:1 then.
      if (a > 0) {
        fontScaleDenominator_ = a;
        fontScaleNumerator_ = minimum;
      }
      a = minimum;
    }
    description.faceName[kLfFaceSize - 1] = 0;
    font_ = GetFont(h < 0 ? -a : a, description.faceName);
  }
  fontReady_ = 1;

  const auto style = static_cast<std::uint32_t>(windows.GetWindowLong(dialog, kGwlStyle));
  captionOffset_ = (style & kWsCaption) == kWsCaption
                       ? windows.GetSystemMetrics(kSmCyCaption) +
                             windows.GetSystemMetrics(kSmCyDlgFrame)
                       : 0;
  extraHeightWindows_[0] = windows.GetDlgItem(dialog, kExtraHeightControl1);
  extraHeightWindows_[1] = windows.GetDlgItem(dialog, kExtraHeightControl2);

  // Every window inside the dialog first, then the dialog itself.
  const bool captioned = captionOffset_ != 0;
  PassVisit visit{this, captioned ? RescalePass::kBelowCaption : RescalePass::kUncaptioned};
  ForEachDescendant(ctx_.platform(), dialog, &LayoutManager::RescaleVisitor, &visit);
  RescaleWindow(dialog, captioned ? RescalePass::kCaptionedDialog : RescalePass::kUncaptioned);
}

void LayoutManager::RescaleVisitor(Hwnd window, void* visit) {
  const auto* request = static_cast<const PassVisit*>(visit);
  request->manager->RescaleWindow(window, request->pass);
}

void LayoutManager::RescaleWindow(Hwnd window, RescalePass pass) {
  IWindowSystem& windows = ctx_.platform().windows;
  ITerminalLibrary& terminal = ctx_.platform().terminal;

  const HFont handle = font_ != nullptr ? font_->handle() : nullptr;
  windows.SendMessage(window, kWmSetFont, reinterpret_cast<std::uintptr_t>(handle), 1);

  WString className = windows.GetClassName(window);
  if (className.size() > kClassNameChars) className.resize(kClassNameChars);
  const auto style = static_cast<std::uint32_t>(windows.GetWindowLong(window, kGwlStyle));
  const TextRatio ratio =
      TextRatioFor(className, style, TextRatio{fontScaleNumerator_, fontScaleDenominator_});
  const std::int32_t extra =
      (window == extraHeightWindows_[0] || window == extraHeightWindows_[1]) ? 2 : 0;

  Rect r;
  windows.GetWindowRect(window, &r);
  std::int64_t left = r.left;
  std::int64_t top = r.top;
  std::int64_t right = r.right;
  std::int64_t bottom = r.bottom;

  switch (pass) {
    case RescalePass::kUncaptioned: {
      // Position and size halved; a combo box's selection field follows its new height.
      const std::int32_t height = Half(ratio.Scale(bottom - top));
      windows.MoveWindow(window, Half(left), Half(top), Half(right - left), height + extra, true);
      if (Contains(className, u"combobox")) {
        windows.SendMessage(window, kCbSetItemHeight, static_cast<std::uintptr_t>(-1),
                            height + 1);
      }
      break;
    }
    case RescalePass::kBelowCaption: {
      // Screen coordinates become dialog coordinates once the status bar (when shown) and
      // the caption are taken off.
      StatusBar bar;
      terminal.qxGetStatusBarDisplay(&bar.shown, &bar.bits);
      terminal.qxGetStatusBarSize(&bar.height, &bar.second);
      if (bar.shown == 1) {
        top -= bar.height;
        bottom -= bar.height;
      }
      windows.MoveWindow(window, Half(left), Half(top - captionOffset_), Half(right - left),
                         Half(ratio.Scale(bottom - top)) + extra, true);
      break;
    }
    case RescalePass::kCaptionedDialog: {
      // The caption keeps its full height, only the client part is halved; below a shown
      // status bar the dialog keeps its top edge.
      StatusBar bar;
      terminal.qxGetStatusBarDisplay(&bar.shown, &bar.bits);
      const std::int64_t height =
          captionOffset_ + Half(ratio.Scale(bottom - top - captionOffset_)) + extra;
      const std::int64_t y = bar.shown == 1 ? top : Half(top);
      windows.MoveWindow(window, Half(left), static_cast<int>(y), Half(right - left),
                         static_cast<int>(height), true);
      break;
    }
  }
}

void LayoutManager::AdjustControl(int id, std::int32_t dx, std::int32_t dy, std::int32_t dw,
                                  std::int32_t dh, std::int32_t languageCode) {
  if (layoutMode_ == 1) return;
  if (!LanguageApplies(languageCode, LibraryLanguage(ctx_))) return;
  IWindowSystem& windows = ctx_.platform().windows;
  const Hwnd control = windows.GetDlgItem(dialog_, id);
  if (control == nullptr) return;
  Rect r;
  if (!windows.GetWindowRect(control, &r)) return;
  std::int32_t y = r.top + dy;
  if (captionOffset_ > 0) y -= captionOffset_;
  windows.MoveWindow(control, r.left + dx, y, r.Width() + dw, r.Height() + dh, true);
}

}  // namespace pd
