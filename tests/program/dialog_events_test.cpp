// The dialog's closing paths, key filtering, languages, activation rule and single instance.
#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "app/parcel_dock_app.h"
#include "program_fixture.h"
#include "window/sim_kernel.h"

namespace pd::testing {
namespace {

using ::testing::ElementsAreArray;

class DialogEventsTest : public ProgramTest {};

TEST_F(DialogEventsTest, EscapeNeverClosesTheDialog) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // A plain Escape and a system Escape (with Alt held); Enter would press the focused toggle.
  term->windows().PressKey(kVkEscape);
  term->windows().KeybdEvent(kVkMenu, 0, 0, 0);
  term->windows().PressKey(kVkEscape);
  term->windows().KeybdEvent(kVkMenu, 0, kKeyEventFKeyUp, 0);
  ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
  EXPECT_FALSE(term->WaitProgramEnd(100));
  EXPECT_TRUE(WaitStandby());
  EXPECT_EQ(Control(kIdcStandbyToggle)->checked, 1);
}

TEST_F(DialogEventsTest, EnterOnTheFocusedQuitButtonQuits) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // Up moves the focus back from the toggle to the Quit button; Enter presses it.
  term->windows().PressKey(kVkUp);
  ASSERT_TRUE(WaitUntil([&] { return Control(kIdcQuit)->focused; }));
  term->windows().PressKey(kVkReturn);
  ASSERT_TRUE(term->WaitProgramEnd(20000));
  EXPECT_EQ(SavedRoute(), 0u);
}

TEST_F(DialogEventsTest, CloseRequestIsIgnoredWhileEnterIsHeld) {
  Start();
  ASSERT_TRUE(WaitStandby());
  const Hwnd dialog = Dialog()->hwnd;
  term->windows().KeybdEvent(kVkReturn, 0, 0, 0);  // Enter held (the hook turns it into Space)
  term->windows().PostMessage(dialog, kWmClose, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
  EXPECT_FALSE(term->WaitProgramEnd(200));
  term->windows().KeybdEvent(kVkReturn, 0, kKeyEventFKeyUp, 0);
  ASSERT_TRUE(WaitUntil([&] { return term->windows().PendingInput() == 0; }));
  term->windows().PostMessage(dialog, kWmClose, 0, 0);
  ASSERT_TRUE(term->WaitProgramEnd(20000));
}

TEST_F(DialogEventsTest, QuitStopsStandbyRestoresDevicesAndSavesTheRoute) {
  Build();
  term->library().Modify([](sim::TerminalState& s) {
    s.usbOpen = 1;
    s.usbMode = 2;
    s.usbOption = 3;
    s.commDevice = 4;
  });
  Start();
  ASSERT_TRUE(WaitStandby());
  // Stop standby, choose the wireless LAN, quit.
  Tap(kIdcStandbyToggle);
  ASSERT_TRUE(WaitIdle());
  // The toggle's click handler looks idle once the worker's end is handled in its wait, and
  // gives the focus back to the toggle last: a tap on the list before that would open the
  // list only to have it closed by that focus change.
  ASSERT_TRUE(WaitUntil([&] { return Control(kIdcStandbyToggle)->focused; }));
  Tap(kIdcRouteList);  // opens the list
  ASSERT_TRUE(WaitUntil([&] { return Control(kIdcRouteList)->combo->dropped; }));
  term->windows().TapComboItem(Control(kIdcRouteList)->hwnd, 2);
  ASSERT_TRUE(WaitUntil([&] { return Control(kIdcRouteList)->combo->selection == 2; }));
  Quit();
  EXPECT_EQ(SavedRoute(), 2u);
  const auto state = term->library().State();
  EXPECT_EQ(state.usbOpen, 1);
  EXPECT_EQ(state.usbMode, 2);
  EXPECT_EQ(state.usbOption, 3);
  EXPECT_EQ(state.commDevice, 4);
  EXPECT_FALSE(state.wlanOn);

  // The next start restores the route and starts standby on it.
  term->library().ClearCalls();
  ASSERT_TRUE(term->StartProgram());
  ASSERT_TRUE(WaitStandby());
  EXPECT_EQ(Control(kIdcRouteList)->combo->selection, 2);
  EXPECT_TRUE(term->library().State().wlanOn);
}

TEST_F(DialogEventsTest, StandbyClickQueuedBeforeQuitStartsNothingAfterTheClose) {
  Start();
  ASSERT_TRUE(WaitStandby());
  Tap(kIdcStandbyToggle);
  ASSERT_TRUE(WaitIdle());
  // The standby click's handler pumps the queue and so handles the Quit click first.
  Tap(kIdcStandbyToggle);
  Tap(kIdcQuit);
  ASSERT_TRUE(term->WaitProgramEnd(20000));
  EXPECT_EQ(term->library().ListenersWaiting(), 0);
  const auto state = term->library().State();
  EXPECT_EQ(state.usbOpen, 0) << "the devices are as they were found";
  EXPECT_EQ(state.commDevice, 0);
  EXPECT_THAT(CallsWithoutStatusBar().back(), ::testing::StrEq("qxComm2GetDev()"));
}

TEST_F(DialogEventsTest, QuitDuringAWaitCancelsIt) {
  Build();
  SetRoute(1);
  Start();
  ASSERT_TRUE(WaitStandby());
  Quit();
  EXPECT_EQ(term->library().ListenersWaiting(), 0);
  EXPECT_EQ(SavedRoute(), 1u);
}

TEST_F(DialogEventsTest, SecondStartEndsSilentlyWhileTheFirstRuns) {
  Start();
  ASSERT_TRUE(WaitStandby());
  auto second = std::async(std::launch::async, [&] { return RunParcelDock(term->platform()); });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_TRUE(term->ProgramRunning());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
  EXPECT_TRUE(WaitStandby());
  Quit();
  // After the first has ended, a start runs normally.
  ASSERT_TRUE(term->StartProgram());
  ASSERT_TRUE(WaitStandby());
}

TEST_F(DialogEventsTest, CloseWithAnOpenQuestionEndsItAndHoldsTheMutexUntilTheWorkerEnds) {
  Build();
  // The stop's waits for the worker pass at once in simulated time.
  term->manualClock()->SetRealWaitCap(std::chrono::milliseconds(1));
  Start();
  ASSERT_TRUE(WaitStandby());
  const std::u16string package = u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_q.pkx";
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_q.pkx", NowUtc()); });
  ASSERT_TRUE(WaitBox().has_value());
  const Hwnd dialog = Dialog()->hwnd;

  // Once the dialog window has gone, the worker's next library call is held until the test
  // has looked at the mutex: the worker is alive, the dialog is not.
  const std::uint32_t dialogThread = term->windows().GetWindowThreadProcessId(dialog, nullptr);
  std::atomic<bool> workerAfterDialog{false};
  std::atomic<bool> probed{false};
  term->library().SetCallHook([&](const std::string&) {
    if (term->kernel().GetCurrentThreadId() == dialogThread) return;
    if (Dialog().has_value() || workerAfterDialog.exchange(true)) return;
    WaitUntil([&] { return probed.load(); });
  });
  // The system asks the program to close (as a shutdown does) while the question is open.
  term->windows().PostMessage(dialog, kWmClose, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return workerAfterDialog.load(); }, 20000))
      << "the question was not ended";
  IKernel& kernel = term->kernel();
  const Handle probe = kernel.CreateMutex(nullptr, false, kSingleInstanceMutexName);
  const bool held = kernel.GetLastError() == kErrorAlreadyExists;
  kernel.CloseHandle(probe);
  probed = true;
  EXPECT_TRUE(held) << "a second copy could start while the worker still runs";

  ASSERT_TRUE(term->WaitProgramEnd(20000));
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
  EXPECT_TRUE(Exists(package)) << "an unanswered question deletes nothing";
  EXPECT_TRUE(term->library().MaintenanceRequests().empty());
  const auto state = term->library().State();
  EXPECT_EQ(state.usbOpen, 0) << "the devices are as they were found";
  EXPECT_EQ(state.commDevice, 0);
  // The next start runs normally.
  term->library().SetCallHook(nullptr);
  ASSERT_TRUE(term->StartProgram());
  ASSERT_TRUE(WaitStandby());
}

struct LanguageCase {
  std::uint16_t language;
  std::u16string routeLabel, statusIdle, standbyStatus, toggleStandby, quit, failed;
  std::vector<std::u16string> routes;
};

TEST_F(DialogEventsTest, TextsFollowTheSystemLanguage) {
  const LanguageCase cases[] = {
      {1041, u"通信経路：", u"停止", u"待受中", u"待受停止", u"終了", u"待ち受けに失敗しました",
       {u"USB通信ユニット(COM)", u"LAN通信ユニット(TCP/IP)", u"無線LAN"}},
      {2052, u"通信方式:", u"停止", u"待机状态", u"停止待机", u"结束", u"等待连接失败",
       {u"USB通讯单元(COM)", u"LAN通信底座", u"无线网"}},
      {3082, u"Use Device:", u"Stop", u"On standby", u"Stop standby", u"Quit", u"Failed",
       {u"USB Comm Unit (COM)", u"LAN Comm Unit", u"Wireless LAN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    options.language = c.language;
    Build();
    Start();
    ASSERT_TRUE(WaitText(kIdcStandbyToggle, c.toggleStandby));
    EXPECT_EQ(Text(kIdcRouteLabel), c.routeLabel);
    EXPECT_TRUE(WaitText(kIdcStatusText, c.standbyStatus));
    EXPECT_EQ(Text(kIdcQuit), c.quit);
    EXPECT_EQ(Dialog()->text, u"Parcel Dock");
    EXPECT_THAT(Control(kIdcRouteList)->combo->items, ElementsAreArray(c.routes));
    term->library().ScriptListen({-300, false, nullptr});
    auto box = WaitBox();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->text, c.failed);
    Answer(kIdOk);
    ASSERT_TRUE(WaitText(kIdcStatusText, c.statusIdle));
    Quit();
    term.reset();
  }
}

}  // namespace
}  // namespace pd::testing
