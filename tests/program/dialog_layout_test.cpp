// Where the standby dialog and its controls end up on the terminal's screen. On a screen
// 240 pixels wide the layout manager halves the dialog (caption kept whole), and every
// control is then shifted by the status-bar offset.
#include <gmock/gmock.h>

#include <map>

#include "program_fixture.h"

namespace pd::testing {
namespace {

struct LayoutCase {
  const char* name;
  int screenWidth;
  std::int32_t statusBarShown;
  std::int32_t statusBarBits;
  Rect dialog;
  std::map<int, Rect> controls;  // screen rectangles
};

Rect R(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }

class DialogLayoutTest : public ProgramTest {};

TEST_F(DialogLayoutTest, WindowsEndWhereTheLayoutRulesPutThem) {
  // Full size (dialog font 20 pt Tahoma, -27 px): client at (3, 23), caption 20 + frame 3.
  // Halved: control x = half(L), y = half(T - 23) [- status bar height 26 from T when shown],
  // height = half(height) [+ 2 for the route list]; then the status-bar offset moves y and
  // the frame (3 px) shifts x, as the adjustment takes screen positions for client ones.
  const LayoutCase cases[] = {
      {"full-size screen: unchanged but 2 px taller", 480, 0, 0, R(0, 0, 321, 247),
       {{kIdcRouteLabel, R(24, 60, 162, 27)}, {kIdcRouteList, R(27, 97, 273, 43)}, {kIdcQuit, R(27, 185, 96, 44)},
        {kIdcStandbyToggle, R(156, 185, 144, 44)}, {kIdcStandbyFrame, R(6, 26, 306, 213)}}},
      {"240 px, no status bar", 240, 0, 0, R(0, 0, 172, 142),
       {{kIdcRouteLabel, R(18, 41, 81, 13)}, {kIdcRouteList, R(19, 60, 136, 21)}, {kIdcStatusLabel, R(18, 84, 52, 13)},
        {kIdcStatusText, R(79, 84, 73, 13)}, {kIdcQuit, R(19, 104, 48, 22)}, {kIdcStandbyToggle, R(84, 104, 72, 22)},
        {kIdcStandbyFrame, R(9, 24, 153, 106)}}},
      {"240 px, status bar with low bits: up 22", 240, 1, 0x1, R(0, 0, 172, 142),
       {{kIdcRouteLabel, R(18, 6, 81, 13)}, {kIdcRouteList, R(19, 25, 136, 21)}, {kIdcQuit, R(19, 69, 48, 22)},
        {kIdcStandbyFrame, R(9, -10, 153, 106)}}},
      {"240 px, status bar without low bits: down 14", 240, 1, 0x200, R(0, 0, 172, 142),
       {{kIdcRouteLabel, R(18, 42, 81, 13)}, {kIdcRouteList, R(19, 61, 136, 21)}, {kIdcQuit, R(19, 105, 48, 22)},
        {kIdcStandbyFrame, R(9, 26, 153, 106)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options.screenWidth = c.screenWidth;
    options.initialState.statusBarShown = c.statusBarShown;
    options.initialState.statusBarBits = c.statusBarBits;
    Build();
    Start();
    ASSERT_TRUE(WaitStandby());
    const auto dialog = Dialog();
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->rect, c.dialog);
    for (const auto& [id, rect] : c.controls) {
      SCOPED_TRACE(id);
      const auto* control = FindChild(*dialog, id);
      ASSERT_NE(control, nullptr);
      EXPECT_EQ(control->rect, rect);
    }
    Quit();
    term.reset();
  }
}

}  // namespace
}  // namespace pd::testing
