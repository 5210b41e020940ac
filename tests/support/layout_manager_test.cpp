// The layout manager, the font cache and ForEachDescendant on the simulated window system.
//
// The sim turns the standby template into pixels with base units 12 x 27 for "Tahoma" 20 pt
// (height -27) and 7 x 16 for 12 pt (height -16); a captioned dialog has 20 pixels of caption
// and 3 of frame (offset 23); a drop-down combo box is as high as its selection field,
// 13/8 of its font height. The expected rectangles below follow from those numbers by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/font_cache.h"
#include "support/layout_manager.h"
#include "support/program_context.h"
#include "standby_template.h"
#include "support_platform.h"

namespace pd {
namespace {


std::intptr_t QuietDialogProc(Hwnd, std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  return msg == kWmInitDialog ? 1 : 0;
}

Rect R(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }

std::string Show(const Rect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.Width()) + "x" + std::to_string(r.Height()) + ")";
}

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.windows.SetMessageRecorder([this](const sim::RecordedMessage& m) {
      if (m.message == kWmSetFont || m.message == kWmSize || m.message == kCbSetItemHeight) {
        recorded_.push_back(m);
      }
    });
  }
  void TearDown() override { sim_.windows.SetMessageRecorder(nullptr); }

  Hwnd Build(std::uint16_t pointSize, bool caption) {
    dialog_ = sim_.windows.CreateDialogIndirectParam(testing::StandbyTemplate(pointSize, caption),
                                                     nullptr, &QuietDialogProc, 0);
    EXPECT_NE(dialog_, nullptr);
    recorded_.clear();
    sim_.terminal.ClearCalls();
    return dialog_;
  }
  void StatusBar(std::int32_t shown) {
    sim_.terminal.Modify([shown](sim::TerminalState& s) {
      s.statusBarShown = shown;
      s.statusBarHeight = 26;
    });
  }
  Hwnd Item(int id) { return sim_.windows.GetDlgItem(dialog_, id); }
  // A control's rectangle relative to the dialog's client area.
  Rect Placement(int id) {
    Rect dialogClient;
    sim_.windows.GetClientRect(dialog_, &dialogClient);
    const auto snap = sim_.windows.SnapshotWindow(dialog_);
    const auto child = sim_.windows.SnapshotWindow(Item(id));
    Rect r = child->rect;
    r.left -= snap->clientRect.left;
    r.right -= snap->clientRect.left;
    r.top -= snap->clientRect.top;
    r.bottom -= snap->clientRect.top;
    return r;
  }
  Rect DialogRect() {
    Rect r;
    sim_.windows.GetWindowRect(dialog_, &r);
    return r;
  }
  std::map<int, Rect> AllPlacements() {
    std::map<int, Rect> out;
    for (int id : {kIdcRouteLabel, kIdcRouteList, kIdcStatusLabel, kIdcStatusText, kIdcQuit,
                   kIdcStandbyToggle, kIdcStandbyFrame}) {
      out[id] = Placement(id);
    }
    out[0] = DialogRect();
    return out;
  }
  int CallCount(const std::string& name) {
    const auto calls = sim_.terminal.Calls();
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
      return c.rfind(name + "(", 0) == 0;
    }));
  }

  testing::SimPlatform sim_;
  ProgramContext ctx_{sim_.platform};
  Hwnd dialog_ = nullptr;
  std::vector<sim::RecordedMessage> recorded_;
};

// ---- The screen layout as built, before any change ------------------------------------

TEST_F(LayoutTest, TheTemplateBuildsTheExpectedStartingRectangles) {
  // Guards the hand computations of the tables below.
  Build(20, true);
  EXPECT_EQ(DialogRect(), R(0, 0, 321, 245));
  EXPECT_EQ(Placement(kIdcRouteLabel), R(21, 37, 162, 27));
  EXPECT_EQ(Placement(kIdcRouteList), R(24, 74, 273, 43));
  EXPECT_EQ(Placement(kIdcStatusLabel), R(21, 122, 105, 27));
  EXPECT_EQ(Placement(kIdcStatusText), R(144, 122, 147, 27));
  EXPECT_EQ(Placement(kIdcQuit), R(24, 162, 96, 44));
  EXPECT_EQ(Placement(kIdcStandbyToggle), R(153, 162, 144, 44));
  EXPECT_EQ(Placement(kIdcStandbyFrame), R(3, 3, 306, 213));
}

// ---- Attach: one table row per screen situation ---------------------------------------

struct LayoutCase {
  const char* name;
  std::uint16_t pointSize;
  bool caption;
  std::int32_t statusBarShown;
  std::int32_t fontHeight;         // of the halved font
  std::int32_t ratioNumerator;     // font ratio afterwards
  std::int32_t ratioDenominator;
  std::map<int, Rect> placements;  // id 0: the dialog's window rectangle (screen)
  int comboRequestedHeight;        // height asked of the route list by MoveWindow
  int comboItemHeight;             // selection-field height set, 0 when none
  int displayQueries;
  int sizeQueries;
};

class LayoutAttach : public LayoutTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutAttach, RescalesEveryWindowAndTheDialogLast) {
  const LayoutCase& c = GetParam();
  StatusBar(c.statusBarShown);
  Build(c.pointSize, c.caption);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);

  EXPECT_EQ(layout.dialog(), dialog_);
  EXPECT_EQ(layout.layoutMode(), 2);
  EXPECT_EQ(layout.fontReady(), 1);
  EXPECT_EQ(layout.captionOffset(), c.caption ? 23 : 0);
  EXPECT_EQ(layout.extraHeightWindow(0), Item(kIdcRouteList));
  EXPECT_EQ(layout.extraHeightWindow(1), nullptr);
  EXPECT_EQ(layout.fontScaleNumerator(), c.ratioNumerator);
  EXPECT_EQ(layout.fontScaleDenominator(), c.ratioDenominator);

  // The halved font: the dialog font's face, weight 400, the ANSI character set.
  ASSERT_NE(layout.font(), nullptr);
  EXPECT_EQ(layout.font(), ctx_.Fonts().FindFont(c.fontHeight, u"Tahoma"));
  LogFont lf;
  ASSERT_TRUE(sim_.windows.GetFontDescription(layout.font()->handle(), &lf));
  EXPECT_EQ(lf.height, c.fontHeight);
  EXPECT_EQ(lf.weight, 400);
  EXPECT_EQ(lf.charSet, kAnsiCharSet);
  EXPECT_EQ(WString(lf.faceName), u"Tahoma");

  const auto after = AllPlacements();
  for (const auto& [id, expected] : c.placements) {
    EXPECT_EQ(Show(after.at(id)), Show(expected)) << "control " << id;
  }

  // Every window got the font with a redraw, the dialog last.
  std::vector<Hwnd> fontOrder;
  int comboHeight = -1;
  int itemHeight = 0;
  for (const auto& m : recorded_) {
    if (m.message == kWmSetFont) {
      EXPECT_EQ(m.wParam, reinterpret_cast<std::uintptr_t>(layout.font()->handle()));
      EXPECT_EQ(m.lParam, 1);
      fontOrder.push_back(m.hwnd);
    } else if (m.message == kWmSize && m.hwnd == Item(kIdcRouteList) && comboHeight < 0) {
      comboHeight = static_cast<int>((static_cast<std::uint32_t>(m.lParam) >> 16) & 0xFFFF);
    } else if (m.message == kCbSetItemHeight) {
      EXPECT_EQ(m.hwnd, Item(kIdcRouteList));
      EXPECT_EQ(m.wParam, static_cast<std::uintptr_t>(-1));
      itemHeight = static_cast<int>(m.lParam);
    }
  }
  const std::vector<Hwnd> expectedOrder = {
      Item(kIdcRouteLabel), Item(kIdcRouteList), Item(kIdcStatusLabel), Item(kIdcStatusText),
      Item(kIdcQuit),       Item(kIdcStandbyToggle),    Item(kIdcStandbyFrame),       dialog_};
  EXPECT_EQ(fontOrder, expectedOrder);
  EXPECT_EQ(comboHeight, c.comboRequestedHeight);
  EXPECT_EQ(itemHeight, c.comboItemHeight);

  EXPECT_EQ(CallCount("qxGetStatusBarDisplay"), c.displayQueries);
  EXPECT_EQ(CallCount("qxGetStatusBarSize"), c.sizeQueries);
}

INSTANTIATE_TEST_SUITE_P(
    Situations, LayoutAttach,
    ::testing::Values(
        // -27: halved to -13, above the minimum of 10, so every height is simply halved.
        // Controls: x = L/2, y = (T - 23)/2 with screen coordinates (client origin 3,23).
        LayoutCase{"Font27CaptionNoStatusBar", 20, true, 0, -13, 1, 1,
                   {{kIdcRouteLabel, R(12, 18, 81, 13)},
                    // Its selection field (13/8 of 13 = 21) stays higher than the 12 asked.
                    {kIdcRouteList, R(13, 37, 136, 21)},
                    {kIdcStatusLabel, R(12, 61, 52, 13)},
                    {kIdcStatusText, R(73, 61, 73, 13)},
                    {kIdcQuit, R(13, 81, 48, 22)},
                    {kIdcStandbyToggle, R(78, 81, 72, 22)},
                    {kIdcStandbyFrame, R(3, 1, 153, 106)},
                    // Caption kept whole, client part halved: 23 + (245 - 23)/2.
                    {0, R(0, 0, 160, 134)}},
                   12, 0, 8, 7},
        // Status bar shown (26 pixels): controls move up by 13 more; the frame's
        // y = (26 - 26 - 23)/2 = -11, cut toward zero. The dialog keeps its top edge.
        LayoutCase{"Font27CaptionStatusBar", 20, true, 1, -13, 1, 1,
                   {{kIdcRouteLabel, R(12, 5, 81, 13)},
                    {kIdcRouteList, R(13, 24, 136, 21)},
                    {kIdcStatusLabel, R(12, 48, 52, 13)},
                    {kIdcStatusText, R(73, 48, 73, 13)},
                    {kIdcQuit, R(13, 68, 48, 22)},
                    {kIdcStandbyToggle, R(78, 68, 72, 22)},
                    {kIdcStandbyFrame, R(3, -11, 153, 106)},
                    {0, R(0, 0, 160, 134)}},
                   12, 0, 8, 7},
        // No caption: everything halved in place, no status-bar query; the route list's
        // selection field is set to 21/2 + 1 = 11 (window 11 + 4 = 15).
        LayoutCase{"Font27NoCaption", 20, false, 1, -13, 1, 1,
                   {{kIdcRouteLabel, R(12, 20, 81, 13)},
                    {kIdcRouteList, R(13, 38, 136, 15)},
                    {kIdcStatusLabel, R(12, 62, 52, 13)},
                    {kIdcStatusText, R(73, 62, 73, 13)},
                    {kIdcQuit, R(13, 82, 48, 22)},
                    {kIdcStandbyToggle, R(78, 82, 72, 22)},
                    {kIdcStandbyFrame, R(3, 3, 153, 106)},
                    {0, R(0, 0, 160, 112)}},
                   12, 11, 0, 0},
        // -16: halved to 8, below 10, so the font is -10 and the heights of statics,
        // buttons (not the group box) and the combo box are scaled by 10/8 before halving:
        // label 16 -> 20 -> 10; buttons 26 -> 32 -> 16; group box 126 -> 63 unscaled.
        LayoutCase{"Font16CaptionNoStatusBar", 12, true, 0, -10, 10, 8,
                   {{kIdcRouteLabel, R(7, 11, 47, 10)},
                    {kIdcRouteList, R(8, 22, 79, 16)},
                    {kIdcStatusLabel, R(7, 36, 30, 10)},
                    {kIdcStatusText, R(43, 36, 43, 10)},
                    {kIdcQuit, R(8, 48, 28, 16)},
                    {kIdcStandbyToggle, R(46, 48, 42, 16)},
                    {kIdcStandbyFrame, R(2, 1, 89, 63)},
                    // The dialog's own class is not scaled: 23 + (156 - 23)/2.
                    {0, R(0, 0, 95, 89)}},
                   // Field 16 high after the new font: 16 * 10/8 = 20, halved, plus 2.
                   12, 0, 8, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, Mode1StoresTheDialogAndChangesNothing) {
  Build(20, true);
  const auto before = AllPlacements();
  ctx_.screenLayoutMode = 1;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  for (int id : {kIdcRouteLabel, kIdcRouteList, kIdcQuit}) {
    layout.AdjustControl(id, 5, -22, 3, 4, kApplyAlways);
  }
  EXPECT_EQ(layout.dialog(), dialog_);
  EXPECT_EQ(layout.layoutMode(), 1);
  EXPECT_EQ(layout.font(), nullptr);
  EXPECT_EQ(layout.fontReady(), 0);
  EXPECT_EQ(AllPlacements(), before);
  EXPECT_TRUE(recorded_.empty());
  EXPECT_EQ(ctx_.Fonts().count(), 0);
  EXPECT_TRUE(sim_.terminal.Calls().empty());
}

TEST_F(LayoutTest, AnyModeOtherThan1ActsLike2) {
  Build(20, true);
  StatusBar(0);
  ctx_.screenLayoutMode = 7;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  EXPECT_EQ(DialogRect(), R(0, 0, 160, 134));
  EXPECT_EQ(Placement(kIdcQuit), R(13, 81, 48, 22));
}

TEST_F(LayoutTest, AFailedStatusBarQueryCountsAsNoStatusBar) {
  StatusBar(1);
  sim_.terminal.FailAlways("qxGetStatusBarDisplay", -1);
  Build(20, true);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  // As without a status bar.
  EXPECT_EQ(Placement(kIdcRouteLabel), R(12, 18, 81, 13));
  EXPECT_EQ(Placement(kIdcStandbyFrame), R(3, 1, 153, 106));
}

TEST_F(LayoutTest, ASecondAttachReusesTheFontAndHalvesAgain) {
  StatusBar(0);
  Build(20, true);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  Font* first = layout.font();
  layout.Attach(dialog_);
  EXPECT_EQ(layout.font(), first);
  EXPECT_EQ(ctx_.Fonts().count(), 1);
  // Quit: screen 16,104 48x22 -> x 8, y (104 - 23)/2 = 40, 24 x 11.
  EXPECT_EQ(Placement(kIdcQuit), R(8, 40, 24, 11));
}

// ---- AdjustControl --------------------------------------------------------------------

TEST_F(LayoutTest, AdjustControlShiftsByPixelsWithoutHalving) {
  StatusBar(0);
  Build(20, true);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  // Route label at client 12,18 81x13, screen 15,41. y = 41 - 22 - 23; x is the screen left
  // (no horizontal correction).
  layout.AdjustControl(kIdcRouteLabel, 0, -22, 0, 0, kApplyAlways);
  EXPECT_EQ(Placement(kIdcRouteLabel), R(15, -4, 81, 13));
  // Quit at client 13,81 48x22, screen 16,104.
  layout.AdjustControl(kIdcQuit, 2, 14, -8, 4, kApplyAlways);
  EXPECT_EQ(Placement(kIdcQuit), R(18, 95, 40, 26));
  // A control the dialog lacks is ignored.
  const auto before = AllPlacements();
  layout.AdjustControl(kExtraHeightControl2, 1, 1, 1, 1, kApplyAlways);
  EXPECT_EQ(AllPlacements(), before);
}

TEST_F(LayoutTest, AdjustControlWithoutCaptionKeepsTheScreenTop) {
  Build(20, false);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  // Quit at client 13,82, screen 16,85 (client origin 3,3).
  layout.AdjustControl(kIdcQuit, 0, 14, 0, 0, kApplyAlways);
  EXPECT_EQ(Placement(kIdcQuit), R(16, 99, 48, 22));
}

struct LanguageCase {
  std::int16_t libraryLanguageId;
  std::int32_t code;
  bool applies;
};

class AdjustLanguage : public LayoutTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(AdjustLanguage, AppliesByTheLibraryLanguage) {
  const LanguageCase& c = GetParam();
  StatusBar(0);
  Build(20, true);
  ctx_.screenLayoutMode = 2;
  ctx_.libraryLanguageId = c.libraryLanguageId;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  const Rect before = Placement(kIdcStandbyToggle);
  // y = screen top + 10 - caption offset: the placement moves 10 down (and 3 right).
  layout.AdjustControl(kIdcStandbyToggle, 0, 10, 0, 0, c.code);
  const Rect after = Placement(kIdcStandbyToggle);
  if (c.applies) {
    EXPECT_EQ(after.top, before.top + 10);
  } else {
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, AdjustLanguage,
    ::testing::Values(
        // Library identifier 0 means Japanese (1041).
        LanguageCase{0, 7, true}, LanguageCase{0, 1041, true}, LanguageCase{0, 1033, false},
        LanguageCase{0, 2052, false}, LanguageCase{0, 5, false}, LanguageCase{0, 6, true},
        LanguageCase{0, 4, true}, LanguageCase{0, 0, true}, LanguageCase{1033, 1033, true},
        LanguageCase{1033, 1041, false}, LanguageCase{3082, 5, true},
        LanguageCase{1033, 6, false}, LanguageCase{2052, 2052, true},
        LanguageCase{2052, 4, false}, LanguageCase{2052, 5, true}));

// ---- Dialogs without a usable font ----------------------------------------------------

// Plain windows answer WM_GETFONT with null until they are given a font.
sim::SimWindowSystem* plainWindows = nullptr;
std::map<Hwnd, std::uintptr_t> plainFonts;
std::intptr_t PlainProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  if (m == kWmSetFont) {
    plainFonts[h] = w;
    return 0;
  }
  if (m == kWmGetFont) return static_cast<std::intptr_t>(plainFonts[h]);
  return plainWindows->DefWindowProc(h, m, w, l);
}

class PlainWindows : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    plainWindows = &sim_.windows;
    plainFonts.clear();
    sim_.windows.RegisterClass(u"Plain", &PlainProc);
    dialog_ = sim_.windows.CreateWindowEx(0, u"Plain", u"", kWsPopup | kWsVisible, 10, 20,
                                          100, 60, nullptr, 0, nullptr);
    label_ = sim_.windows.CreateWindowEx(0, kClassStatic, u"", kWsChild | kWsVisible, 4, 6, 40,
                                         21, dialog_, kIdcRouteLabel, nullptr);
  }
  Hwnd label_ = nullptr;
};

TEST_F(PlainWindows, ADialogWithoutAFontIsLeftAlone) {
  // Its class answers WM_GETFONT with null.
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  layout.AdjustControl(kIdcRouteLabel, 0, 14, 0, 0, kApplyAlways);
  EXPECT_EQ(DialogRect(), R(10, 20, 100, 60));
  EXPECT_EQ(Placement(kIdcRouteLabel), R(4, 6, 40, 21));
  EXPECT_EQ(ctx_.Fonts().count(), 0);
}

TEST_F(PlainWindows, AFontTooSmallToHalveKeepsTheRatioOneToOne) {
  LogFont tiny;
  tiny.height = -1;
  std::copy_n(u"Tiny", 5, tiny.faceName);
  const HFont font = sim_.windows.CreateFontIndirect(tiny);
  sim_.windows.SendMessage(dialog_, kWmSetFont, reinterpret_cast<std::uintptr_t>(font), 0);
  ctx_.screenLayoutMode = 2;
  LayoutManager layout(ctx_);
  layout.Attach(dialog_);
  EXPECT_EQ(layout.fontScaleNumerator(), 1);
  EXPECT_EQ(layout.fontScaleDenominator(), 1);
  ASSERT_NE(layout.font(), nullptr);
  EXPECT_EQ(layout.font(), ctx_.Fonts().FindFont(-10, u"Tiny"));
  // No caption: halved in place, the odd height 21 cut to 10.
  // Halved from screen coordinates: the label's screen rectangle is 14,26 40x21.
  EXPECT_EQ(DialogRect(), R(5, 10, 50, 30));
  EXPECT_EQ(Placement(kIdcRouteLabel), R(7, 13, 20, 10));
  sim_.windows.DestroyWindow(dialog_);
  sim_.windows.DeleteFont(font);
}

// ---- ForEachDescendant ----------------------------------------------------------------

struct Visits {
  std::vector<Hwnd> order;
  void* userValue = nullptr;
};

void Record(Hwnd window, void* userValue) {
  static_cast<Visits*>(userValue)->order.push_back(window);
}

TEST_F(PlainWindows, ForEachDescendantGoesDepthFirstEachWindowBeforeItsChildren) {
  auto make = [&](Hwnd parent, int id) {
    return sim_.windows.CreateWindowEx(0, u"Plain", u"", kWsChild | kWsVisible, 0, 0, 5, 5,
                                       parent, id, nullptr);
  };
  // dialog: label_, a (a1, a2 (a2x)), b
  const Hwnd a = make(dialog_, 1);
  const Hwnd a1 = make(a, 11);
  const Hwnd a2 = make(a, 12);
  const Hwnd a2x = make(a2, 121);
  const Hwnd b = make(dialog_, 2);
  Visits visits;
  EXPECT_EQ(ForEachDescendant(sim_.platform, dialog_, &Record, &visits), 1);
  EXPECT_EQ(visits.order, (std::vector<Hwnd>{label_, a, a1, a2, a2x, b}));

  Visits none;
  EXPECT_EQ(ForEachDescendant(sim_.platform, b, &Record, &none), 0);
  EXPECT_TRUE(none.order.empty());
  Visits one;
  EXPECT_EQ(ForEachDescendant(sim_.platform, a2, &Record, &one), 1);
  EXPECT_EQ(one.order, std::vector<Hwnd>{a2x});
}

TEST_F(PlainWindows, ForEachDescendantRefusesANullVisitor) {
  sim_.kernel.SetLastError(0);
  EXPECT_EQ(ForEachDescendant(sim_.platform, dialog_, nullptr, nullptr), 0);
  EXPECT_EQ(sim_.kernel.GetLastError(), kErrorInvalidParameter);
}

// ---- FontCache ------------------------------------------------------------------------

TEST_F(LayoutTest, GetFontReturnsTheSameObjectForTheSamePairOnly) {
  LayoutManager layout(ctx_);
  Font* tahoma = layout.GetFont(-13, u"Tahoma");
  ASSERT_NE(tahoma, nullptr);
  EXPECT_NE(tahoma->handle(), nullptr);
  EXPECT_EQ(layout.GetFont(-13, u"Tahoma"), tahoma);
  // The face is compared with letter case; the sign of the height counts.
  Font* lower = layout.GetFont(-13, u"tahoma");
  Font* positive = layout.GetFont(13, u"Tahoma");
  EXPECT_NE(lower, tahoma);
  EXPECT_NE(positive, tahoma);
  EXPECT_NE(lower, positive);
  EXPECT_EQ(ctx_.Fonts().count(), 3);
  EXPECT_EQ(ctx_.Fonts().FindFont(-13, u"tahoma"), lower);
  EXPECT_EQ(ctx_.Fonts().FindFont(-13, u"Tahoma "), nullptr);
  // Another program instance has its own cache.
  ProgramContext other(sim_.platform);
  EXPECT_NE(other.Fonts().GetFont(-13, u"Tahoma"), tahoma);
}

TEST_F(LayoutTest, NewFontsGetWeight400AndTheLanguagesCharacterSet) {
  struct Case {
    std::int16_t libraryLanguageId;
    std::uint8_t charSet;
  };
  int height = -20;
  for (const Case& c :
       {Case{0, kAnsiCharSet}, Case{1033, kAnsiCharSet}, Case{2052, kGb2312CharSet}}) {
    ctx_.libraryLanguageId = c.libraryLanguageId;
    Font* font = ctx_.Fonts().GetFont(--height, u"MS UI Gothic");
    LogFont lf;
    ASSERT_TRUE(sim_.windows.GetFontDescription(font->handle(), &lf));
    EXPECT_EQ(lf.height, height);
    EXPECT_EQ(lf.width, 0);
    EXPECT_EQ(lf.weight, 400);
    EXPECT_EQ(lf.italic, 0);
    EXPECT_EQ(lf.charSet, c.charSet) << c.libraryLanguageId;
    EXPECT_EQ(WString(lf.faceName), u"MS UI Gothic");
  }
}

TEST_F(LayoutTest, AFullCacheHandsOutFontsItDoesNotEnterAndFreesEverythingAtTheEnd) {
  std::vector<HFont> handles;
  {
    ProgramContext ctx(sim_.platform);
    FontCache& cache = ctx.Fonts();
    for (int i = 1; i <= FontCache::kCapacity; ++i) {
      Font* font = cache.GetFont(-i, u"Face");
      handles.push_back(font->handle());
    }
    EXPECT_EQ(cache.count(), 100);
    EXPECT_EQ(cache.FindFont(-100, u"Face")->handle(), handles.back());

    Font* extra = cache.GetFont(-101, u"Face");
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(extra->handle(), nullptr);
    handles.push_back(extra->handle());
    EXPECT_EQ(cache.count(), 100);
    EXPECT_EQ(cache.FindFont(-101, u"Face"), nullptr);
    Font* again = cache.GetFont(-101, u"Face");
    EXPECT_NE(again, extra);
    handles.push_back(again->handle());
    EXPECT_EQ(cache.uncachedCount(), 2u);
    // Fonts already cached are still found.
    EXPECT_EQ(cache.GetFont(-1, u"Face")->handle(), handles.front());
  }
  // Every platform font was deleted with the cache.
  LogFont lf;
  for (HFont h : handles) EXPECT_FALSE(sim_.windows.GetFontDescription(h, &lf));
}

}  // namespace
}  // namespace pd
