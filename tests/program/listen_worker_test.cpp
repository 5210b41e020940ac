// The listen worker's timing and failure rules, seen through the library calls it makes and
// the screen it leaves.
#include <gmock/gmock.h>

#include <atomic>
#include <algorithm>
#include <mutex>

#include "program_fixture.h"

namespace pd::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

class ListenWorkerTest : public ProgramTest {
 protected:
  // Plugs the LAN cable once `afterMs` simulated ms have passed since the first link test.
  void PlugCableAfter(std::uint32_t afterMs) {
    term->library().Modify([](sim::TerminalState& s) { s.lanCablePlugged = false; });
    term->library().SetCallHook([this, afterMs](const std::string& call) {
      if (call != "qxIsAdapterActive(3)") return;
      const std::uint32_t now = term->clock().GetTickCount();
      if (!firstLinkTest_) firstLinkTest_ = now;
      if (now - *firstLinkTest_ >= afterMs) {
        term->library().Modify([](sim::TerminalState& s) { s.lanCablePlugged = true; });
      }
    });
  }

  std::string LastListenCall() {
    std::string last;
    for (const auto& c : term->library().Calls()) {
      if (c.rfind("qxComm2ListenCB", 0) == 0) last = c;
    }
    return last;
  }

  std::optional<std::uint32_t> firstLinkTest_;
};

// Every later listen (after a completed transfer that leaves standby on) gets the whole 50 s,
// whatever the first one got.
TEST_F(ListenWorkerTest, FirstListenLimitIsWhatIsLeftOfFiftySecondsButAtLeastTen) {
  struct Case {
    std::uint32_t linkAfterMs;
    const char* listen;
  };
  const auto listens = [&] {
    const auto calls = term->library().Calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const std::string& c) { return c.rfind("qxComm2ListenCB", 0) == 0; });
  };
  const Case cases[] = {
      {0, "qxComm2ListenCB(50, 0)"},
      {12'500, "qxComm2ListenCB(38, 0)"},
      {45'000, "qxComm2ListenCB(10, 0)"},
      {50'000, "qxComm2ListenCB(10, 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linkAfterMs);
    firstLinkTest_.reset();
    Build();
    SetRoute(1);
    PlugCableAfter(c.linkAfterMs);
    Start();
    ASSERT_TRUE(WaitStandby());
    EXPECT_EQ(LastListenCall(), c.listen);
    CompleteTransfer();  // no package arrives: standby goes on
    ASSERT_TRUE(WaitUntil([&] {
      return listens() == 2 && term->library().ListenersWaiting() > 0;
    }));
    EXPECT_EQ(LastListenCall(), "qxComm2ListenCB(50, 0)");
    Quit();
    term.reset();
  }
}

TEST_F(ListenWorkerTest, LinkThatNeverComesUpFailsAfterMoreThanFiftySeconds) {
  Build();
  SetRoute(2);
  term->library().Modify([](sim::TerminalState& s) { s.wlanAssociated = false; });
  std::atomic<std::uint32_t> first{0};
  std::atomic<std::uint32_t> last{0};
  term->library().SetCallHook([&](const std::string& call) {
    if (call != "qxIsAdapterActive(1)") return;
    const std::uint32_t now = term->clock().GetTickCount();
    if (first == 0) first = now;
    last = now;
  });
  Start();
  auto box = WaitBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, u"Failed");
  EXPECT_EQ(box->caption, u"");
  EXPECT_EQ(box->type, kMbOk | kMbIconExclamation);
  // 51 whole seconds must pass: the test at 50.x s still polls.
  EXPECT_GE(last - first, 51'000u);
  EXPECT_LT(last - first, 51'100u);
  EXPECT_THAT(CallsWithoutStatusBar(), Not(Contains("qxComm2ListenCB(10, 0)")));
  Answer(kIdOk);
  ASSERT_TRUE(WaitIdle());
}

TEST_F(ListenWorkerTest, ListenResultsMapToFailureReports) {
  struct Case {
    std::int32_t result;
    bool box;
  };
  const Case cases[] = {{-261, false}, {-262, true}, {-257, true}, {-268, true}, {-300, true},
                        {5, true}};
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    ASSERT_TRUE(WaitStandby());
    term->library().ScriptListen({c.result, false, nullptr});
    if (c.box) {
      auto box = WaitBox();
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(box->text, u"Failed");
      Answer(kIdOk);
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
    Tap(kIdcStandbyToggle);  // start standby again
  }
}

TEST_F(ListenWorkerTest, UnitThatFailsToOpenReportsWithoutRestore) {
  Build();
  term->library().FailAlways("qxUSBOpen", -5);
  Start();
  Answer(kIdOk);
  ASSERT_TRUE(WaitIdle());
  const auto calls = CallsWithoutStatusBar();
  EXPECT_THAT(calls, ElementsAreArray({"qxUSBGetSetting()", "qxWLANGetStatus()",
                                       "qxComm2GetDev()", "qxComm2SetDev(6)", "qxWLANClose()",
                                       "qxUSBClose()", "qxUSBOpen(3, 1)"}));
}

TEST_F(ListenWorkerTest, UsbStatusOtherThanConnectedEndsWithoutListenOrReport) {
  Build();
  term->library().Modify([](sim::TerminalState& s) { s.usbConnectStatusOverride = 2; });
  Start();
  ASSERT_TRUE(WaitIdle());
  EXPECT_THAT(CallsWithoutStatusBar(), Not(Contains("qxComm2ListenCB(50, 0)")));
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
}

TEST_F(ListenWorkerTest, StopWhileWaitingForTheLinkRestoresWithoutReport) {
  Build();
  SetRoute(1);
  term->library().Modify([](sim::TerminalState& s) { s.lanCablePlugged = false; });
  std::atomic<bool> polling{false};
  // The first link test holds the worker until the dialog has asked it to stop, so the
  // stop lands inside the link wait whatever the clock does.
  term->library().SetCallHook([&](const std::string& call) {
    if (call != "qxIsAdapterActive(3)" || polling.exchange(true)) return;
    WaitUntil([&] {
      const auto calls = term->library().Calls();
      return std::find(calls.begin(), calls.end(), "qxComm2Cancel()") != calls.end();
    });
  });
  Start();
  ASSERT_TRUE(WaitUntil([&] { return polling.load(); }));
  Tap(kIdcStandbyToggle);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
  const auto calls = CallsWithoutStatusBar();
  EXPECT_THAT(calls, Not(Contains("qxComm2ListenCB(50, 0)")));
  EXPECT_THAT(std::vector<std::string>(calls.end() - 5, calls.end()),
              ElementsAreArray({"qxUSBGetSetting()", "qxUSBClose()", "qxWLANClose()",
                                "qxComm2GetDev()", "qxComm2SetDev(0)"}))
      << "the worker restores the state it found when the dialog opened";
}

TEST_F(ListenWorkerTest, BackspaceCancelsTheWaitOnNetworkRoutesOnly) {
  Build();
  SetRoute(2);
  Start();
  ASSERT_TRUE(WaitStandby());
  term->windows().PressKey(kVkBack);
  ASSERT_TRUE(WaitIdle());
  EXPECT_THAT(CallsWithoutStatusBar(), Contains("qxComm2Cancel()"));
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty()) << "a cancelled wait is no failure";
  Quit();
}

TEST_F(ListenWorkerTest, BackspaceOnUsbRouteLetsTheTransferFinishFirst) {
  Start();
  ASSERT_TRUE(WaitStandby());
  term->windows().PressKey(kVkBack);
  // The wait goes on: nothing cancels it.
  ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
  EXPECT_EQ(term->library().ListenersWaiting(), 1);
  EXPECT_THAT(CallsWithoutStatusBar(), Not(Contains("qxComm2Cancel()")));
  CompleteTransfer();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(term->library().ListenersWaiting(), 0);
}

TEST_F(ListenWorkerTest, WaitEndingAfterAStopRequestEndsStandbyQuietly) {
  // On the USB route Backspace only raises the stop request: the wait runs on to its own
  // end. Ending by its limit or a cancel is then the stop; a real failure is still reported,
  // and a time-out without a stop request is still a failure.
  struct Case {
    bool backspace;
    std::int32_t result;
    bool box;
  };
  const Case cases[] = {{true, kListenTimeout, false},
                        {true, kListenCancelled, false},
                        {true, -257, true},
                        {false, kListenTimeout, true}};
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.backspace << " " << c.result);
    ASSERT_TRUE(WaitStandby());
    if (c.backspace) {
      term->windows().PressKey(kVkBack);
      // The release is taken from the input queue after the press has been handled.
      ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
    }
    term->library().ScriptListen({c.result, false, nullptr});
    if (c.box) {
      auto box = WaitBox();
      ASSERT_TRUE(box.has_value());
      EXPECT_EQ(box->text, u"Failed");
      Answer(kIdOk);
    }
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
    Tap(kIdcStandbyToggle);  // start standby again
  }
  EXPECT_THAT(CallsWithoutStatusBar(), Not(Contains("qxComm2Cancel()")));
}

TEST_F(ListenWorkerTest, BackspaceWithoutStandbyCancelsNothing) {
  Build();
  term->library().FailAlways("qxUSBOpen", -5);
  Start();
  Answer(kIdOk);
  ASSERT_TRUE(WaitIdle());
  term->windows().PressKey(kVkBack);
  ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
  EXPECT_THAT(CallsWithoutStatusBar(), Not(Contains("qxComm2Cancel()")));
}

}  // namespace
}  // namespace pd::testing
