// Message queues: posted and sent messages, their order, cross-thread sends, the quit
// message, retrieval filters and key translation.
#include <atomic>
#include <thread>

#include "window_test_support.h"

namespace pd::testing {
namespace {

using namespace sim;  // the simulated terminal under test

// Application messages starting at kWmApp, so they cannot collide with system messages; kStop ends
// the other thread's message loop in the nested-send test.
constexpr std::uint32_t kA1 = kWmApp + 1;
constexpr std::uint32_t kA2 = kWmApp + 2;
constexpr std::uint32_t kA3 = kWmApp + 3;
constexpr std::uint32_t kA4 = kWmApp + 4;
constexpr std::uint32_t kStop = kWmApp + 9;

// Answers kA2 with 2 * wParam; on kA1 sends kA2 (wParam 20) to the window in lParam and
// answers with that result + 1.
std::intptr_t AnswerProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  // For kA2 with wParam 20 this answers 40, so a kA1 send answers 40 + 1 = 41.
  if (m == kA2) return static_cast<std::intptr_t>(2 * w);
  // The window to send to travels in lParam as a handle cast to an integer.
  if (m == kA1) return TestWindowSystem()->SendMessage(reinterpret_cast<Hwnd>(l), kA2, 20, 0) + 1;
  return DefaultTestProc(h, m, w, l);
}

// The log is attached to ws and records, for each handled message, the window, the message and the
// thread that ran the procedure.
class QueueTest : public ::testing::Test {
 protected:
  QueueTest() {
    TestWindowSystem() = &ws;
    ws.RegisterClass(u"TestWindow", DefaultTestProc);
    ws.RegisterClass(u"Answer", AnswerProc);
    log.Attach(ws);
  }
  Hwnd NewWindow(const WChar* cls = u"TestWindow", Hwnd parent = nullptr,
                 std::uint32_t style = kWsPopup) {
    return ws.CreateWindowEx(0, cls, u"abc", style, 0, 0, 10, 10, parent, 0, nullptr);
  }

  ManualClock clock;
  MessageLog log;
  SimWindowSystem ws{clock};
};

TEST_F(QueueTest, CrossThreadSendIsAnsweredOnlyWhenTheOwnerRetrievesAndBeforePostedOnes) {
  Hwnd h = NewWindow();
  const std::uint32_t me = ws.Threads().CurrentThreadId();
  // Posted before the send starts, so the test can show that the sent message is handled first
  // anyway.
  ws.PostMessage(h, kA1, 0, 0);
  log.Clear();
  std::atomic<bool> answered{false};
  std::intptr_t result = 0;
  std::thread sender([&] {
    result = ws.SendMessage(h, kWmGetTextLength, 0, 0);
    answered = true;
  });
  // The send has reached this thread's queue but is not answered until this thread retrieves
  // messages.
  ASSERT_TRUE(Eventually([&] { return ws.PendingSentMessages(me) == 1; }));
  EXPECT_FALSE(answered.load());
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(m.message, kA1);  // the posted message comes after the sent one was handled
  sender.join();
  EXPECT_TRUE(answered.load());
  // Every window here has the text "abc", so its length is 3.
  EXPECT_EQ(result, 3);
  const auto got = log.TakeFor({h});
  ASSERT_TRUE(SequenceIs(got, {{h, kWmGetTextLength}}));
  EXPECT_EQ(got[0].threadId, me);  // the owner ran the procedure, not the sender
}

// This thread sends kA1 to b; b's thread sends kA2 (wParam 20) back to a, which belongs to this
// thread; this thread handles it while waiting and returns 40, so b answers 41.
TEST_F(QueueTest, ASenderStillHandlesMessagesSentToItsOwnThread) {
  Hwnd a = NewWindow(u"Answer");
  std::atomic<Hwnd> b{nullptr};
  std::thread other([&] {
    b = NewWindow(u"Answer");
    Msg m;
    while (ws.GetMessage(&m, nullptr, 0, 0) > 0 && m.message != kStop) ws.DispatchMessage(&m);
  });
  ASSERT_TRUE(Eventually([&] { return b.load() != nullptr; }));
  // b's procedure sends back to a while this thread waits for b's answer.
  EXPECT_EQ(ws.SendMessage(b, kA1, 0, reinterpret_cast<std::intptr_t>(a)), 41);
  ws.PostMessage(b, kStop, 0, 0);
  other.join();
}

// Ending a thread destroys its windows, and a send still waiting on it returns 0; afterwards
// GetMessage filtered on the dead window returns -1.
TEST_F(QueueTest, ASendToAThreadThatEndsWithoutAnsweringReturnsZero) {
  std::atomic<Hwnd> target{nullptr};
  std::atomic<std::uint32_t> tid{0};
  std::thread owner([&] {
    tid = ws.Threads().CurrentThreadId();
    target = NewWindow();
    // Ends as soon as the send is waiting, without retrieving it.
    Eventually([&] { return ws.PendingSentMessages(tid) == 1; });
  });
  ASSERT_TRUE(Eventually([&] { return target.load() != nullptr; }));
  EXPECT_EQ(ws.SendMessage(target, kWmGetTextLength, 0, 0), 0);
  owner.join();
  EXPECT_FALSE(ws.IsWindow(target));
  Msg m;
  EXPECT_EQ(ws.GetMessage(&m, target, 0, 0), -1);  // no such window any more
}

// One retrieval filter: which window to filter on, the message range (0, 0 meaning all), and what
// PM_REMOVE must return.
struct FilterCase {
  const char* name;
  int window;  // 0 any, 1 h1, 2 h2, 3 the child of h1, -1 thread messages only
  std::uint32_t min;
  std::uint32_t max;
  std::vector<std::uint32_t> expected;  // messages retrieved with PM_REMOVE, in order
};

class PeekFilterTest : public QueueTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(PeekFilterTest, RetrievesTheMatchingMessagesInOrder) {
  const FilterCase& c = GetParam();
  Hwnd h1 = NewWindow();
  Hwnd h2 = NewWindow();
  Hwnd child = NewWindow(u"TestWindow", h1, kWsChild);
  ws.PostMessage(h1, kA1, 0, 0);
  ws.PostMessage(h2, kA2, 0, 0);
  ws.PostMessage(child, kA3, 0, 0);
  ws.PostMessage(nullptr, kA4, 0, 0);
  Hwnd filter = nullptr;
  if (c.window == 1) filter = h1;
  if (c.window == 2) filter = h2;
  if (c.window == 3) filter = child;
  // The invalid handle as filter selects only messages posted with no window, so only kA4 comes
  // back.
  if (c.window == -1) filter = HandleFromId<Hwnd>(kInvalidHandleId);
  Msg m;
  // A PM_NOREMOVE peek must show the same first message and leave it for the loop that follows.
  if (!c.expected.empty()) {
    ASSERT_TRUE(ws.PeekMessage(&m, filter, c.min, c.max, kPmNoRemove));
    EXPECT_EQ(m.message, c.expected.front()) << "PM_NOREMOVE shows the first";
  }
  std::vector<std::uint32_t> got;
  while (ws.PeekMessage(&m, filter, c.min, c.max, kPmRemove)) got.push_back(m.message);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Filters, PeekFilterTest,
    ::testing::Values(FilterCase{"Any", 0, 0, 0, {kA1, kA2, kA3, kA4}},
                      FilterCase{"WindowAndItsChildren", 1, 0, 0, {kA1, kA3}},
                      FilterCase{"OtherWindow", 2, 0, 0, {kA2}},
                      FilterCase{"ChildOnly", 3, 0, 0, {kA3}},
                      FilterCase{"ThreadMessagesOnly", -1, 0, 0, {kA4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A virtual key, whether Shift is held, and the character TranslateMessage must post.
struct KeyCase {
  std::uint8_t vk;
  bool shift;
  WChar expected;  // 0: no character
};

class TranslateTest : public QueueTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TranslateTest, KeyDownBecomesACharacter) {
  const KeyCase& c = GetParam();
  Hwnd h = NewWindow();
  // Shift is pressed through simulated input so the posted character is the shifted one: '1' gives
  // '!'; it is released at the end.
  if (c.shift) ws.KeybdEvent(kVkShift, 0, 0, 0);
  // A key-down with a repeat count of 1 in lParam; TranslateMessage posts the character to this
  // thread's queue.
  Msg key{h, kWmKeyDown, c.vk, 1, 0, {}};
  EXPECT_TRUE(ws.TranslateMessage(&key));
  Msg m;
  const bool got = ws.PeekMessage(&m, nullptr, kWmChar, kWmChar, kPmRemove);
  if (c.expected == 0) {
    EXPECT_FALSE(got);
  } else {
    ASSERT_TRUE(got);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, static_cast<std::uintptr_t>(c.expected));
  }
  if (c.shift) ws.KeybdEvent(kVkShift, 0, kKeyEventFKeyUp, 0);
}

// The keys without Shift run on both implementations (port_queue_test.cpp); Shift is pressed
// through the simulator's input queue.
INSTANTIATE_TEST_SUITE_P(Keys, TranslateTest,
                         ::testing::Values(KeyCase{'A', true, u'A'}, KeyCase{'1', true, u'!'}));

TEST_F(QueueTest, SystemKeyDownBecomesASystemCharacter) {
  Hwnd h = NewWindow();
  // A system key-down turns into kWmSysChar rather than kWmChar.
  Msg key{h, kWmSysKeyDown, 'X', 1, 0, {}};
  ws.TranslateMessage(&key);
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(m.message, kWmSysChar);
}

// Destroying h drops only its queued kA1; posting to h afterwards fails.
TEST_F(QueueTest, DestroyingAWindowDropsItsPostedMessages) {
  Hwnd h = NewWindow();
  Hwnd other = NewWindow();
  ws.PostMessage(h, kA1, 0, 0);
  ws.PostMessage(other, kA2, 0, 0);
  ASSERT_TRUE(ws.DestroyWindow(h));
  Msg m;
  ASSERT_TRUE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_EQ(m.message, kA2);
  EXPECT_FALSE(ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove));
  EXPECT_FALSE(ws.PostMessage(h, kA1, 0, 0));
}

// DestroyWindow called from a thread that does not own the window returns false; the windows a
// thread created are destroyed when it ends.
TEST_F(QueueTest, OnlyTheOwningThreadDestroysAWindowAndItsEndDestroysThem) {
  Hwnd mine = NewWindow();
  Hwnd theirs = nullptr;
  bool destroyedMine = true;
  std::thread t([&] {
    theirs = NewWindow();
    destroyedMine = ws.DestroyWindow(mine);
  });
  t.join();
  EXPECT_FALSE(destroyedMine);
  EXPECT_TRUE(ws.IsWindow(mine));
  EXPECT_FALSE(ws.IsWindow(theirs));  // gone with its thread
}

// The broadcast handle reaches a and b once each and skips the child, so exactly two distinct
// entries come back.
TEST_F(QueueTest, BroadcastPostsToEveryTopLevelWindowOnly) {
  Hwnd a = NewWindow();
  Hwnd b = NewWindow();
  Hwnd child = NewWindow(u"TestWindow", a, kWsChild);
  log.Clear();
  EXPECT_TRUE(ws.PostMessage(HwndBroadcast(), 0x356, 0, 0));
  Pump(ws);
  const auto got = log.TakeFor({a, b, child});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].hwnd, child);
  EXPECT_NE(got[1].hwnd, child);
  EXPECT_NE(got[0].hwnd, got[1].hwnd);
}

}  // namespace
}  // namespace pd::testing
