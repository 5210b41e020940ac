// Message boxes through the port: a box shown from another thread disables its owner
// through the owner's own thread, its buttons are labelled in the system language, and
// keys answer it.
#include <map>

#include "port_conformance.h"

namespace pd::testing {
namespace {

constexpr std::uint32_t kMbDefButton2 = 0x100;

class PortMessageBoxTest : public PortTest {
 protected:
  Hwnd NewOwner() {
    Hwnd owner = NewWindow(u"owner", kWsPopup | kWsVisible, 0, 0, 240, 320);
    ws.SetForegroundWindow(owner);
    Pump();
    return owner;
  }
  // Shows a box on a thread of its own; the case answers it.
  struct Shown {
    std::atomic<int> result{-1};
    std::unique_ptr<PortThread> thread;
  };
  void Show(Shown& s, Hwnd owner, const WChar* text, std::uint32_t type) {
    s.thread = std::make_unique<PortThread>(
        kernel, [this, &s, owner, text, type] { s.result = ws.MessageBox(owner, text, u"", type); });
  }
  Hwnd WaitForBox(Hwnd owner) {
    Hwnd box = nullptr;
    Eventually([&] {
      box = OwnedWindow(owner);
      return box != nullptr && ws.IsWindowVisible(box);
    });
    return box;
  }
};

TEST_F(PortMessageBoxTest, BoxFromAnotherThreadDisablesItsOwnerThroughTheOwnersThread) {
  Hwnd owner = NewOwner();
  const std::uint32_t me = kernel.GetCurrentThreadId();
  Watch({kWmEnable});
  Shown s;
  Show(s, owner, u"Failed", kMbIconExclamation | kMbOk);
  Hwnd box = WaitForBox(owner);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(ws.IsWindowEnabled(owner));
  // The owner learnt of it on its own thread, through a message sent across threads.
  auto seen = TakeFor({owner});
  ASSERT_EQ(seen.size(), 1u) << Describe(seen);
  EXPECT_EQ(seen[0].wParam, 0u);
  EXPECT_EQ(seen[0].threadId, me);
  EXPECT_NE(ws.GetWindowThreadProcessId(box, nullptr), me);
  EXPECT_EQ(ws.GetWindowText(box), u"");
  EXPECT_EQ(ws.GetForegroundWindow(), box);
  Hwnd ok = ws.GetDlgItem(box, kIdOk);
  ASSERT_NE(ok, nullptr);
  ws.PostMessage(ok, kBmClick, 0, 0);
  ASSERT_TRUE(Eventually([&] { return s.result.load() != -1; }));
  s.thread->Join();
  EXPECT_EQ(s.result.load(), kIdOk);
  Pump();
  EXPECT_TRUE(ws.IsWindowEnabled(owner));
  seen = TakeFor({owner});
  ASSERT_EQ(seen.size(), 1u) << Describe(seen);
  EXPECT_EQ(seen[0].wParam, 1u);
  EXPECT_EQ(seen[0].threadId, me);
  EXPECT_FALSE(ws.IsWindow(box));
}

// The box's thread disables the owner by messages the owner's thread must handle: until
// that thread retrieves messages, the owner stays enabled and no box is shown (a dialog
// thread that waits for the worker without handling messages keeps the box from opening).
TEST_F(PortMessageBoxTest, TheBoxWaitsUntilTheOwnersThreadHandlesMessages) {
  Hwnd owner = NewOwner();
  Shown s;
  Show(s, owner, u"Failed", kMbIconExclamation | kMbOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // without retrieving messages
  EXPECT_TRUE(ws.IsWindowEnabled(owner));
  const Hwnd early = OwnedWindow(owner);
  EXPECT_TRUE(early == nullptr || !ws.IsWindowVisible(early));
  EXPECT_EQ(s.result.load(), -1);
  Hwnd box = WaitForBox(owner);  // retrieves messages meanwhile
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(ws.IsWindowEnabled(owner));
  ws.PostMessage(box, kWmCommand, kIdOk, 0);
  ASSERT_TRUE(Eventually([&] { return s.result.load() != -1; }));
  s.thread->Join();
  EXPECT_EQ(s.result.load(), kIdOk);
}

TEST_F(PortMessageBoxTest, ButtonsAreLabelledInTheSystemLanguage) {
  struct Labels {
    WString yes, no, ok;
  };
  const std::map<std::uint16_t, Labels> table = {
      {1033, {u"&Yes", u"&No", u"OK"}},
      {1041, {u"\u306F\u3044(&Y)", u"\u3044\u3044\u3048(&N)", u"OK"}},
      {2052, {u"\u662F(&Y)", u"\u5426(&N)", u"\u786E\u5B9A"}},
  };
  const std::uint16_t lang = ws.GetSystemDefaultLangID();
  const auto it = table.find(lang);
  ASSERT_NE(it, table.end()) << "system language " << lang;
  Hwnd owner = NewOwner();
  for (std::uint32_t type : {kMbYesNo | kMbIconExclamation, kMbOk | kMbIconExclamation}) {
    Shown s;
    Show(s, owner, u"Install?", type);
    Hwnd box = WaitForBox(owner);
    ASSERT_NE(box, nullptr);
    if (type & kMbYesNo) {
      EXPECT_EQ(ws.GetWindowText(ws.GetDlgItem(box, kIdYes)), it->second.yes)
          << Narrow(ws.GetWindowText(ws.GetDlgItem(box, kIdYes)));
      EXPECT_EQ(ws.GetWindowText(ws.GetDlgItem(box, kIdNo)), it->second.no)
          << Narrow(ws.GetWindowText(ws.GetDlgItem(box, kIdNo)));
      EXPECT_EQ(ws.GetDlgItem(box, kIdOk), nullptr);
    } else {
      EXPECT_EQ(ws.GetWindowText(ws.GetDlgItem(box, kIdOk)), it->second.ok)
          << Narrow(ws.GetWindowText(ws.GetDlgItem(box, kIdOk)));
    }
    ws.PostMessage(box, kWmCommand, (type & kMbYesNo) ? kIdNo : kIdOk, 0);
    ASSERT_TRUE(Eventually([&] { return s.result.load() != -1; }));
    s.thread->Join();
    EXPECT_EQ(s.result.load(), (type & kMbYesNo) ? kIdNo : kIdOk);
  }
}

struct KeyAnswer {
  const char* name;
  std::uint32_t type;
  std::vector<std::uint8_t> keys;
  int expected;
};

class PortMessageBoxKeyTest : public PortMessageBoxTest,
                              public ::testing::WithParamInterface<KeyAnswer> {};

TEST_P(PortMessageBoxKeyTest, KeysAnswerTheBox) {
  const KeyAnswer& c = GetParam();
  Hwnd owner = NewOwner();
  Shown s;
  Show(s, owner, u"?", c.type);
  Hwnd box = WaitForBox(owner);
  ASSERT_NE(box, nullptr);
  for (std::uint8_t k : c.keys) {
    // Keys go to the box's focused button, as the input queue would deliver them.
    Hwnd target = nullptr;
    for (int id : {kIdOk, kIdCancel, kIdYes, kIdNo}) {
      Hwnd b = ws.GetDlgItem(box, id);
      if (b && (ws.SendMessage(b, kWmGetDlgCode, 0, 0) & kDlgcDefPushButton)) target = b;
    }
    ASSERT_NE(target, nullptr);
    PostKeyPress(ws, target, k);
  }
  ASSERT_TRUE(Eventually([&] { return s.result.load() != -1; }));
  s.thread->Join();
  EXPECT_EQ(s.result.load(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PortMessageBoxKeyTest,
    // Escape on a box without a Cancel button differs on purpose: the platform's
    // documentation has OK answer it (OK-only boxes) or nothing happen (Yes/No), which the
    // simulator does; Wine answers IDCANCEL. The program takes anything but Yes as No.
    ::testing::Values(KeyAnswer{"OkByEnter", kMbOk, {kVkReturn}, kIdOk},
                      KeyAnswer{"OkCancelEscape", kMbOkCancel, {kVkEscape}, kIdCancel},
                      KeyAnswer{"YesNoEnter", kMbYesNo, {kVkReturn}, kIdYes},
                      KeyAnswer{"YesNoSecondDefault", kMbYesNo | kMbDefButton2, {kVkReturn}, kIdNo}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pd::testing
