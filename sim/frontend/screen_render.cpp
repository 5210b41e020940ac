#include "frontend/screen_render.h"

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace pd::sim::frontend {
namespace {

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int CeilDiv(int a, int b) { return -FloorDiv(-a, b); }

// Frames (windows, group boxes): every cell the rectangle touches.
CellRect OuterCells(const Rect& r, const CellScale& s) {
  CellRect c;
  c.left = FloorDiv(r.left, s.cellWidth);
  c.top = FloorDiv(r.top, s.cellHeight);
  c.right = std::max(c.left + 1, FloorDiv(r.right - 1, s.cellWidth) + 1);
  c.bottom = std::max(c.top + 1, FloorDiv(r.bottom - 1, s.cellHeight) + 1);
  return c;
}

// Contents (texts, buttons, lists): the cells whose centres lie inside the rectangle; a
// rectangle narrower than a cell gets the cell that holds its centre.
CellRect InnerCells(const Rect& r, const CellScale& s) {
  auto span = [](int lo, int hi, int size, int* a, int* b) {
    *a = CeilDiv(lo * 2 - size, 2 * size);
    *b = CeilDiv(hi * 2 - size, 2 * size);
    if (*b <= *a) {
      *a = FloorDiv(lo + (hi - lo) / 2, size);
      *b = *a + 1;
    }
  };
  CellRect c;
  span(r.left, r.right, s.cellWidth, &c.left, &c.right);
  span(r.top, r.bottom, s.cellHeight, &c.top, &c.bottom);
  return c;
}

std::string Utf8(const WString& text) { return ToUtf8(text); }

// A button's label as shown: '&' marks the next character as the mnemonic, "&&" is '&'.
std::string Label(const WString& text) {
  WString out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return ToUtf8(out);
}

bool ClassIs(const WindowSnapshot& w, const char16_t* name) {
  return EqualsIgnoreCase(w.className, name);
}

Attr WithFlags(Role role, bool disabled, bool focused, bool reverse) {
  Attr a{role, kFlagNone};
  if (disabled) a.flags |= kFlagDim;
  if (focused) a.flags |= kFlagBold | kFlagUnderline;
  if (reverse) a.flags |= kFlagReverse;
  return a;
}

// Splits at line breaks and wraps each line to `width` columns.
std::vector<std::string> WrapText(const std::string& utf8, int width) {
  std::vector<std::string> out;
  if (width <= 0) return out;
  std::u32string line;
  int w = 0;
  auto flush = [&] {
    out.push_back(ToUtf8(line));
    line.clear();
    w = 0;
  };
  const std::u32string text = DecodeUtf8(utf8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t ch = text[i];
    if (ch == U'\r') continue;
    if (ch == U'\n') {
      flush();
      continue;
    }
    const int cw = CharWidth(ch);
    if (w + cw > width) {
      // Break at the last blank of the line when there is one.
      const auto blank = line.find_last_of(U' ');
      if (blank != std::u32string::npos && blank > 0) {
        std::u32string rest = line.substr(blank + 1);
        line.resize(blank);
        flush();
        line = rest;
        for (char32_t r : line) w += CharWidth(r);
      } else {
        flush();
      }
    }
    line.push_back(ch);
    w += cw;
  }
  if (!line.empty() || out.empty()) flush();
  return out;
}

// Moves a window and everything in it by (dx, dy) pixels.
void Offset(WindowSnapshot& w, int dx, int dy) {
  auto move = [&](Rect& r) { r = Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; };
  move(w.rect);
  move(w.clientRect);
  if (w.visibleRect) move(*w.visibleRect);
  for (auto& c : w.children) Offset(c, dx, dy);
}

// The message box as the text screen shows it. The host's window system sizes a box by its
// own metrics (Wine's can be wider than the screen, its text control shorter than the text
// in cells), so the box is kept on the screen, its controls clipped to what remains of it,
// and its text control given the rows its text takes wrapped at words, the controls below
// moving down and the box growing with it. A box that already fits is left as it is.
// Returns whether the box was changed.
bool FitMessageBox(WindowSnapshot& box, int screenWidth, int screenHeight, const CellScale& s) {
  bool changed = false;
  // Onto the screen from the left and the top; what is wider than the screen is cut.
  const int dx = box.rect.left < 0 ? -box.rect.left
                 : box.rect.right > screenWidth
                     ? -std::min(box.rect.left, box.rect.right - screenWidth)
                     : 0;
  const int dy = box.rect.top < 0 ? -box.rect.top : 0;
  if (dx != 0 || dy != 0) {
    Offset(box, dx, dy);
    changed = true;
  }
  if (box.rect.right > screenWidth) {
    box.rect.right = screenWidth;
    box.clientRect.right = std::min(box.clientRect.right, screenWidth - 1);
    for (auto& c : box.children) {
      Rect vis = c.visibleRect.value_or(c.rect);
      vis.right = std::min(vis.right, box.clientRect.right);
      c.visibleRect = vis;
      c.rect.right = std::min(c.rect.right, box.clientRect.right);
    }
    changed = true;
  }
  // The text control: the static that holds the box's text.
  auto text = std::find_if(box.children.begin(), box.children.end(), [&](const WindowSnapshot& c) {
    return EqualsIgnoreCase(c.className, kClassStatic) && c.text == box.messageBox->text;
  });
  if (text != box.children.end()) {
    const CellRect cells = InnerCells(text->rect, s);
    const int right = std::min(InnerCells(box.clientRect, s).right, OuterCells(box.rect, s).right - 1);
    const int needed = static_cast<int>(WrapText(ToUtf8(text->text), right - cells.left).size());
    if (needed > cells.Height()) {
      const int extra = (needed - cells.Height()) * s.cellHeight;
      const int below = text->rect.bottom;
      for (auto& c : box.children) {
        if (&c != &*text && c.rect.top >= below) Offset(c, 0, extra);
      }
      text->rect.bottom += extra;
      text->clientRect.bottom += extra;
      if (text->visibleRect) text->visibleRect->bottom += extra;
      box.rect.bottom += extra;
      box.clientRect.bottom += extra;
      changed = true;
    }
  }
  // Back up from the bottom, as far as the top allows.
  if (box.rect.bottom > screenHeight) Offset(box, 0, -std::min(box.rect.top, box.rect.bottom - screenHeight));
  return changed;
}

class Painter {
 public:
  Painter(CellGrid& grid, const CellScale& scale, std::vector<HitRegion>* hits)
      : grid_(grid), scale_(scale), hits_(hits) {}

  // `fitted`: a message box whose drawing FitMessageBox moved away from where its window
  // is, so that its buttons are answered by their identifiers rather than by a tap.
  void TopLevel(const WindowSnapshot& w, bool foreground, bool fitted = false) {
    if (!w.visible) return;
    const CellRect r = OuterCells(w.rect, scale_);
    // What this window covers can no longer be clicked.
    if (hits_ != nullptr) {
      std::erase_if(*hits_, [&](const HitRegion& h) {
        return h.left < r.right && r.left < h.right && h.top < r.bottom && r.top < h.bottom;
      });
    }
    const bool caption = (w.style & kWsCaption) == kWsCaption;
    const bool framed = caption || (w.style & (kWsBorder | kWsDlgFrame)) != 0 ||
                        ClassIs(w, kClassDialogName) || w.messageBox.has_value();
    const Attr face{Role::Window, kFlagNone};
    const Role faceRole = w.messageBox ? Role::Box : Role::Window;
    grid_.Fill(r.left, r.top, r.right, r.bottom, U' ', Attr{faceRole, kFlagNone});
    if (framed) grid_.Frame(r.left, r.top, r.right, r.bottom, Attr{faceRole, kFlagNone});
    if (caption) {
      const Attr bar{foreground ? Role::Caption : Role::CaptionDim, kFlagNone};
      grid_.Fill(r.left, r.top, r.right, r.top + 1, U' ', bar);
      grid_.Put(r.left + 1, r.top, Utf8(w.text), bar, r.right - 1);
    } else if (framed && !w.text.empty() && !w.messageBox) {
      grid_.Put(r.left + 1, r.top, Utf8(w.text), face, r.right - 1);
    }
    if (w.messageBox && w.children.empty()) {
      BoxContents(w, r);
    } else if (w.children.empty() && !w.text.empty() && !caption) {
      // A window of another program with nothing inside: show its text in the middle.
      const CellRect in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
      Lines(Utf8(w.text), in, Attr{faceRole, kFlagNone});
    }
    Children(w);
    if (fitted) BoxButtonHits(w);
    // Open drop-down lists lie above everything of their window.
    DroppedLists(w);
  }

 private:
  static constexpr const char16_t* kClassDialogName = u"Dialog";

  void Children(const WindowSnapshot& parent) {
    std::vector<CellRect> rects;
    std::vector<bool> shown;
    for (const auto& c : parent.children) {
      const bool frame = ClassIs(c, kClassButton) && (c.style & kBsTypeMask) == kBsGroupBox;
      CellRect r = frame ? OuterCells(c.rect, scale_) : InnerCells(c.rect, scale_);
      // Children are clipped to their parent's client area: only the rows and columns of
      // the visible part are drawn.
      const Rect vis = c.visibleRect.value_or(c.rect);
      bool any = vis.right > vis.left && vis.bottom > vis.top;
      if (any && !(vis == c.rect)) {
        const CellRect v = frame ? OuterCells(vis, scale_) : InnerCells(vis, scale_);
        r = CellRect{std::max(r.left, v.left), std::max(r.top, v.top),
                     std::min(r.right, v.right), std::min(r.bottom, v.bottom)};
        any = r.right > r.left && r.bottom > r.top;
      }
      rects.push_back(r);
      shown.push_back(any);
    }
    // Texts may run on up to the client area's edge, but never over the window's frame.
    CellRect client = InnerCells(parent.clientRect, scale_);
    if (parent.parent == nullptr) {
      client.right = std::min(client.right, OuterCells(parent.rect, scale_).right - 1);
    }
    // The first child is on top: draw the last first.
    for (std::size_t i = parent.children.size(); i-- > 0;) {
      const WindowSnapshot& c = parent.children[i];
      if (!c.visible || !shown[i]) continue;
      Child(c, rects[i], rects, i, client);
      Children(c);
    }
  }

  void Child(const WindowSnapshot& c, const CellRect& r, const std::vector<CellRect>& siblings,
             std::size_t self, const CellRect& client) {
    const bool disabled = !c.enabled;
    const std::string text = Utf8(c.text);
    if (ClassIs(c, kClassButton)) {
      const std::uint32_t type = c.style & kBsTypeMask;
      const bool checked = c.checked.value_or(0) != 0;
      if (type == kBsGroupBox) {
        grid_.Frame(r.left, r.top, r.right, std::max(r.bottom, r.top + 2),
                    WithFlags(Role::Window, disabled, false, false));
        grid_.Put(r.left + 1, r.top, text, WithFlags(Role::Window, disabled, false, false),
                  r.right - 1);
        return;
      }
      const bool checkType = type == kBsCheckBox || type == kBsAutoCheckBox ||
                             type == kBs3State || type == kBsAuto3State;
      const bool radioType = type == kBsRadioButton || type == kBsAutoRadioButton;
      if ((checkType || radioType) && (c.style & kBsPushLike) == 0) {
        std::string mark = radioType ? (checked ? "(*) " : "( ) ") : (checked ? "[x] " : "[ ] ");
        grid_.Fill(r.left, r.top, r.right, r.bottom, U' ', Attr{Role::Window, kFlagNone});
        grid_.Put(r.left, r.top + (r.Height() - 1) / 2, mark + text,
                  WithFlags(Role::Window, disabled, c.focused, false),
                  OverflowLimit(r, siblings, self, client));
        return;
      }
      ButtonFace(c, r, Label(c.text), checked || c.pushed, disabled);
      return;
    }
    if (ClassIs(c, kClassComboBox)) {
      Combo(c, r, disabled);
      return;
    }
    if (ClassIs(c, kClassEdit)) {
      const Attr a = WithFlags(Role::Window, disabled, c.focused, false);
      grid_.Fill(r.left, r.top, r.right, r.bottom, U'_', Attr{Role::Window, kFlagDim});
      const std::string shown = c.edit ? Utf8(c.edit->text) : text;
      Lines(shown, r, a);
      return;
    }
    // Static controls and anything else: the text, left, centred or right-aligned.
    const Attr a = WithFlags(Role::Window, disabled, c.focused, false);
    const std::uint32_t align = ClassIs(c, kClassStatic) ? (c.style & 0x3) : 0;
    if ((c.style & 0xF) == kSsBitmap) return;
    const int limit = OverflowLimit(r, siblings, self, client);
    // A static of several rows breaks its lines at words, as the terminal's does, when they
    // then fit its rows; otherwise (and in a label of one row) each line starts a row and is
    // cut, so that no line goes missing.
    auto lines = WrapText(text, 10000);
    if (r.Height() > 1) {
      auto wrapped = WrapText(text, limit - r.left);
      if (static_cast<int>(wrapped.size()) <= r.Height()) lines = std::move(wrapped);
    }
    for (std::size_t i = 0; i < lines.size() && r.top + static_cast<int>(i) < r.bottom; ++i) {
      int col = r.left;
      const int tw = TextWidth(lines[i]);
      if (align == 1) col = r.left + std::max(0, (r.Width() - tw) / 2);
      if (align == 2) col = std::max(r.left, r.right - tw);
      // A text cut short keeps one blank before whatever follows it.
      const bool stoppedBySibling = limit < std::max(r.right, client.right);
      const int room = stoppedBySibling && tw > limit - col && limit - col > 2 ? limit - 1 : limit;
      grid_.Put(col, r.top + static_cast<int>(i), lines[i], a, room);
    }
  }

  // A text may run on to the right over empty space: up to the first sibling that starts
  // to the right on the same rows, and at most to the parent's client edge.
  static int OverflowLimit(const CellRect& r, const std::vector<CellRect>& siblings,
                           std::size_t self, const CellRect& client) {
    int limit = std::max(r.right, client.right);
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (i == self) continue;
      const CellRect& s = siblings[i];
      const bool rowsMeet = s.top < r.bottom && r.top < s.bottom;
      // A sibling that encloses this control (a group box) does not stop it.
      const bool encloses = s.left <= r.left && s.right >= r.right && s.top <= r.top &&
                            s.bottom >= r.bottom;
      if (rowsMeet && !encloses && s.left >= r.right) limit = std::min(limit, s.left);
      if (encloses && s.right - 1 > r.right) limit = std::min(limit, s.right - 1);
    }
    return std::max(limit, r.right);
  }

  void ButtonFace(const WindowSnapshot& c, const CellRect& r, const std::string& text,
                  bool down, bool disabled) {
    const Attr a = WithFlags(Role::Window, disabled, c.focused, down);
    // Buttons up to two rows high take one row, so that they leave the frames around them.
    const int row = r.top + (r.Height() - 1) / 2;
    if (r.Height() <= 2) {
      grid_.Fill(r.left, row, r.right, row + 1, U' ', a);
    } else {
      grid_.Fill(r.left, r.top, r.right, r.bottom, U' ', a);
    }
    const int inner = r.Width() - 2;
    const int tw = TextWidth(text);
    if (inner >= tw && inner >= 1) {
      grid_.PutChar(r.left, row, c.focused ? U'>' : U'[', a);
      grid_.PutChar(r.right - 1, row, c.focused ? U'<' : U']', a);
      grid_.Put(r.left + 1 + (inner - tw) / 2, row, text, a, r.right - 1);
    } else {
      // Too narrow for brackets: the text alone, cut at the button's edge.
      grid_.Put(r.left, row, text, a, r.right);
    }
  }

  void Combo(const WindowSnapshot& c, const CellRect& r, bool disabled) {
    const Attr a = WithFlags(Role::Window, disabled, c.focused, false);
    grid_.Fill(r.left, r.top, r.right, r.top + 1, U' ', a);
    std::string sel;
    if (c.combo && c.combo->selection >= 0 &&
        c.combo->selection < static_cast<int>(c.combo->items.size())) {
      sel = Utf8(c.combo->items[static_cast<std::size_t>(c.combo->selection)]);
    } else {
      sel = Utf8(c.text);
    }
    grid_.Put(r.left, r.top, sel, a, r.right - 1);
    grid_.PutChar(r.right - 1, r.top, U'▼', a);
  }

  void DroppedLists(const WindowSnapshot& w) {
    for (const auto& c : w.children) {
      if (c.visible && c.combo && c.combo->dropped) DroppedList(c);
      DroppedLists(c);
    }
  }

  void DroppedList(const WindowSnapshot& c) {
    const CellRect field = InnerCells(c.rect, scale_);
    const int n = static_cast<int>(c.combo->items.size());
    CellRect box{field.left, field.top + 1, field.right, field.top + 1 + n + 2};
    grid_.Fill(box.left, box.top, box.right, box.bottom, U' ', Attr{Role::Window, kFlagNone});
    grid_.Frame(box.left, box.top, box.right, box.bottom, Attr{Role::Window, kFlagNone});
    for (int i = 0; i < n; ++i) {
      const bool selected = i == c.combo->selection;
      const Attr a{Role::Window, selected ? std::uint8_t{kFlagReverse} : std::uint8_t{0}};
      grid_.Fill(box.left + 1, box.top + 1 + i, box.right - 1, box.top + 2 + i, U' ', a);
      grid_.Put(box.left + 1, box.top + 1 + i, Utf8(c.combo->items[static_cast<std::size_t>(i)]),
                a, box.right - 1);
      Hit(HitRegion::Kind::ListItem, box.left + 1, box.top + 1 + i, box.right - 1,
          box.top + 2 + i, c.hwnd, i);
    }
  }

  void Lines(const std::string& text, const CellRect& r, Attr a) {
    const auto lines = WrapText(text, r.Width());
    for (std::size_t i = 0; i < lines.size() && r.top + static_cast<int>(i) < r.bottom; ++i) {
      grid_.Put(r.left, r.top + static_cast<int>(i), lines[i], a, r.right);
    }
  }

  // A message box drawn from its description: icon, text, then the buttons.
  void BoxContents(const WindowSnapshot& w, const CellRect& r) {
    const MessageBoxInfo& info = *w.messageBox;
    const Attr a{Role::Box, kFlagNone};
    int left = r.left + 1;
    const int top = r.top + 1;
    const std::uint32_t icon = info.type & 0xF0;
    if (icon != 0) {
      const char32_t mark = icon == kMbIconExclamation ? U'!'
                            : icon == kMbIconHand      ? U'X'
                            : icon == kMbIconQuestion  ? U'?'
                                                       : U'i';
      grid_.PutChar(left, top, mark, Attr{Role::Box, kFlagBold});
      left += 2;
    }
    const CellRect text{left, top, r.right - 1, r.bottom - 2};
    Lines(Utf8(info.text), text, a);
    // Buttons centred on the last inner row.
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < info.buttons.size(); ++i) {
      labels.push_back(i < info.buttonLabels.size() ? Label(info.buttonLabels[i])
                                                    : ButtonLabel(info.buttons[i]));
    }
    int total = 0;
    for (const auto& l : labels) total += TextWidth(l) + 2 + 1;
    total = std::max(total - 1, 0);
    int col = r.left + std::max(1, (r.Width() - total) / 2);
    const int row = r.bottom - 2;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const bool focus = info.buttons[i] == info.defaultButton;
      const Attr b = WithFlags(Role::Box, false, focus, false);
      const int start = col;
      grid_.PutChar(col, row, focus ? U'>' : U'[', b);
      col = grid_.Put(col + 1, row, labels[i], b, r.right - 1);
      grid_.PutChar(col, row, focus ? U'<' : U']', b);
      Hit(HitRegion::Kind::BoxButton, start, row, col + 1, row + 1, w.hwnd, info.buttons[i]);
      col += 2;
    }
  }

  void BoxButtonHits(const WindowSnapshot& box) {
    for (const auto& c : box.children) {
      const bool answer = std::find(box.messageBox->buttons.begin(), box.messageBox->buttons.end(),
                                    c.id) != box.messageBox->buttons.end();
      if (!c.visible || !answer || !ClassIs(c, kClassButton)) continue;
      const CellRect r = InnerCells(c.visibleRect.value_or(c.rect), scale_);
      const int row = r.top + (r.Height() - 1) / 2;
      Hit(HitRegion::Kind::BoxButton, r.left, row, r.right, row + 1, box.hwnd, c.id);
    }
  }

  static std::string ButtonLabel(int id) {
    switch (id) {
      case kIdOk: return "OK";
      case kIdCancel: return "Cancel";
      case kIdYes: return "Yes";
      case kIdNo: return "No";
      default: return std::to_string(id);
    }
  }

  void Hit(HitRegion::Kind kind, int left, int top, int right, int bottom, Hwnd hwnd,
           int value) {
    if (hits_ != nullptr) hits_->push_back(HitRegion{kind, left, top, right, bottom, hwnd, value});
  }

  CellGrid& grid_;
  const CellScale& scale_;
  std::vector<HitRegion>* hits_;
};

}  // namespace

int ColumnsFor(int widthPx, const CellScale& scale) {
  return (widthPx + scale.cellWidth - 1) / scale.cellWidth;
}

int RowsFor(int heightPx, const CellScale& scale) {
  return (heightPx + scale.cellHeight - 1) / scale.cellHeight;
}

Point PixelOfCell(int column, int row, const CellScale& scale) {
  return Point{column * scale.cellWidth + scale.cellWidth / 2,
               row * scale.cellHeight + scale.cellHeight / 2};
}

const HitRegion* HitAt(const std::vector<HitRegion>& hits, int column, int row) {
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    if (column >= it->left && column < it->right && row >= it->top && row < it->bottom) {
      return &*it;
    }
  }
  return nullptr;
}

CellGrid RenderScreen(const ScreenSnapshot& snapshot, const StatusBarView& statusBar,
                      const CellScale& scale, std::vector<HitRegion>* hits) {
  CellGrid grid(ColumnsFor(snapshot.width, scale), RowsFor(snapshot.height, scale),
                Attr{Role::Desktop, kFlagNone});
  if (hits != nullptr) hits->clear();
  Painter painter(grid, scale, hits);
  for (std::size_t i = snapshot.windows.size(); i-- > 0;) {
    const WindowSnapshot& w = snapshot.windows[i];
    if (w.messageBox && !w.children.empty()) {
      WindowSnapshot box = w;
      const bool fitted = FitMessageBox(box, snapshot.width, snapshot.height, scale);
      painter.TopLevel(box, w.hwnd == snapshot.foreground, fitted);
      continue;
    }
    painter.TopLevel(w, w.hwnd == snapshot.foreground);
  }
  if (statusBar.shown && statusBar.heightPx > 0) {
    const int rows = std::max(1, (statusBar.heightPx + scale.cellHeight / 2) / scale.cellHeight);
    const int top = std::max(0, grid.rows() - rows);
    const Attr bar{Role::StatusBar, kFlagNone};
    grid.Fill(0, top, grid.columns(), grid.rows(), U' ', bar);
    const int row = top + (rows - 1) / 2;
    int col = grid.Put(1, row, statusBar.clock, bar);
    // The open route in place of the unit icons it stands for; without one, the icons.
    if (!statusBar.openRoute.empty()) {
      col = grid.Put(col + 1, row, statusBar.openRoute, bar);
    } else if (statusBar.usbOpen) {
      col = grid.Put(col + 1, row, "USB", bar);
    }
    if (statusBar.wlanOn && statusBar.openRoute != "WLAN") {
      grid.Put(col + 1, row, statusBar.wlanLinked ? "WLAN" : "wlan?", bar);
    }
  }
  return grid;
}

}  // namespace pd::sim::frontend
