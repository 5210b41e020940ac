#include <gtest/gtest.h>

#include "frontend/screen_render.h"
#include "framed_words.h"
#include "resources/resources.h"

namespace pd::sim::frontend {
namespace {

WindowSnapshot Control(int id, const char16_t* cls, const char16_t* text, Rect r,
                       std::uint32_t style = kWsChild | kWsVisible) {
  WindowSnapshot c;
  c.hwnd = HandleFromId<Hwnd>(100 + id);
  c.parent = HandleFromId<Hwnd>(1);
  c.className = cls;
  c.id = id;
  c.text = text;
  c.style = style;
  c.rect = r;
  c.clientRect = r;
  c.visible = true;
  c.enabled = true;
  return c;
}

// The standby dialog as the window system places it on a 240 x 320 screen (8 x 16 cells).
ScreenSnapshot Standby() {
  WindowSnapshot d;
  d.hwnd = HandleFromId<Hwnd>(1);
  d.className = u"Dialog";
  d.text = u"Parcel Dock";
  d.style = kWsPopup | kWsVisible | kWsCaption;
  d.rect = {0, 0, 200, 128};
  d.clientRect = {3, 23, 197, 125};
  d.visible = d.enabled = d.foreground = true;
  d.children.push_back(Control(kIdcRouteLabel, u"static", u"Use Device:", {8, 32, 88, 44}));
  WindowSnapshot combo = Control(kIdcRouteList, u"combobox", u"", {8, 48, 184, 64});
  combo.combo = ComboSnapshot{};
  combo.combo->items = {u"USB Comm Unit (COM)", u"LAN Comm Unit", u"Wireless LAN"};
  combo.combo->selection = 2;
  combo.enabled = false;
  d.children.push_back(combo);
  d.children.push_back(Control(kIdcStatusLabel, u"static", u"Standby mode:", {8, 72, 64, 84}));
  d.children.push_back(Control(kIdcStatusText, u"static", u"On standby", {72, 72, 120, 84}));
  d.children.push_back(Control(kIdcQuit, u"Button", u"Quit", {8, 96, 64, 112}));
  WindowSnapshot toggle = Control(kIdcStandbyToggle, u"Button", u"Stop standby", {72, 96, 192, 112},
                                  kWsChild | kWsVisible | kBsAutoCheckBox | kBsPushLike);
  toggle.checked = 1;
  toggle.focused = true;
  d.children.push_back(toggle);
  d.children.push_back(Control(kIdcStandbyFrame, u"Button", u"Standby", {3, 24, 197, 124},
                               kWsChild | kWsVisible | kBsGroupBox));
  ScreenSnapshot s;
  s.width = 240;
  s.height = 320;
  s.foreground = d.hwnd;
  s.windows.push_back(d);
  return s;
}

std::string Row(const CellGrid& g, int row) { return g.Lines()[static_cast<std::size_t>(row)]; }

int FindColumn(const CellGrid& g, int row, std::string_view text) {
  const std::string line = Row(g, row);
  const auto at = line.find(text);
  if (at == std::string::npos) return -1;
  return TextWidth(line.substr(0, at));
}

TEST(RenderScreen, DrawsTheDialogToScale) {
  const CellGrid g = RenderScreen(Standby(), StatusBarView{}, CellScale{8, 16});
  ASSERT_EQ(g.columns(), 30);
  ASSERT_EQ(g.rows(), 20);
  EXPECT_NE(Row(g, 0).find("Parcel Dock"), std::string::npos);
  EXPECT_EQ(g.at(1, 0).attr.role, Role::Caption);
  EXPECT_EQ(FindColumn(g, 2, "Use Device:"), 1);
  EXPECT_EQ(FindColumn(g, 3, "Wireless LAN"), 1);
  EXPECT_EQ(Row(g, 3).find("USB Comm"), std::string::npos);
  // The label is cut where the status text begins; the status text runs on over free space.
  EXPECT_EQ(FindColumn(g, 4, "Standby"), 1);
  EXPECT_EQ(FindColumn(g, 4, "On standby"), 9);
  EXPECT_EQ(FindColumn(g, 6, "[Quit ]"), 1);
  EXPECT_EQ(FindColumn(g, 6, ">Stop standby <"), 9);
  // The group box frames the controls with its text in the top edge.
  EXPECT_EQ(FindColumn(g, 1, "Standby"), 1);
}

TEST(RenderScreen, StatesBecomeAttributes) {
  const CellGrid g = RenderScreen(Standby(), StatusBarView{}, CellScale{8, 16});
  const int toggle = FindColumn(g, 6, ">Stop");
  ASSERT_GE(toggle, 0);
  const Attr t = g.at(toggle + 1, 6).attr;
  EXPECT_TRUE(t.flags & kFlagReverse) << "checked";
  EXPECT_TRUE(t.flags & kFlagBold) << "focused";
  EXPECT_FALSE(t.flags & kFlagDim);
  EXPECT_TRUE(g.at(2, 3).attr.flags & kFlagDim) << "disabled route list";
  EXPECT_FALSE(g.at(2, 6).attr.flags & (kFlagReverse | kFlagDim)) << "Quit";
}

TEST(RenderScreen, OpenListShowsEveryItemWithTheSelection) {
  ScreenSnapshot s = Standby();
  WindowSnapshot& combo = s.windows[0].children[1];
  combo.enabled = true;
  combo.combo->dropped = true;
  combo.combo->selection = 1;
  const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16});
  EXPECT_EQ(FindColumn(g, 5, "USB Comm Unit (COM)"), 2);
  EXPECT_EQ(FindColumn(g, 6, "LAN Comm Unit"), 2);
  EXPECT_EQ(FindColumn(g, 7, "Wireless LAN"), 2);
  EXPECT_TRUE(g.at(3, 6).attr.flags & kFlagReverse);
  EXPECT_FALSE(g.at(3, 5).attr.flags & kFlagReverse);
}

TEST(RenderScreen, MessageBoxOverTheDialog) {
  ScreenSnapshot s = Standby();
  WindowSnapshot box;
  box.hwnd = HandleFromId<Hwnd>(50);
  box.className = u"MessageBox";
  box.style = kWsPopup | kWsVisible | kWsBorder;
  box.rect = {8, 96, 232, 224};
  box.clientRect = box.rect;
  box.visible = box.enabled = true;
  MessageBoxInfo info;
  info.box = box.hwnd;
  info.text = u"パッケージファイルを検出しました。\nアップデートを実行します。\nよろしいですか？";
  info.type = kMbYesNo | kMbIconExclamation;
  info.buttons = {kIdYes, kIdNo};
  info.defaultButton = kIdYes;
  box.messageBox = info;
  s.windows.insert(s.windows.begin(), box);
  s.foreground = box.hwnd;
  const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16});
  EXPECT_EQ(Row(g, 7).find("!"), Row(g, 7).find("│") + std::string("│").size());
  // Long Japanese lines are wrapped inside the box without splitting characters.
  std::string text;
  for (int r = 7; r < 12; ++r) text += Row(g, r);
  for (const char* part : {"パッケージ", "アップデート", "よろしいですか？"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_NE(Row(g, 12).find(">Yes< [No]"), std::string::npos) << Row(g, 12);
  // The dialog's toggle is hidden under the box.
  EXPECT_EQ(Row(g, 6).find("Stop standby"), std::string::npos);
}

TEST(RenderScreen, StatusBarAtTheBottomEdge) {
  StatusBarView bar;
  bar.shown = true;
  bar.heightPx = 26;
  bar.clock = "09:41";
  bar.usbOpen = true;
  bar.wlanOn = true;
  const CellGrid g = RenderScreen(Standby(), bar, CellScale{8, 16});
  EXPECT_EQ(g.at(0, 18).attr.role, Role::StatusBar);
  EXPECT_EQ(g.at(0, 19).attr.role, Role::StatusBar);
  EXPECT_EQ(g.at(0, 17).attr.role, Role::Desktop);
  EXPECT_NE(Row(g, 18).find("09:41 USB wlan?"), std::string::npos) << Row(g, 18);
  bar.shown = false;
  const CellGrid none = RenderScreen(Standby(), bar, CellScale{8, 16});
  EXPECT_EQ(none.at(0, 19).attr.role, Role::Desktop);
}

TEST(RenderScreen, HiddenWindowsAreNotDrawn) {
  ScreenSnapshot s = Standby();
  s.windows[0].children[4].visible = false;  // Quit
  const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16});
  EXPECT_EQ(Row(g, 6).find("Quit"), std::string::npos);
  s.windows[0].visible = false;
  const CellGrid empty = RenderScreen(s, StatusBarView{}, CellScale{8, 16});
  for (const auto& line : empty.Lines()) EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace pd::sim::frontend

namespace pd::sim::frontend {
namespace {

TEST(RenderScreen, ClicksOnDrawnListEntriesAndBoxButtonsAreFound) {
  ScreenSnapshot s = Standby();
  WindowSnapshot& combo = s.windows[0].children[1];
  combo.enabled = true;
  combo.combo->dropped = true;
  std::vector<HitRegion> hits;
  RenderScreen(s, StatusBarView{}, CellScale{8, 16}, &hits);
  const HitRegion* h = HitAt(hits, 4, 7);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, HitRegion::Kind::ListItem);
  EXPECT_EQ(h->hwnd, combo.hwnd);
  EXPECT_EQ(h->value, 2);
  EXPECT_EQ(HitAt(hits, 4, 9), nullptr);

  // A message box over the list hides its entries from clicks.
  WindowSnapshot box;
  box.hwnd = HandleFromId<Hwnd>(50);
  box.className = u"MessageBox";
  box.style = kWsPopup | kWsVisible | kWsBorder;
  box.rect = {0, 64, 240, 160};
  box.visible = true;
  MessageBoxInfo info;
  info.box = box.hwnd;
  info.text = u"Failed";
  info.type = kMbOk | kMbIconExclamation;
  info.buttons = {kIdOk};
  info.defaultButton = kIdOk;
  box.messageBox = info;
  s.windows.insert(s.windows.begin(), box);
  const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16}, &hits);
  EXPECT_EQ(HitAt(hits, 4, 7), nullptr);
  const std::string row = g.Lines()[8];
  const int col = TextWidth(row.substr(0, row.find(">OK<")));
  const HitRegion* ok = HitAt(hits, col + 1, 8);
  ASSERT_NE(ok, nullptr) << row;
  EXPECT_EQ(ok->kind, HitRegion::Kind::BoxButton);
  EXPECT_EQ(ok->value, kIdOk);
}

}  // namespace
}  // namespace pd::sim::frontend

namespace pd::sim::frontend {
namespace {

// A message box with a border and one static, drawn at 8 x 16 pixels a cell.
struct StaticInBoxCase {
  const char* name;
  Rect box;          // screen pixels; the client area is one pixel inside
  const char16_t* text;
  Rect label;        // the static's rectangle, screen pixels
  int firstRow;      // the first row of `rows`
  std::vector<std::string> rows;
};

class StaticInBoxTest : public ::testing::TestWithParam<StaticInBoxCase> {};

TEST_P(StaticInBoxTest, TextIsDrawnInsideTheFrame) {
  const StaticInBoxCase& c = GetParam();
  ScreenSnapshot s;
  s.width = 240;
  s.height = 320;
  WindowSnapshot box;
  box.hwnd = HandleFromId<Hwnd>(50);
  box.className = u"MessageBox";
  box.style = kWsPopup | kWsVisible | kWsBorder;
  box.rect = c.box;
  box.clientRect = {c.box.left + 1, c.box.top + 1, c.box.right - 1, c.box.bottom - 1};
  box.visible = true;
  box.children.push_back(Control(65535, u"static", c.text, c.label));
  s.windows.push_back(box);
  const auto lines = RenderScreen(s, StatusBarView{}, CellScale{8, 16}).Lines();
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    EXPECT_EQ(lines[c.firstRow + i], c.rows[i]) << "row " << c.firstRow + i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RenderScreen, StaticInBoxTest,
    ::testing::Values(
        // A single row runs on over free space but never over the frame (columns 2 to 21).
        StaticInBoxCase{"TextsRunOnOverFreeSpaceButNeverOverTheFrame",
                        {16, 64, 176, 160}, u"The system will run update.", {24, 80, 120, 96},
                        5, {"  │The system will ru│"}},
        // A static of several rows breaks at words (columns 0 to 14).
        StaticInBoxCase{"StaticsOfSeveralRowsBreakAtWords",
                        {0, 64, 120, 160}, u"The package file was downloaded.\nRun it",
                        {8, 80, 112, 144}, 5,
                        {"│The package  │", "│file was     │",
                         "│downloaded.  │", "│Run it       │"}},
        // Two rows only: a line that would not fit wrapped is cut, the next starts a row.
        StaticInBoxCase{"LinesThatWouldNotFitWrappedStartARowEach",
                        {0, 64, 120, 160}, u"A package file was found.\nIs it OK?",
                        {8, 80, 112, 112}, 5,
                        {"│A package fil│", "│Is it OK?    │"}}),
    [](const ::testing::TestParamInfo<StaticInBoxCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pd::sim::frontend

namespace pd::sim::frontend {
namespace {

// A message box as a window system reports it: its window with the text control, the icon
// and the buttons as children, all placed by that window system's metrics.
WindowSnapshot BoxWithControls(Rect rect, const char16_t* text, Rect textRect,
                               std::vector<std::pair<int, Rect>> buttons) {
  WindowSnapshot box;
  box.hwnd = HandleFromId<Hwnd>(50);
  box.className = u"#32770";
  box.text = u"Parcel Dock";
  box.style = kWsPopup | kWsVisible | kWsCaption;
  box.rect = rect;
  box.clientRect = {rect.left + 3, rect.top + 22, rect.right - 3, rect.bottom - 3};
  box.visible = box.enabled = box.foreground = true;
  MessageBoxInfo info;
  info.box = box.hwnd;
  info.text = text;
  info.type = kMbYesNo | kMbIconQuestion;
  for (const auto& [id, r] : buttons) {
    info.buttons.push_back(id);
    WindowSnapshot b = Control(id, u"Button", id == kIdYes ? u"&Yes" : u"&No", r);
    b.parent = box.hwnd;
    box.children.push_back(b);
  }
  info.defaultButton = kIdYes;
  box.messageBox = info;
  WindowSnapshot icon = Control(0x0440, u"static", u"", {rect.left + 14, rect.top + 40,
                                                          rect.left + 46, rect.top + 72},
                                kWsChild | kWsVisible | 0x3 /* an icon */);
  box.children.push_back(icon);
  WindowSnapshot label = Control(0xFFFF, u"static", text, textRect);
  label.parent = box.hwnd;
  box.children.push_back(label);
  return box;
}

std::string Joined(const std::vector<std::string>& lines, int from, int to) {
  std::string all;
  for (int r = from; r < to; ++r) all += lines[static_cast<std::size_t>(r)] + "\n";
  return all;
}

// Boxes a window system sized wider than the 240-pixel screen or with a text control
// shorter than the text in cells (Wine's, measured: the package question with the held F1
// line at [-37,99,277,220]): every line of the text is drawn whole, inside the screen, and
// the buttons answer by their identifiers where they are drawn.
TEST(RenderScreen, AMessageBoxIsKeptOnTheScreenWithEveryLineOfItsText) {
  struct Case {
    const char* name;
    Rect box;
    Rect text;
    std::vector<std::pair<int, Rect>> buttons;
  };
  const char16_t* kText =
      u"A package file was found.\nThe system will run update.\nIs it OK?\n[TA_Package1.pkx]";
  const Case cases[] = {
      {"wider than the screen", {-37, 99, 277, 220}, {23, 139, 260, 172},
       {{kIdYes, {40, 180, 115, 203}}, {kIdNo, {125, 180, 200, 203}}}},
      {"on the screen, text control too short", {8, 99, 232, 220}, {56, 139, 224, 156},
       {{kIdYes, {40, 180, 115, 203}}, {kIdNo, {125, 180, 200, 203}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenSnapshot s = Standby();
    s.windows.insert(s.windows.begin(), BoxWithControls(c.box, kText, c.text, c.buttons));
    s.foreground = s.windows.front().hwnd;
    std::vector<HitRegion> hits;
    const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16}, &hits);
    const auto lines = g.Lines();
    const std::string all = Joined(lines, 0, g.rows());
    // The text read back word by word across the box's rows, frames taken out.
    EXPECT_NE(pd::testing::FramedWords(all).find("A package file was found. The system will run update. Is it OK? "
                              "[TA_Package1.pkx]"),
              std::string::npos)
        << all;
    // The caption and both buttons are drawn, the buttons below the last line of text.
    int captionRow = -1, lastTextRow = -1, buttonRow = -1;
    for (int r = 0; r < g.rows(); ++r) {
      if (lines[r].find("Parcel Dock") != std::string::npos && captionRow < 0) captionRow = r;
      if (lines[r].find("[TA_Package1.pkx]") != std::string::npos) lastTextRow = r;
      if (lines[r].find("Yes") != std::string::npos) buttonRow = r;
    }
    EXPECT_GT(lastTextRow, captionRow);
    EXPECT_GT(buttonRow, lastTextRow);
    EXPECT_NE(lines[buttonRow].find("No"), std::string::npos) << lines[buttonRow];
    // A click on a drawn button answers the box with that button.
    const int yes = TextWidth(lines[buttonRow].substr(0, lines[buttonRow].find("Yes")));
    const HitRegion* h = HitAt(hits, yes, buttonRow);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, HitRegion::Kind::BoxButton);
    EXPECT_EQ(h->value, kIdYes);
  }
}

// A box whose controls fit (the simulated terminal sizes its boxes to their text) is drawn
// where its window is, its buttons tapped where they are.
TEST(RenderScreen, AMessageBoxThatFitsIsDrawnWhereItIs) {
  const char16_t* kText = u"Failed";
  ScreenSnapshot s = Standby();
  s.windows.insert(s.windows.begin(),
                   BoxWithControls({8, 99, 232, 220}, kText, {56, 139, 224, 156},
                                   {{kIdYes, {40, 180, 115, 203}}, {kIdNo, {125, 180, 200, 203}}}));
  std::vector<HitRegion> hits;
  const CellGrid g = RenderScreen(s, StatusBarView{}, CellScale{8, 16}, &hits);
  EXPECT_EQ(FindColumn(g, 9, "Failed"), 7);
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace pd::sim::frontend
