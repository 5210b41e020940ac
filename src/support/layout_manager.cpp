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

  ForEachDescendant(ctx_.platform(), dialog, &LayoutManager::RescaleVisitor, this);
  // The negative offset marks the dialog's own rescale; RescaleWindow restores the sign.
  captionOffset_ = -captionOffset_;
  RescaleWindow(dialog);
}

void LayoutManager::RescaleVisitor(Hwnd window, void* self) {
  static_cast<LayoutManager*>(self)->RescaleWindow(window);
}

void LayoutManager::RescaleWindow(Hwnd window) {
  IWindowSystem& windows = ctx_.platform().windows;
  ITerminalLibrary& terminal = ctx_.platform().terminal;

  const HFont handle = font_ != nullptr ? font_->handle() : nullptr;
  windows.SendMessage(window, kWmSetFont, reinterpret_cast<std::uintptr_t>(handle), 1);

  WString className = windows.GetClassName(window);
  if (className.size() > kClassNameChars) className.resize(kClassNameChars);
  const auto style = static_cast<std::uint32_t>(windows.GetWindowLong(window, kGwlStyle));
  const bool isCombo = Contains(className, u"combobox");

  std::int32_t numerator = 1;
  std::int32_t denominator = 1;
  if (fontScaleNumerator_ != fontScaleDenominator_ && fontScaleDenominator_ != 0) {
    if (Contains(className, u"Edit")) {
      numerator = fontScaleNumerator_;
      denominator = fontScaleDenominator_;
    } else if (Contains(className, u"static")) {
      if ((style & 0xF) != kSsBitmap) {
        numerator = fontScaleNumerator_;
        denominator = fontScaleDenominator_;
      }
    } else if (Contains(className, u"Button")) {
      if ((style & kBsTypeMask) != kBsGroupBox) {
        numerator = fontScaleNumerator_;
        denominator = fontScaleDenominator_;
      }
    } else if (isCombo) {
      numerator = fontScaleNumerator_ == 11 ? 10 : fontScaleNumerator_;
      denominator = fontScaleDenominator_;
    }
  }
  // h times the ratio, cut toward zero.
  const auto scaled = [numerator, denominator](std::int64_t h) {
    return h * numerator / denominator;
  };

  const std::int32_t extra =
      (window == extraHeightWindows_[0] || window == extraHeightWindows_[1]) ? 2 : 0;

  Rect r;
  windows.GetWindowRect(window, &r);
  std::int64_t left = r.left;
  std::int64_t top = r.top;
  std::int64_t right = r.right;
  std::int64_t bottom = r.bottom;

  if (captionOffset_ == 0) {
    const std::int32_t height = Half(scaled(bottom - top));
    windows.MoveWindow(window, Half(left), Half(top), Half(right - left), height + extra, true);
    if (isCombo) {
      windows.SendMessage(window, kCbSetItemHeight, static_cast<std::uintptr_t>(-1),
                          height + 1);
    }
  } else if (captionOffset_ > 0) {
    StatusBar bar;
    terminal.qxGetStatusBarDisplay(&bar.shown, &bar.bits);
    terminal.qxGetStatusBarSize(&bar.height, &bar.second);
    if (bar.shown == 1) {
      top -= bar.height;
      bottom -= bar.height;
    }
    windows.MoveWindow(window, Half(left), Half(top - captionOffset_), Half(right - left),
                       Half(scaled(bottom - top)) + extra, true);
  } else {
    captionOffset_ = -captionOffset_;
    StatusBar bar;
    terminal.qxGetStatusBarDisplay(&bar.shown, &bar.bits);
    const std::int64_t height =
        captionOffset_ + Half(scaled(bottom - top - captionOffset_)) + extra;
    const std::int64_t y = bar.shown == 1 ? top : Half(top);
    windows.MoveWindow(window, Half(left), static_cast<int>(y), Half(right - left),
                       static_cast<int>(height), true);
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
