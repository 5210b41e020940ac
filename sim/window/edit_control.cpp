// The "Edit" class, single-line and multi-line: text, selection and caret, the line
// messages, typing and caret keys. Lines are separated by CR LF; there is no word wrap.
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

using detail::EditState;

namespace {

// Notification codes passed to NotifyParent.
constexpr std::uint32_t kEnSetFocus = 0x100;
constexpr std::uint32_t kEnKillFocus = 0x200;
constexpr std::uint32_t kEnChange = 0x300;
constexpr std::uintptr_t kVkHome = 0x24;
constexpr std::uintptr_t kVkEnd = 0x23;
constexpr std::uintptr_t kVkDelete = 0x2E;

// Offset where each line starts, plus the text length; single-line text has one line. For
// "ab\r\ncd": starts {0, 4}, End(0) = 2, Length(1) = 2, size 6.
struct Lines {
  std::vector<std::uint32_t> starts;
  std::uint32_t size = 0;

  explicit Lines(const WString& text, bool multiline) : size(static_cast<std::uint32_t>(text.size())) {
    starts.push_back(0);
    if (!multiline) return;
    // Only a full CR LF pair breaks a line; a lone CR or LF stays in the text.
    for (std::uint32_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == u'\r' && text[i + 1] == u'\n') starts.push_back(i + 2);
    }
  }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(starts.size()); }
  std::uint32_t LineOf(std::uint32_t pos) const {
    std::uint32_t line = 0;
    while (line + 1 < starts.size() && starts[line + 1] <= pos) ++line;
    return line;
  }
  std::uint32_t End(std::uint32_t line) const {
    // End excludes the CR LF separator.
    return line + 1 < starts.size() ? starts[line + 1] - 2 : size;
  }
  std::uint32_t Length(std::uint32_t line) const { return End(line) - starts[line]; }
};

// The anchor and caret may be in either order; the caret is before the anchor after Shift+Left.
std::uint32_t SelStart(const EditState& e) { return std::min(e.anchor, e.caret); }
std::uint32_t SelEnd(const EditState& e) { return std::max(e.anchor, e.caret); }

// Replaces the selection by `text`; the caret ends after the inserted text.
void ReplaceSelection(EditState& e, const WString& text) {
  const std::uint32_t s = SelStart(e);
  e.text.replace(s, SelEnd(e) - s, text);
  e.anchor = e.caret = s + static_cast<std::uint32_t>(text.size());
}

// These keep the caret and deletions from ever splitting a CR LF pair.
bool CrLfBefore(const WString& t, std::uint32_t pos) {
  return pos >= 2 && t[pos - 2] == u'\r' && t[pos - 1] == u'\n';
}
bool CrLfAt(const WString& t, std::uint32_t pos) {
  return pos + 1 < t.size() && t[pos] == u'\r' && t[pos + 1] == u'\n';
}

}  // namespace

// Applies one typed character under the lock and sends EN_CHANGE only after releasing it.
// Read-only edits ignore typing; control characters other than CR, backspace and tab are dropped
// without notification.
void SimWindowSystem::EditChar(Hwnd edit, WChar c) {
  bool changed = false;
  {
    LockedWindow w(*this, edit, LockedWindow::OnMiss::Quiet);
    if (!w || !w->edit || (w->style & kEsReadOnly)) return;
    EditState& e = *w->edit;
    const bool multiline = w->style & kEsMultiline;
    Window* parent = FindLocked(w->parent);
    const bool inDialog = parent && parent->dialog;
    if (c == u'\r') {
      // Return inserts a line break only in a multi-line edit, and inside a dialog only with
      // kEsWantReturn.
      if (!multiline || (!(w->style & kEsWantReturn) && inDialog)) return;
      ReplaceSelection(e, u"\r\n");
      changed = true;
    } else if (c == 0x08) {
      if (SelStart(e) == SelEnd(e)) {
        if (e.caret == 0) return;
        // With nothing selected, backspace first selects the character, or the CR LF pair, before
        // the caret; at offset 0 nothing changes and nothing is sent.
        e.anchor = e.caret - (CrLfBefore(e.text, e.caret) ? 2 : 1);
      }
      ReplaceSelection(e, WString());
      changed = true;
    } else if (c == u'\t') {
      // Tab is typed only in a multi-line edit that is not in a dialog.
      if (!multiline || inDialog) return;
      ReplaceSelection(e, u"\t");
      changed = true;
    } else if (c >= 0x20) {
      ReplaceSelection(e, WString(1, c));
      changed = true;
    }
    if (changed) ChangedLocked();
  }
  if (changed) NotifyParent(edit, kEnChange);
}

// Moves the caret for the caret keys, deletes on Delete, and hands Tab, Escape and a Return that
// kEsWantReturn does not claim back to a parent dialog. Only multi-line edits do the hand-back,
// because they ask the dialog for every key. Shift keeps the anchor, so moves extend the
// selection.
void SimWindowSystem::EditKeyDown(Hwnd edit, std::uint32_t vk) {
  const bool shift = GetKeyState(kVkShift) & 0x8000;
  bool changed = false;
  Hwnd dialog = nullptr;
  {
    LockedWindow w(*this, edit, LockedWindow::OnMiss::Quiet);
    if (!w || !w->edit) return;
    EditState& e = *w->edit;
    const bool multiline = w->style & kEsMultiline;
    const Lines lines(e.text, multiline);
    Window* parent = FindLocked(w->parent);
    if (multiline && parent && parent->dialog) dialog = HwndOf(parent->id);
    std::uint32_t caret = e.caret;
    switch (vk) {
      case kVkLeft:
        if (caret > 0) caret -= CrLfBefore(e.text, caret) ? 2 : 1;
        break;
      case kVkRight:
        if (caret < e.text.size()) caret += CrLfAt(e.text, caret) ? 2 : 1;
        break;
      case kVkUp:
      case kVkDown: {
        if (!multiline) {
          // A single-line edit moves Up and Down one character, like Left and Right.
          if (vk == kVkUp && caret > 0) --caret;
          if (vk == kVkDown && caret < e.text.size()) ++caret;
          break;
        }
        const std::uint32_t line = lines.LineOf(caret);
        const std::uint32_t column = caret - lines.starts[line];
        if (vk == kVkUp && line == 0) break;
        if (vk == kVkDown && line + 1 >= lines.Count()) break;
        const std::uint32_t next = vk == kVkUp ? line - 1 : line + 1;
        // The column is clamped to the target line: column 5 moving onto a 2-character line lands
        // at that line's end.
        caret = lines.starts[next] + std::min(column, lines.Length(next));
        break;
      }
      case kVkHome:
        caret = lines.starts[lines.LineOf(caret)];
        break;
      case kVkEnd:
        caret = lines.End(lines.LineOf(caret));
        break;
      case kVkDelete:
        // Delete in a read-only edit changes nothing and sends nothing.
        if (w->style & kEsReadOnly) return;
        if (SelStart(e) == SelEnd(e)) {
          if (e.caret >= e.text.size()) return;
          e.anchor = e.caret + (CrLfAt(e.text, e.caret) ? 2 : 1);
        }
        ReplaceSelection(e, WString());
        ChangedLocked();
        changed = true;
        break;
      case kVkReturn:
      case kVkEscape:
      case kVkTab:
        break;
      default:
        // Other keys return without touching the caret.
        return;
    }
    // Delete has already set the caret through ReplaceSelection; the hand-back keys leave it
    // alone.
    if (vk != kVkDelete && vk != kVkReturn && vk != kVkEscape && vk != kVkTab) {
      e.caret = caret;
      if (!shift) e.anchor = caret;
      ChangedLocked();
    }
    const bool handBack = vk == kVkTab || vk == kVkEscape ||
                          (vk == kVkReturn && !(w->style & kEsWantReturn));
    // Only the hand-back keys keep `dialog`, so other keys never reach the code below.
    if (!handBack) dialog = nullptr;
  }
  if (changed) NotifyParent(edit, kEnChange);
  if (!dialog) return;
  // A multi-line edit in a dialog asks for every key; it hands these back to the dialog.
  if (vk == kVkTab) {
    SendMessage(dialog, kWmNextDlgCtl, shift ? 1 : 0, 0);
  } else if (vk == kVkEscape) {
    // Escape is posted as kWmClose, which DefDlgDefault turns into a Cancel command.
    PostMessage(dialog, kWmClose, 0, 0);
  } else if (vk == kVkReturn) {
    const auto dw = SendMessage(dialog, kDmGetDefId, 0, 0);
    // The default identifier, or else IDOK; unlike IsDialogMessage, a disabled default control is
    // not checked here.
    const int id = detail::HiWord(static_cast<std::uintptr_t>(dw)) == kDcHasDefId
                       ? detail::LoWord(static_cast<std::uintptr_t>(dw))
                       : kIdOk;
    SendMessage(dialog, kWmCommand, detail::MakeWParam(static_cast<std::uint32_t>(id), kBnClicked),
                reinterpret_cast<std::intptr_t>(GetDlgItem(dialog, id)));
  }
}

// Holds the window lock through the switch and releases it before anything that sends messages or
// locks again; unknown messages and windows without edit state go to DefWindowProc.
std::intptr_t SimWindowSystem::EditProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                        std::intptr_t lParam) {
  LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
  if (!w || !w->edit) {
    w.unlock();
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  EditState& e = *w->edit;
  const bool multiline = w->style & kEsMultiline;
  const auto size = static_cast<std::uint32_t>(e.text.size());
  switch (msg) {
    case kWmGetDlgCode:
      // Multi-line edits also want every key, so IsDialogMessage dispatches Tab and Return to
      // them.
      return kDlgcHasSetSel | kDlgcWantChars | kDlgcWantArrows |
             (multiline ? kDlgcWantAllKeys : 0);
    case kWmSetText: {
      const auto* text = reinterpret_cast<const WChar*>(lParam);
      // New text puts the caret and anchor at 0 and is mirrored into the window text; only a
      // single-line edit reports EN_CHANGE.
      e.text = text ? WString(text) : WString();
      e.anchor = e.caret = 0;
      w->text = e.text;
      ChangedLocked();
      w.unlock();
      if (!multiline) NotifyParent(hwnd, kEnChange);
      return 1;
    }
    case kWmGetText: {
      auto* buffer = reinterpret_cast<WChar*>(lParam);
      if (!buffer || wParam == 0) return 0;
      // Copies at most wParam - 1 characters plus a terminator and returns the count without it: a
      // buffer of 4 given "hello" gets "hel" and 3.
      const std::size_t n = std::min<std::size_t>(e.text.size(), wParam - 1);
      std::copy_n(e.text.data(), n, buffer);
      buffer[n] = u'\0';
      return static_cast<std::intptr_t>(n);
    }
    case kWmGetTextLength:
      return static_cast<std::intptr_t>(size);
    case kWmSetFont:
      w->font = reinterpret_cast<HFont>(wParam);
      return 0;
    case kWmGetFont:
      return reinterpret_cast<std::intptr_t>(w->font);
    case kEmGetSel: {
      const std::uint32_t s = SelStart(e);
      const std::uint32_t end = SelEnd(e);
      if (auto* ps = reinterpret_cast<std::uint32_t*>(wParam)) *ps = s;
      if (auto* pe = reinterpret_cast<std::uint32_t*>(lParam)) *pe = end;
      // The packed result keeps only the low 16 bits of each offset; the pointers receive full
      // values.
      return static_cast<std::intptr_t>((s & 0xFFFF) | ((end & 0xFFFF) << 16));
    }
    case kEmSetSel: {
      const auto start = static_cast<std::int64_t>(static_cast<std::intptr_t>(wParam));
      const auto end = static_cast<std::int64_t>(lParam);
      // A start of -1 collapses the selection onto the caret; otherwise negative or too-large
      // offsets clamp to the length, so (0, -1) selects everything.
      if (start == -1) {
        e.anchor = e.caret;
      } else {
        auto clamp = [&](std::int64_t v) {
          return v < 0 || v > size ? size : static_cast<std::uint32_t>(v);
        };
        e.anchor = clamp(start);
        e.caret = clamp(end);
      }
      ChangedLocked();
      return 0;
    }
    case kEmGetLineCount:
      return Lines(e.text, multiline).Count();
    case kEmLineIndex: {
      const Lines lines(e.text, multiline);
      const auto line = static_cast<std::int64_t>(static_cast<std::intptr_t>(wParam));
      const std::uint32_t l = line == -1 ? lines.LineOf(e.caret) : static_cast<std::uint32_t>(line);
      // -1 means the caret's line; a value below -1, or a line past the end, gives -1.
      if (line < -1 || l >= lines.Count()) return -1;
      return lines.starts[l];
    }
    case kEmLineFromChar: {
      if (!multiline) return 0;
      const Lines lines(e.text, true);
      const auto index = static_cast<std::int64_t>(static_cast<std::intptr_t>(wParam));
      if (index == -1) return lines.LineOf(SelStart(e));
      // -1 means the selection start; other offsets are clamped into 0..size.
      return lines.LineOf(static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(index, 0), size)));
    }
    case kEmLineLength: {
      if (!multiline) return size;
      const Lines lines(e.text, true);
      const auto index = static_cast<std::int64_t>(static_cast<std::intptr_t>(wParam));
      if (index == -1) {
        // The characters of the selection's lines that are not selected.
        const std::uint32_t s = SelStart(e);
        const std::uint32_t end = SelEnd(e);
        return (s - lines.starts[lines.LineOf(s)]) + (lines.End(lines.LineOf(end)) - end);
      }
      // An offset outside 0..size gives 0.
      if (index < 0 || index > size) return 0;
      return lines.Length(lines.LineOf(static_cast<std::uint32_t>(index)));
    }
    case kEmReplaceSel: {
      const auto* text = reinterpret_cast<const WChar*>(lParam);
      ReplaceSelection(e, text ? WString(text) : WString());
      w->text = e.text;
      ChangedLocked();
      w.unlock();
      // Unlike kWmSetText, this notifies for single-line and multi-line edits alike.
      NotifyParent(hwnd, kEnChange);
      return 0;
    }
    case kWmChar:
    case kWmKeyDown:
      // EditChar and EditKeyDown take the lock themselves, so it is released first.
      w.unlock();
      if (msg == kWmChar) {
        EditChar(hwnd, static_cast<WChar>(wParam));
      } else {
        EditKeyDown(hwnd, static_cast<std::uint32_t>(wParam));
      }
      // The window's text follows what typing did to the control's.
      if (w.relock()) w->text = w->edit->text;
      return 0;
    case kWmLButtonDown:
      // There is no hit testing: a click puts the caret at the end of the text.
      e.anchor = e.caret = size;
      ChangedLocked();
      w.unlock();
      SetFocusInternal(hwnd);
      return 0;
    case kWmSetFocus:
      w.unlock();
      NotifyParent(hwnd, kEnSetFocus);
      return 0;
    case kWmKillFocus:
      w.unlock();
      NotifyParent(hwnd, kEnKillFocus);
      return 0;
    default:
      w.unlock();
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace pd::sim
