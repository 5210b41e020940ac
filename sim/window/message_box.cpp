// Message boxes: a modal top-level window of class "MessageBox" with a text and buttons,
// run on the calling thread while its owner is disabled; plus the operator-script API
// (queued and direct answers, the list of open boxes, waiting, observers).
#include <algorithm>

#include "window/window_state.h"

namespace pd::sim {

namespace {

constexpr std::uint32_t kMbYesNoCancel = 0x3;
constexpr std::uint32_t kMbRetryCancel = 0x5;
constexpr int kIdRetry = 4;
// Control id of the text child, kept apart from every button id.
constexpr int kTextId = 0xFFFF;
// Minimum button width; a button is made wider when its label needs more room.
constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 22;
constexpr int kMargin = 8;
// Text metrics of the box's text: 8 pixels per character, 16 for a full-width one, lines
// 16 pixels apart. The text is broken into lines the way a static control breaks it (at
// the last blank that lets the line fit, else at the character), and the box is made high
// enough for every line.
constexpr int kLineHeight = 16;
constexpr int kCharWidth = 8;

std::vector<int> ButtonsOf(std::uint32_t type) {
  // The low 4 bits of the type select the button set, and unknown values fall back to OK alone:
  // 0x23 gives 3, which is Yes, No, Cancel.
  switch (type & 0xF) {
    case kMbOkCancel: return {kIdOk, kIdCancel};
    case kMbYesNoCancel: return {kIdYes, kIdNo, kIdCancel};
    case kMbYesNo: return {kIdYes, kIdNo};
    case kMbRetryCancel: return {kIdRetry, kIdCancel};
    default: return {kIdOk};
  }
}

// The buttons' labels in the system language, mnemonics marked with '&'.
WString ButtonText(int id, std::uint16_t langId) {
  // The primary language is the low 10 bits of the language id.
  const std::uint16_t primary = langId & 0x3FF;
  if (primary == 0x11) {  // Japanese
    switch (id) {
      case kIdOk: return u"OK";
      case kIdCancel: return u"\u30AD\u30E3\u30F3\u30BB\u30EB";
      case kIdYes: return u"\u306F\u3044(&Y)";
      case kIdNo: return u"\u3044\u3044\u3048(&N)";
      case kIdRetry: return u"\u518D\u8A66\u884C(&R)";
      default: return u"";
    }
  }
  if (primary == 0x04) {  // Chinese
    switch (id) {
      case kIdOk: return u"\u786E\u5B9A";
      case kIdCancel: return u"\u53D6\u6D88";
      case kIdYes: return u"\u662F(&Y)";
      case kIdNo: return u"\u5426(&N)";
      case kIdRetry: return u"\u91CD\u8BD5(&R)";
      default: return u"";
    }
  }
  switch (id) {
    case kIdOk: return u"OK";
    case kIdCancel: return u"Cancel";
    case kIdYes: return u"&Yes";
    case kIdNo: return u"&No";
    case kIdRetry: return u"&Retry";
    default: return u"";
  }
}

bool FullWidth(char16_t c) {
  // Code units in these ranges count as double width, surrogates included, so a character outside
  // the basic plane is measured as full width.
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0xD800 && c <= 0xDFFF);
}

int TextWidth(const WString& text) {
  int w = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // For example "&Yes" measures 3 × 8 = 24 pixels; a trailing '&' is counted as a character.
    if (c == u'&' && i + 1 < text.size()) continue;  // a mnemonic mark takes no room
    if (c >= 0xDC00 && c <= 0xDFFF) continue;        // second half of a pair
    w += FullWidth(c) ? 2 * kCharWidth : kCharWidth;
  }
  return w;
}

int CharWidth(char16_t c) { return FullWidth(c) ? 2 * kCharWidth : kCharWidth; }

// The number of lines `text` takes in `width` pixels: at each line break, and where a line
// would overflow, at its last blank (when it has one past its start), else before the
// character that does not fit.
int TextLines(const WString& text, int width) {
  // Worked case with width 24 (three narrow characters) and text "ab cd": "ab " fills the line,
  // 'c' overflows, the text after the blank at index 2 (none) starts the next line, and "cd" fits
  // there, giving 2. A blank at index 0 is never used as a break point. '\r' is ignored.
  int lines = 0;
  WString line;
  int used = 0;
  for (char16_t c : text) {
    if (c == u'\r') continue;
    if (c == u'\n') {
      ++lines;
      line.clear();
      used = 0;
      continue;
    }
    if (used + CharWidth(c) > width) {
      ++lines;
      const auto blank = line.find_last_of(u' ');
      if (blank != WString::npos && blank > 0) {
        line.erase(0, blank + 1);
      } else {
        line.clear();
      }
      used = 0;
      for (char16_t r : line) used += CharWidth(r);
    }
    line.push_back(c);
    used += CharWidth(c);
  }
  // The last line is always counted, so empty text takes one line and text ending in '\n' takes an
  // extra, empty line.
  return lines + 1;
}

}  // namespace

int SimWindowSystem::MessageBox(Hwnd owner, const WChar* text, const WChar* caption,
                                std::uint32_t type) {
  MessageBoxInfo info;
  info.owner = owner;
  info.text = text ? WString(text) : WString();
  info.caption = caption ? WString(caption) : WString();
  info.type = type;
  info.buttons = ButtonsOf(type);
  // Bits 8 to 11 of the type pick the default button by position; an index past the last button
  // falls back to the first, so 0x100 on an OK-only box gives OK.
  std::size_t defIndex = (type >> 8) & 0xF;
  if (defIndex >= info.buttons.size()) defIndex = 0;
  info.defaultButton = info.buttons[defIndex];
  info.threadId = threads_.CurrentThreadId();

  Hwnd ownerRoot = nullptr;
  int width;
  int height;
  int x;
  int y;
  int textHeight;
  int textWidth;
  int frameX;
  std::uint16_t langId;
  {
    Lock lk(st_->mu);
    ownerRoot = RootLocked(owner);
    const auto& c = st_->config;
    // Width is the screen width less 16, at least 120. The text width is the rest after the frames
    // and margins, rounded down to a multiple of 8 and at least 8: screen 240, frame 4 gives width
    // 224 and text width 200.
    width = std::max(120, c.screenWidth - 16);
    frameX = c.dialogFrameWidth;
    textWidth = std::max(kCharWidth, (width - 2 * frameX - 2 * kMargin) / kCharWidth * kCharWidth);
    textHeight = TextLines(info.text, textWidth) * kLineHeight;
    langId = c.systemLangId;
    // Three margins: above the text, between the text and the buttons, and below the buttons.
    height = c.captionHeight + 2 * c.dialogFrameHeight + 3 * kMargin + textHeight + kButtonHeight;
    x = std::max(0, (c.screenWidth - width) / 2);
    y = std::max(0, (c.screenHeight - height) / 2);
  }
  // Created without kWsVisible; the box is shown only once its children exist and the owner is
  // disabled. Its owner is the root of the given owner window.
  Hwnd box = CreateWindowInternal(0, kClassMessageBox, info.caption.c_str(),
                                  kWsPopup | kWsCaption | kDsModalFrame, x, y, width, height,
                                  ownerRoot, 0, nullptr, false);
  if (!box) return 0;
  info.box = box;
  {
    LockedWindow w(*this, box, LockedWindow::OnMiss::Quiet);
    // The box may already be gone here, and then 0 is returned as for a failed creation.
    if (!w) return 0;
    w->dialog = std::make_unique<detail::DialogState>();
    w->dialog->font = st_->defaultFont;
    w->font = st_->defaultFont;
    w->box = std::make_unique<detail::MessageBoxState>();
    w->box->info = info;
  }
  const int clientWidth = width - 2 * frameX;
  CreateWindowInternal(0, kClassStatic, info.text.c_str(), kWsChild | kWsVisible | kSsLeft,
                       kMargin, kMargin, textWidth, textHeight, box, kTextId, nullptr, false);
  const int count = static_cast<int>(info.buttons.size());
  int buttonWidth = kButtonWidth;
  for (int id : info.buttons) {
    info.buttonLabels.push_back(ButtonText(id, langId));
    // All buttons share one width, that of the widest label plus one narrow character on each
    // side, but never less than kButtonWidth.
    buttonWidth = std::max(buttonWidth, TextWidth(info.buttonLabels.back()) + 2 * kCharWidth);
  }
  // The row is centred in the client area: client width 216 with two 56-pixel buttons gives a row
  // of 120 and a first button at x 48.
  const int rowWidth = count * buttonWidth + (count - 1) * kMargin;
  Hwnd defaultButton = nullptr;
  for (int i = 0; i < count; ++i) {
    const int id = info.buttons[static_cast<std::size_t>(i)];
    std::uint32_t style = kWsChild | kWsVisible | kWsTabStop |
                          (static_cast<std::size_t>(i) == defIndex ? kBsDefPushButton : kBsPushButton);
    // Only the first button starts a tab group.
    if (i == 0) style |= kWsGroup;
    Hwnd b = CreateWindowInternal(0, kClassButton,
                                  info.buttonLabels[static_cast<std::size_t>(i)].c_str(), style,
                                  (clientWidth - rowWidth) / 2 + i * (buttonWidth + kMargin),
                                  2 * kMargin + textHeight, buttonWidth, kButtonHeight, box,
                                  static_cast<std::uintptr_t>(id), nullptr, false);
    if (static_cast<std::size_t>(i) == defIndex) defaultButton = b;
  }
  if (LockedWindow w(*this, box, LockedWindow::OnMiss::Quiet); w) {
    w->dialog->defId = info.defaultButton;
    // Labels are copied again because info was stored in the window before they were built.
    w->box->info.buttonLabels = info.buttonLabels;
  }
  // The owner is disabled only if it was enabled, and only then is its id recorded in the dialog
  // state.
  if (ownerRoot && IsWindowEnabled(ownerRoot)) {
    EnableWindow(ownerRoot, false);
    LockedWindow w(*this, box, LockedWindow::OnMiss::Quiet);
    if (w) w->dialog->disabledOwner = IdOf(ownerRoot);
  }
  ShowWindow(box, 1);
  SetFocusInternal(defaultButton);

  // Scripted answers are used one per box in the order they were queued. The answer is posted only
  // after the box is listed and observers have been told, so the modal loop delivers it like a
  // click.
  int scripted = 0;
  {
    Lock lk(st_->mu);
    st_->openBoxes.push_back(IdOf(box));
    if (!st_->scriptedAnswers.empty()) {
      scripted = st_->scriptedAnswers.front();
      st_->scriptedAnswers.pop_front();
    }
    ChangedLocked();
  }
  NotifyBoxObservers(info, true);
  if (scripted) AnswerMessageBox(box, scripted);

  bool quitSeen = false;
  // The result is the id passed to EndDialog, the button that was answered.
  const auto result = RunModalLoop(box, nullptr, nullptr, &quitSeen);
  NotifyBoxObservers(info, false);
  return static_cast<int>(result);
}

std::intptr_t SimWindowSystem::MessageBoxProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                              std::intptr_t lParam) {
  if (msg == kWmCommand) {
    std::vector<int> buttons;
    {
      LockedWindow w(*this, hwnd, LockedWindow::OnMiss::Quiet);
      if (!w || !w->box) return 0;
      buttons = w->box->info.buttons;
    }
    const int id = detail::LoWord(wParam);
    // A command carrying one of this box's button ids ends the box with that id; any other command
    // is ignored.
    if (std::find(buttons.begin(), buttons.end(), id) != buttons.end()) {
      EndDialog(hwnd, id);
    } else if (id == kIdCancel && buttons == std::vector<int>{kIdOk}) {
      // Escape or a close request answers a box with only an OK button with OK.
      EndDialog(hwnd, kIdOk);
    }
    return 0;
  }
  return DefDlgDefault(hwnd, msg, wParam, lParam);
}

void SimWindowSystem::NotifyBoxObservers(const MessageBoxInfo& info, bool opened) {
  // Observers are copied under the lock and called without it, so an observer may itself call
  // functions that take st_->mu.
  std::vector<MessageBoxObserver> observers;
  {
    Lock lk(st_->mu);
    for (const auto& [id, o] : st_->boxObservers) observers.push_back(o);
  }
  for (const auto& o : observers) o(info, opened);
}

void SimWindowSystem::AnswerNextMessageBox(int button) {
  Lock lk(st_->mu);
  st_->scriptedAnswers.push_back(button);
}

bool SimWindowSystem::AnswerMessageBox(Hwnd box, int button) {
  Hwnd target = nullptr;
  {
    LockedWindow w(*this, box, LockedWindow::OnMiss::Quiet);
    // Fails when the box is gone, has already ended, or does not offer the button.
    if (!w || !w->box || w->dialog->ended) return false;
    const auto& buttons = w->box->info.buttons;
    if (std::find(buttons.begin(), buttons.end(), button) == buttons.end()) return false;
    for (std::uint32_t c : w->children) {
      // lParam carries the matching button child, or null when no child has that id.
      if (FindLocked(c)->ctrlId == static_cast<std::uintptr_t>(button)) target = HwndOf(c);
    }
  }
  return PostMessage(box, kWmCommand, detail::MakeWParam(static_cast<std::uint32_t>(button), kBnClicked),
                     reinterpret_cast<std::intptr_t>(target));
}

bool SimWindowSystem::AnswerOpenMessageBox(int button) {
  Hwnd box;
  {
    Lock lk(st_->mu);
    if (st_->openBoxes.empty()) return false;
    // Answers the oldest open box.
    box = HwndOf(st_->openBoxes.front());
  }
  return AnswerMessageBox(box, button);
}

std::vector<MessageBoxInfo> SimWindowSystem::OpenMessageBoxes() {
  Lock lk(st_->mu);
  std::vector<MessageBoxInfo> out;
  for (std::uint32_t id : st_->openBoxes) {
    if (Window* w = FindLocked(id); w && w->box) out.push_back(w->box->info);
  }
  return out;
}

std::optional<MessageBoxInfo> SimWindowSystem::WaitForMessageBox(std::chrono::milliseconds timeout) {
  Lock lk(st_->mu);
  // Waits on the shared condition variable for up to the timeout. The result is a copy of the
  // oldest open box's info, or nullopt when the time runs out or the front entry is not a message
  // box.
  const bool open = st_->cv.wait_for(lk, timeout, [&] { return !st_->openBoxes.empty(); });
  if (!open) return std::nullopt;
  Window* w = FindLocked(st_->openBoxes.front());
  if (!w || !w->box) return std::nullopt;
  return w->box->info;
}

int SimWindowSystem::AddMessageBoxObserver(MessageBoxObserver observer) {
  Lock lk(st_->mu);
  // Observer ids come from a counter that only grows, so removing one never frees an id for reuse.
  const int id = st_->nextObserver++;
  st_->boxObservers[id] = std::move(observer);
  return id;
}

void SimWindowSystem::RemoveMessageBoxObserver(int id) {
  Lock lk(st_->mu);
  st_->boxObservers.erase(id);
}

}  // namespace pd::sim
