// Message queues through the port: sent and posted messages, sends across threads, the quit
// message, retrieval filters, key translation.
#include "port_conformance.h"

namespace pd::testing {
namespace {

// Four consecutive application messages, so the range kA1..kA4 covers exactly the test's own
// messages and narrower ranges pick a part of them.
constexpr std::uint32_t kA1 = kWmApp + 1;
constexpr std::uint32_t kA2 = kWmApp + 2;
constexpr std::uint32_t kA3 = kWmApp + 3;
constexpr std::uint32_t kA4 = kWmApp + 4;

class PortQueueTest : public PortTest {
 protected:
  Hwnd Window() { return NewWindow(u"queue", kWsPopup, 0, 0, 50, 50); }
  // Reduces the recorded Seen entries to their message ids, so whole sequences can be compared.
  std::vector<std::uint32_t> Messages(const std::vector<Seen>& seen) {
    std::vector<std::uint32_t> out;
    for (const auto& s : seen) out.push_back(s.message);
    return out;
  }
};

TEST_F(PortQueueTest, SentMessagesRunAtOnceWhilePostedOnesWaitInOrder) {
  Hwnd h = Window();
  Pump();
  Take();  // from here on every message the window gets, none left out
  ws.PostMessage(h, kA1, 1, 0);
  ws.PostMessage(h, kA2, 2, 0);
  // A send on the owner's own thread calls the procedure at once. Only kA3 is recorded, even
  // though kA1 and kA2 were posted earlier.
  ws.SendMessage(h, kA3, 3, 0);
  EXPECT_EQ(Messages(TakeFor({h})), (std::vector<std::uint32_t>{kA3}));
  // Pumping then dispatches the posted messages in the order they were posted, first in, first
  // out.
  Pump();
  const auto seen = TakeFor({h});
  ASSERT_EQ(Messages(seen), (std::vector<std::uint32_t>{kA1, kA2})) << Describe(seen);
  EXPECT_EQ(seen[0].wParam, 1u);
  EXPECT_EQ(seen[1].wParam, 2u);
}

TEST_F(PortQueueTest, CrossThreadSendIsAnsweredWhenTheOwnerRetrievesAndBeforePostedOnes) {
  Hwnd h = Window();
  ws.SetWindowText(h, u"abc");
  const std::uint32_t me = kernel.GetCurrentThreadId();
  // kA1 is queued before the send even starts, yet PeekMessage below may return it only after the
  // sent message has been handled.
  ws.PostMessage(h, kA1, 0, 0);
  Watch({kWmGetTextLength});
  std::atomic<bool> answered{false};
  std::atomic<std::intptr_t> result{0};
  std::atomic<bool> sending{false};
  PortThread sender(kernel, [&] {
    sending = true;
    result = ws.SendMessage(h, kWmGetTextLength, 0, 0);
    answered = true;
  });
  while (!sending.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The extra 20 ms gives the sender time to block inside SendMessage. The check that follows
  // depends on that timing and shows the send is not answered until this thread retrieves
  // messages.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(answered.load());  // nobody on the owner's thread has retrieved messages
  Msg m;
  // Retrieving on the owner's thread first handles the pending cross-thread send, then returns the
  // posted kA1.
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(m.message, kA1);  // returned after the sent message was handled
  sender.Join();
  EXPECT_TRUE(answered.load());
  // 3 is the length of "abc", computed by the window procedure on the owner's thread.
  EXPECT_EQ(result.load(), 3);
  const auto seen = TakeFor({h});
  ASSERT_EQ(seen.size(), 1u) << Describe(seen);
  EXPECT_EQ(seen[0].threadId, me);  // the owner ran the procedure, not the sender
}

// The sender sets `answered` and posts kA4 only after its send returns. GetMessage therefore
// handles kA3 inside the call without returning it, and returns 1 with kA4.
TEST_F(PortQueueTest, GetMessageHandlesSentMessagesWithoutReturningThem) {
  Hwnd h = Window();
  std::atomic<bool> answered{false};
  PortThread sender(kernel, [&] {
    ws.SendMessage(h, kA3, 0, 0);
    answered = true;
    ws.PostMessage(h, kA4, 0, 0);
  });
  Msg m;
  ASSERT_EQ(ws.GetMessage(&m, nullptr, 0, 0), 1);
  sender.Join();
  EXPECT_EQ(m.message, kA4);
  EXPECT_TRUE(answered.load());
}

// The quit is posted between kA1 and kA2, yet it comes out after both. A peek filtered to WM_QUIT
// still sees it early without removing it.
TEST_F(PortQueueTest, QuitIsDeliveredAfterThePostedMessages) {
  Hwnd h = Window();
  ws.PostMessage(h, kA1, 0, 0);
  ws.PostQuitMessage(7);
  ws.PostMessage(h, kA2, 0, 0);
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, kWmQuit, kWmQuit, kPmNoRemove));
  EXPECT_EQ(m.message, kWmQuit);
  for (std::uint32_t e : {kA1, kA2}) {
    ASSERT_EQ(ws.GetMessage(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, e);
  }
  // GetMessage returns 0 for the quit and carries the exit code 7 in wParam. Afterwards the queue
  // is empty, so the quit is delivered only once.
  ASSERT_EQ(ws.GetMessage(&m, nullptr, 0, 0), 0);
  EXPECT_EQ(m.message, kWmQuit);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
}

struct FilterCase {
  const char* name;
  int window;  // 0 any, 1 h1, 2 h2, 3 the child of h1, -1 thread messages only
  std::uint32_t min;
  std::uint32_t max;
  std::vector<std::uint32_t> expected;  // messages retrieved with PM_REMOVE, in order
};

class PortPeekFilterTest : public PortQueueTest,
                           public ::testing::WithParamInterface<FilterCase> {};

TEST_P(PortPeekFilterTest, RetrievesTheMatchingMessagesInOrder) {
  const FilterCase& c = GetParam();
  Hwnd h1 = Window();
  Hwnd h2 = Window();
  Hwnd child = NewWindow(u"child", kWsChild, 0, 0, 10, 10, h1, 1);
  Pump();  // creation may queue messages of its own
  ws.PostMessage(h1, kA1, 0, 0);
  ws.PostMessage(h2, kA2, 0, 0);
  ws.PostMessage(child, kA3, 0, 0);
  // A null window posts a thread message, which belongs to no window.
  ws.PostMessage(nullptr, kA4, 0, 0);
  Hwnd filter = nullptr;
  if (c.window == 1) filter = h1;
  if (c.window == 2) filter = h2;
  if (c.window == 3) filter = child;
  // The ThreadMessagesOnly case expects this filter, a handle built from kInvalidHandleId, to
  // match only kA4, the thread message.
  if (c.window == -1) filter = HandleFromId<Hwnd>(kInvalidHandleId);
  std::uint32_t min = c.min;
  std::uint32_t max = c.max;
  if (min == 0 && max == 0) {  // only the test's own messages, whatever else is queued
    min = kA1;
    max = kA4;
  }
  Msg m;
  if (!c.expected.empty()) {
    ASSERT_TRUE(ws.PeekMessage(&m, filter, min, max, kPmNoRemove));
    EXPECT_EQ(m.message, c.expected.front()) << "PM_NOREMOVE shows the first";
  }
  std::vector<std::uint32_t> got;
  while (ws.PeekMessage(&m, filter, min, max, kPmRemove)) got.push_back(m.message);
  EXPECT_EQ(got, c.expected);
  // Dispatches whatever the filter left queued. In WindowAndRange, for example, all four messages
  // are still waiting.
  Pump();
}

// h1 as a filter also matches its child, giving kA1 and kA3. WindowAndRange gets nothing: the only
// kA2 went to h2.
INSTANTIATE_TEST_SUITE_P(
    Filters, PortPeekFilterTest,
    ::testing::Values(FilterCase{"Any", 0, 0, 0, {kA1, kA2, kA3, kA4}},
                      FilterCase{"WindowAndItsChildren", 1, 0, 0, {kA1, kA3}},
                      FilterCase{"OtherWindow", 2, 0, 0, {kA2}},
                      FilterCase{"ChildOnly", 3, 0, 0, {kA3}},
                      FilterCase{"ThreadMessagesOnly", -1, 0, 0, {kA4}},
                      FilterCase{"Range", 0, kA2, kA3, {kA2, kA3}},
                      FilterCase{"WindowAndRange", 1, kA2, kA2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  std::uint8_t vk;
  WChar expected;  // 0: no character
};

class PortTranslateTest : public PortQueueTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PortTranslateTest, KeyDownBecomesACharacter) {
  const KeyCase& c = GetParam();
  Hwnd h = Window();
  Pump();
  Msg key{h, kWmKeyDown, c.vk, 1, 0, {}};
  EXPECT_TRUE(ws.TranslateMessage(&key));  // a key message, translated to a character or not
  Msg m;
  // Translation queues the WM_CHAR for the same window on this thread, so a filtered peek finds it
  // here.
  const bool got = ws.PeekMessage(&m, nullptr, kWmChar, kWmChar, kPmRemove);
  if (c.expected == 0) {
    EXPECT_FALSE(got);
  } else {
    ASSERT_TRUE(got);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, static_cast<std::uintptr_t>(c.expected));
  }
}

// Letters come out lowercase, with no shift in effect. Return, Escape, Backspace, Tab and Space
// give their control characters or a space, while F1 and Left give none.
INSTANTIATE_TEST_SUITE_P(Keys, PortTranslateTest,
                         ::testing::Values(KeyCase{'A', u'a'}, KeyCase{'1', u'1'},
                                           KeyCase{kVkReturn, u'\r'}, KeyCase{kVkEscape, 0x1B},
                                           KeyCase{kVkBack, 0x08}, KeyCase{kVkTab, u'\t'},
                                           KeyCase{kVkSpace, u' '}, KeyCase{kVkF1, 0},
                                           KeyCase{kVkLeft, 0}));

// Destroying h removes its queued kA1 but leaves the kA2 posted to `keep`. The kA1..kA4 range
// leaves out the messages that creation and destruction produce.
TEST_F(PortQueueTest, DestroyingAWindowDropsItsPostedMessages) {
  Hwnd h = Window();
  Hwnd keep = Window();
  ws.PostMessage(h, kA1, 0, 0);
  ws.PostMessage(keep, kA2, 0, 0);
  ws.DestroyWindow(h);
  Msg m;
  std::vector<std::uint32_t> got;
  while (ws.PeekMessage(&m, nullptr, kA1, kA4, kPmRemove)) got.push_back(m.message);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{kA2}));
}

TEST_F(PortQueueTest, AThreadsWindowsEndWithIt) {
  std::atomic<Hwnd> made{nullptr};
  // `made` keeps the handle after the thread ends. Once Join succeeds the thread is gone, and so
  // must its window be.
  PortThread owner(kernel, [&] { made = NewWindow(u"short-lived", kWsPopup, 0, 0, 10, 10); });
  ASSERT_TRUE(owner.Join());
  ASSERT_NE(made.load(), nullptr);
  EXPECT_FALSE(ws.IsWindow(made.load()));
}

}  // namespace
}  // namespace pd::testing
