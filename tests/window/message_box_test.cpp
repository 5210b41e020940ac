// Message boxes: the owner is disabled while one is shown, boxes shown from a worker
// thread, scripted and keyboard answers, taps, observers.
#include <atomic>
#include <thread>

#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

// Style bit that makes the second button the default; the "YesNoSecondDefault" case adds it to
// kMbYesNo, so Enter answers No instead of Yes.
constexpr std::uint32_t kMbDefButton2 = 0x100;

// Each test gets its own manual clock and simulated window system, so boxes, observers and queued
// answers never carry over from one test to the next.
class MessageBoxTest : public ::testing::Test {
 protected:
  // Makes ws the system that window procedures reach through TestWindowSystem() and registers the
  // class NewOwner uses; both must happen before any window is created.
  MessageBoxTest() {
    TestWindowSystem() = &ws;
    ws.RegisterClass(u"TestWindow", DefaultTestProc);
  }
  // A visible 240 by 320 popup; the worker-thread test expects it to be the foreground window
  // before a box opens, and the text test requires the box's client area to end within its 320
  // pixel height.
  Hwnd NewOwner() {
    return ws.CreateWindowEx(0, u"TestWindow", u"owner", kWsPopup | kWsVisible, 0, 0, 240, 320,
                             nullptr, 0, nullptr);
  }

  // Declared before ws because ws takes it in its constructor and members are initialised in
  // declaration order.
  ManualClock clock;
  SimWindowSystem ws{clock};
};

TEST_F(MessageBoxTest, BoxFromAWorkerThreadDisablesItsOwnerUntilAnswered) {
  Hwnd owner = NewOwner();
  ASSERT_EQ(ws.GetForegroundWindow(), owner);
  std::atomic<int> result{-1};
  // The worker blocks inside MessageBox until the box is answered; result starts at -1 so "still
  // open" can be told apart from any button id.
  std::thread worker([&] {
    result = ws.MessageBox(owner, u"Failed", nullptr, kMbIconExclamation | kMbOk);
  });
  // The owner's thread keeps handling messages (the box's thread sends it WM_ENABLE).
  ASSERT_TRUE(Eventually([&] {
    Pump(ws);
    return !ws.OpenMessageBoxes().empty();
  }));
  // Copied rather than referenced, since the entry leaves OpenMessageBoxes once the box is
  // answered.
  const MessageBoxInfo info = ws.OpenMessageBoxes().front();
  EXPECT_EQ(info.text, u"Failed");
  // A null caption is reported as an empty string.
  EXPECT_EQ(info.caption, u"");
  EXPECT_EQ(info.type, kMbIconExclamation | kMbOk);
  EXPECT_EQ(info.owner, owner);
  EXPECT_EQ(info.buttons, (std::vector<int>{kIdOk}));
  // The box belongs to the worker that called MessageBox, not to the test thread.
  EXPECT_NE(info.threadId, ws.Threads().CurrentThreadId());
  EXPECT_EQ(ws.GetWindowThreadProcessId(info.box, nullptr), info.threadId);
  EXPECT_FALSE(ws.IsWindowEnabled(owner));
  EXPECT_EQ(ws.GetForegroundWindow(), info.box);
  EXPECT_EQ(ws.GetClassName(info.box), kClassMessageBox);
  EXPECT_EQ(ws.GetWindow(info.box, kGwOwner), owner);

  // Answers whichever box is open; with none open it returns false, as the last test checks.
  ASSERT_TRUE(ws.AnswerOpenMessageBox(kIdOk));
  ASSERT_TRUE(Eventually([&] {
    Pump(ws);
    return result.load() != -1;
  }));
  // Joined only after the result is seen, so the checks below run once MessageBox has returned:
  // owner enabled again, box destroyed, foreground back on the owner.
  worker.join();
  EXPECT_EQ(result.load(), kIdOk);
  EXPECT_TRUE(ws.IsWindowEnabled(owner));
  EXPECT_FALSE(ws.IsWindow(info.box));
  EXPECT_TRUE(ws.OpenMessageBoxes().empty());
  EXPECT_EQ(ws.GetForegroundWindow(), owner);
}

// Queued answers are taken one per box, in order: the first box takes No; the second takes Cancel,
// which a Yes/No box lacks, so it is dropped and that box stays open until the thread answers Yes;
// the third takes the Yes still left in the queue.
TEST_F(MessageBoxTest, QueuedAnswersAreTakenByTheNextBoxes) {
  ws.AnswerNextMessageBox(kIdNo);
  ws.AnswerNextMessageBox(kIdCancel);  // not a button of the second box: dropped
  ws.AnswerNextMessageBox(kIdYes);
  EXPECT_EQ(ws.MessageBox(nullptr, u"Update?", u"", kMbYesNo), kIdNo);
  // WaitForMessageBox returns empty if no box opens within two seconds, in which case the thread
  // answers nothing.
  std::thread later([&] {
    // The second box stays open: answer it from the script once it shows.
    auto box = ws.WaitForMessageBox(std::chrono::seconds(2));
    if (box) ws.AnswerMessageBox(box->box, kIdYes);
  });
  EXPECT_EQ(ws.MessageBox(nullptr, u"Again?", u"", kMbYesNo), kIdYes);
  later.join();
  EXPECT_EQ(ws.MessageBox(nullptr, u"Third", u"", kMbYesNo), kIdYes);
}

// One keyboard case: the box type, the virtual keys pressed in turn once the box opens, and the
// button id MessageBox must return.
struct KeyAnswer {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> keys;
  int expected;
};

class MessageBoxKeyTest : public MessageBoxTest, public ::testing::WithParamInterface<KeyAnswer> {};

TEST_P(MessageBoxKeyTest, KeyboardAnswers) {
  const KeyAnswer& c = GetParam();
  // The observer runs with opened true when a box shows and false when it closes; the keys are
  // pressed only on opening, while MessageBox on this thread is still waiting for an answer.
  const int id = ws.AddMessageBoxObserver([&](const MessageBoxInfo&, bool opened) {
    if (!opened) return;
    for (std::uint8_t k : c.keys) ws.PressKey(k);
  });
  EXPECT_EQ(ws.MessageBox(nullptr, u"?", u"", c.type), c.expected);
  ws.RemoveMessageBoxObserver(id);
}

// Escape gives OK for a box with only OK and Cancel when it has Cancel, and does nothing on
// Yes/No, so the following Enter picks the default Yes; Tab moves focus to the next button and
// wraps, so two Tabs on OK/Cancel land back on OK; Space presses the focused button.
INSTANTIATE_TEST_SUITE_P(
    Keys, MessageBoxKeyTest,
    ::testing::Values(
        KeyAnswer{"OkByEnter", kMbOk, {kVkReturn}, kIdOk},
        KeyAnswer{"OkByEscape", kMbOk, {kVkEscape}, kIdOk},
        KeyAnswer{"OkCancelEscape", kMbOkCancel, {kVkEscape}, kIdCancel},
        KeyAnswer{"OkCancelTabEnter", kMbOkCancel, {kVkTab, kVkReturn}, kIdCancel},
        KeyAnswer{"YesNoEscapeDoesNothing", kMbYesNo, {kVkEscape, kVkReturn}, kIdYes},
        KeyAnswer{"YesNoSecondDefault", kMbYesNo | kMbDefButton2, {kVkReturn}, kIdNo},
        KeyAnswer{"YesNoTabSpace", kMbYesNo, {kVkTab, kVkSpace}, kIdNo},
        KeyAnswer{"TabWraps", kMbOkCancel, {kVkTab, kVkTab, kVkReturn}, kIdOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageBoxTest, TapOnAButtonAnswersAndObserversSeeOpenAndClose) {
  std::vector<std::pair<bool, WString>> seen;
  ws.AddMessageBoxObserver([&](const MessageBoxInfo& info, bool opened) {
    seen.emplace_back(opened, info.text);
    // The Cancel button is found by its id and tapped from inside the open notification; the close
    // notification then arrives with the same text, giving exactly two entries.
    if (opened) ws.Tap(ws.GetDlgItem(info.box, kIdCancel));
  });
  EXPECT_EQ(ws.MessageBox(nullptr, u"Sure?", u"Title", kMbOkCancel | kMbIconQuestion), kIdCancel);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, WString>>{{true, u"Sure?"}, {false, u"Sure?"}}));
}

TEST_F(MessageBoxTest, SnapshotShowsTheOpenBox) {
  Hwnd owner = NewOwner();
  // Checked while the box is open: the box is foreground and first among the snapshot's windows,
  // the disabled owner is last, and the box has exactly two button children for Yes/No.
  ws.AddMessageBoxObserver([&](const MessageBoxInfo& info, bool opened) {
    if (!opened) return;
    const ScreenSnapshot s = ws.Snapshot();
    ASSERT_EQ(s.messageBoxes.size(), 1u);
    EXPECT_EQ(s.foreground, info.box);
    ASSERT_FALSE(s.windows.empty());
    const WindowSnapshot& top = s.windows.front();
    EXPECT_EQ(top.hwnd, info.box);
    ASSERT_TRUE(top.messageBox.has_value());
    EXPECT_EQ(top.messageBox->text, u"Line one\nLine two");
    int buttons = 0;
    // The comparison adds 1 for each child of the button class and 0 otherwise.
    for (const auto& c : top.children) buttons += c.className == kClassButton;
    EXPECT_EQ(buttons, 2);
    EXPECT_FALSE(s.windows.back().enabled);  // the owner
    ws.AnswerMessageBox(info.box, kIdYes);
  });
  EXPECT_EQ(ws.MessageBox(owner, u"Line one\nLine two", u"", kMbYesNo), kIdYes);
}

// The text shown in the box and how many 16-pixel lines it must take once wrapped.
struct TextCase {
  const char* name;
  const char16_t* text;
  int lines;  // at 8 pixels a character (16 full-width), 25 characters a line
};

class MessageBoxTextTest : public MessageBoxTest, public ::testing::WithParamInterface<TextCase> {};

// The box is made high enough for every line of its text as the text wraps, so that none
// is cut off (the package name added with F1 is the fourth line of the question).
TEST_P(MessageBoxTextTest, TheBoxHoldsEveryLineOfItsText) {
  const TextCase& c = GetParam();
  Hwnd owner = NewOwner();
  ws.AddMessageBoxObserver([&](const MessageBoxInfo& info, bool opened) {
    if (!opened) return;
    const auto box = ws.SnapshotWindow(info.box);
    ASSERT_TRUE(box.has_value());
    const WindowSnapshot* text = nullptr;
    // Starts far below any box (1 << 20 = 1048576) so that std::min finds the top of the highest
    // button.
    int buttonsTop = 1 << 20;
    for (const auto& k : box->children) {
      if (k.className == kClassStatic) text = &k;
      if (k.className == kClassButton) buttonsTop = std::min(buttonsTop, k.rect.top);
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, c.text);
    // Each line is 16 pixels high, so "Line one\nLine two" must give a text rectangle 2 * 16 = 32
    // pixels tall.
    EXPECT_EQ(text->rect.Height(), c.lines * 16);
    EXPECT_EQ(text->rect.Width() % 8, 0);
    // The text must end above the buttons, every child must fit inside the client area, and that
    // area must end within the owner's 320 pixels.
    EXPECT_LE(text->rect.bottom, buttonsTop);
    EXPECT_LE(box->clientRect.bottom, 320);
    for (const auto& k : box->children) {
      EXPECT_GE(k.rect.top, box->clientRect.top);
      EXPECT_LE(k.rect.bottom, box->clientRect.bottom);
      EXPECT_LE(k.rect.right, box->clientRect.right);
    }
    ws.AnswerMessageBox(info.box, kIdNo);
  });
  EXPECT_EQ(ws.MessageBox(owner, c.text, u"", kMbYesNo | kMbIconExclamation), kIdNo);
}

// With 25 characters a line: "The package file" (16) cannot take " (TA_Package.pkx)" (34 in all),
// "(TA_Package.pkx) was" (20) cannot take " downloaded." (32), so three lines; the package name
// line is exactly 25 characters and fits; the 22 full-width characters take 12 a line, so two; the
// 43-character name without blanks is cut after 25, so two.
INSTANTIATE_TEST_SUITE_P(
    Texts, MessageBoxTextTest,
    ::testing::Values(
        TextCase{"OneLine", u"Failed", 1},
        TextCase{"Breaks", u"Line one\nLine two", 2},
        TextCase{"WrapsAtBlanks", u"The package file (TA_Package.pkx) was downloaded.", 3},
        TextCase{"QuestionWithPackageName",
                 u"Update package found.\nRun the update now?\nThe terminal restarts.\n"
                 u"[TA_Package_20250101.pkx]",
                 4},
        TextCase{"FullWidthWrapsByCharacter",
                 u"\u66F4\u65B0\u30D1\u30C3\u30B1\u30FC\u30B8\u3092\u53D7\u4FE1\u3057"
                 u"\u307E\u3057\u305F\u3002\u5B9F\u884C\u3057\u307E\u3059\u304B\uFF1F",
                 2},
        TextCase{"LongNameWithoutBlanks", u"[TA_Package_with_a_very_long_name_0001.pkx]", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The system language id set through SetSystemDefaultLangID chooses the labels; both the labels
// reported to observers and the actual texts of the button windows must match the table row.
TEST_F(MessageBoxTest, ButtonsAreLabelledInTheSystemLanguage) {
  struct Case {
    std::uint16_t lang;
    std::vector<WString> yesNo;
    std::vector<WString> ok;
  };
  const Case table[] = {
      {1041, {u"\u306F\u3044(&Y)", u"\u3044\u3044\u3048(&N)"}, {u"OK"}},
      {1033, {u"&Yes", u"&No"}, {u"OK"}},
      {2052, {u"\u662F(&Y)", u"\u5426(&N)"}, {u"\u786E\u5B9A"}},
  };
  for (const auto& c : table) {
    ws.SetSystemDefaultLangID(c.lang);
    for (std::uint32_t type : {kMbYesNo, kMbOk}) {
      std::vector<WString> labels;
      std::vector<WString> texts;
      // Registered anew for each box type so the captured vectors belong to that box; answering
      // with the first button closes it and lets MessageBox return.
      const int id = ws.AddMessageBoxObserver([&](const MessageBoxInfo& info, bool opened) {
        if (!opened) return;
        labels = info.buttonLabels;
        for (int b : info.buttons) texts.push_back(ws.GetWindowText(ws.GetDlgItem(info.box, b)));
        ws.AnswerMessageBox(info.box, info.buttons.front());
      });
      ws.MessageBox(nullptr, u"?", u"", type);
      ws.RemoveMessageBoxObserver(id);
      const auto& expected = type == kMbYesNo ? c.yesNo : c.ok;
      EXPECT_EQ(labels, expected) << c.lang;
      EXPECT_EQ(texts, expected) << c.lang;
    }
  }
}

// With no box open, a 1 ms wait comes back empty and AnswerOpenMessageBox returns false.
TEST_F(MessageBoxTest, WaitingForABoxTimesOutWhenNoneOpens) {
  EXPECT_FALSE(ws.WaitForMessageBox(std::chrono::milliseconds(1)).has_value());
  EXPECT_FALSE(ws.AnswerOpenMessageBox(kIdOk));
}

}  // namespace
}  // namespace pd::testing
