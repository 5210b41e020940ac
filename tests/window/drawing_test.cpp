// The simulated window system as the front end draws it: children clipped to their
// parent's client area, every line of a message box, button labels without their mnemonic
// marks.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/sim_clock.h"
#include "base/text.h"
#include "frontend/screen_render.h"
#include "window/sim_window_system.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

using frontend::CellGrid;
using frontend::CellScale;
using frontend::RenderScreen;
using frontend::StatusBarView;

// Plain is a free function registered as a window procedure, so it reaches the fixture's window
// system through this pointer, set in each fixture's constructor.
SimWindowSystem* g_ws = nullptr;
std::intptr_t Plain(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  return g_ws->DefWindowProc(h, m, w, l);
}

class DrawingTest : public ::testing::Test {
 protected:
  DrawingTest() {
    g_ws = &ws;
    ws.RegisterClass(u"Plain", Plain);
  }
  std::vector<std::string> Draw() {
    // Renders the current snapshot as the front end would, with an empty status bar and the
    // default scale, one text row per line.
    return RenderScreen(ws.Snapshot(), StatusBarView{}, CellScale{}).Lines();
  }
  static std::string All(const std::vector<std::string>& rows) {
    // Joins rows with newlines, so a search over the whole screen cannot match text split across
    // two rows.
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
  }

  ManualClock clock;
  SimWindowSystem ws{clock};
};

TEST_F(DrawingTest, AChildUnderTheCaptionIsNotDrawnOverIt) {
  Hwnd top = ws.CreateWindowEx(0, u"Plain", u"Parcel Dock", kWsPopup | kWsVisible | kWsCaption,
                               0, 0, 240, 200, nullptr, 0, nullptr);
  // Moved up by the status-bar offset: wholly, and half, under the caption.
  ws.CreateWindowEx(0, kClassStatic, u"HIDDEN", kWsChild | kWsVisible, 8, -22, 80, 16, top, 1,
                    nullptr);
  // SHOWN sits at client y 0, just below the caption, so it must appear but not on row 0, the
  // caption row. HIDDEN spans client y -22 to -6, wholly above the client area, and must be
  // clipped away.
  ws.CreateWindowEx(0, kClassStatic, u"SHOWN", kWsChild | kWsVisible, 120, 0, 80, 16, top, 2,
                    nullptr);
  const auto rows = Draw();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NE(rows[0].find("Parcel Dock"), std::string::npos) << rows[0];
  EXPECT_EQ(All(rows).find("HIDDEN"), std::string::npos) << All(rows);
  EXPECT_NE(All(rows).find("SHOWN"), std::string::npos) << All(rows);
  EXPECT_EQ(rows[0].find("SHOWN"), std::string::npos) << rows[0];
}

struct BoxCase {
  const char* name;
  std::uint16_t lang;
  const char16_t* text;
  std::vector<std::string> shown;  // each must be on the screen
};

class DrawnBoxTest : public DrawingTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(DrawnBoxTest, EveryLineAndEveryButtonIsDrawn) {
  const BoxCase& c = GetParam();
  ws.SetSystemDefaultLangID(c.lang);
  std::vector<std::string> rows;
  // The observer runs when the box opens, while MessageBox is still waiting. It draws the screen
  // then and answers with the first button, without which MessageBox would not return.
  ws.AddMessageBoxObserver([&](const MessageBoxInfo& info, bool opened) {
    if (!opened) return;
    rows = Draw();
    ws.AnswerMessageBox(info.box, info.buttons.front());
  });
  // 1033 and 1041 are the US English and Japanese language ids, which choose the button labels.
  ws.MessageBox(nullptr, c.text, u"", kMbYesNo | kMbIconExclamation);
  const std::string screen = All(rows);
  for (const auto& s : c.shown) EXPECT_NE(screen.find(s), std::string::npos) << s << "\n" << screen;
  // No button label may keep an "(&" mnemonic. The Japanese labels are expected with their letter
  // in parentheses but without the ampersand.
  EXPECT_EQ(screen.find("(&"), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DrawnBoxTest,
    ::testing::Values(
        BoxCase{"QuestionWithPackageName", 1033,
                u"Update package found.\nRun the update now?\nThe terminal restarts.\n"
                u"[TA_Package_20250101.pkx]",
                {"Update package found.", "Run the update now?", "The terminal restarts.",
                 "[TA_Package_20250101.pkx]", "Yes", "No"}},
        BoxCase{"WrappedAtBlanks", 1033, u"The package file (TA_Package.pkx) was downloaded.",
                {"The package file", "(TA_Package.pkx) was", "downloaded."}},
        BoxCase{"Japanese", 1041,
                u"\u66F4\u65B0\u30D1\u30C3\u30B1\u30FC\u30B8\u3092\u53D7\u4FE1\u3057\u307E"
                u"\u3057\u305F\u3002\u5B9F\u884C\u3057\u307E\u3059\u304B\uFF1F\n"
                u"[TA_Package_20250101.pkx]",
                {"\u66F4\u65B0\u30D1\u30C3\u30B1\u30FC\u30B8\u3092\u53D7\u4FE1\u3057\u307E",
                 "\u305F\u3002\u5B9F\u884C\u3057\u307E\u3059\u304B\uFF1F",
                 "[TA_Package_20250101.pkx]", "\u306F\u3044(Y)",
                 "\u3044\u3044\u3048(N)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::testing
