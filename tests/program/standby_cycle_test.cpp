// The standby cycle from the operator's side: start-up, standby on the saved route, a
// completed transfer, the question, and what each answer leaves on the terminal.
#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "program_fixture.h"

namespace pd::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The English question exactly as the box must show it; the F1 test appends the bracketed package
// name to it.
constexpr std::u16string_view kQuestionEn =
    u"A package file was found.\nThe system will run update.\nIs it OK?";
// The receive folder with its trailing backslash, so a file name appended to it forms a full
// terminal path.
constexpr std::u16string_view kPackageFolder = u"\\FlashDisk\\QX_FILES\\drv1\\";

class StandbyCycleTest : public ProgramTest {};

TEST_F(StandbyCycleTest, OpensWithEnglishTextsAndStartsStandbyOnTheSavedRoute) {
  Build();
  // The route is stored after Build, since the registry belongs to the terminal, and before Start
  // so the program finds it there; stored 1 comes back as combo selection 1.
  SetRoute(1);
  Start();
  ASSERT_TRUE(WaitStandby());
  EXPECT_EQ(Text(kIdcRouteLabel), u"Use Device:");
  EXPECT_EQ(Text(kIdcStatusLabel), u"Standby mode:");
  EXPECT_EQ(Text(kIdcStandbyFrame), u"Standby");
  EXPECT_EQ(Text(kIdcQuit), u"Quit");
  EXPECT_TRUE(WaitText(kIdcStatusText, u"On standby"));
  auto list = Control(kIdcRouteList);
  ASSERT_TRUE(list && list->combo);
  EXPECT_THAT(list->combo->items,
              ElementsAreArray({u"USB Comm Unit (COM)", u"LAN Comm Unit", u"Wireless LAN"}));
  EXPECT_EQ(list->combo->selection, 1);
  EXPECT_FALSE(list->enabled) << "the route list stays disabled during standby";
  auto toggle = Control(kIdcStandbyToggle);
  EXPECT_EQ(toggle->checked, 1);
  EXPECT_TRUE(toggle->enabled);
  EXPECT_TRUE(toggle->focused);

  // The full start-up call sequence with the status-bar queries left out; the listen comes last.
  EXPECT_THAT(CallsWithoutStatusBar(),
              ElementsAreArray({"qxUSBGetSetting()", "qxWLANGetStatus()", "qxComm2GetDev()",
                                "qxComm2SetDev(4)", "qxWLANClose()", "qxUSBClose()",
                                "qxUSBOpen(2, 1)", "qxIsAdapterActive(3)", "qxGetDrivePath(1)",
                                "qxComm2ListenCB(50, 0)"}));
}

TEST_F(StandbyCycleTest, SavedRouteOutOfRangeOrMissingFallsBackToUsb) {
  // SetRoute keeps only the low byte, so 0xFFFFFFFF is stored as 255; both it and 3 fall outside
  // the three combo items, 0 to 2.
  for (std::uint32_t stored : {3u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stored);
    Build();
    SetRoute(stored);
    Start();
    ASSERT_TRUE(WaitStandby());
    EXPECT_EQ(Control(kIdcRouteList)->combo->selection, 0);
    Quit();
    // Read after Quit, so this is the value the program wrote on the way out, replacing the stored
    // 3 or 255 with the USB route 0.
    EXPECT_EQ(SavedRoute(), 0u) << "the route written at the end is the one in use";
    // Resetting the terminal lets the next pass Build a fresh one on the same root, and leaves
    // nothing for TearDown to quit.
    term.reset();
  }
}

TEST_F(StandbyCycleTest, ConnectingTextWhileAHostConnects) {
  // The library may call back on a thread of its own (the terminal's does) or on the
  // listening thread.
  for (const auto where : {sim::ListenCallbackThread::Library, sim::ListenCallbackThread::Caller}) {
    SCOPED_TRACE(where == sim::ListenCallbackThread::Library ? "library thread" : "caller");
    Build();
    // Set between Build and Start, so even the first listen calls back on the chosen thread.
    term->library().SetListenCallbackThread(where);
    Start();
    ASSERT_TRUE(WaitStandby());
    // The promise carries the status text from inside the transfer callback, on whichever thread
    // runs it, back to the test thread.
    std::promise<std::u16string> seen;
    // The transfer holds until the dialog shows the connecting text.
    CompleteTransfer([&] {
      // The 5 s limit stays under the 10 s future wait, so set_value is reached even when the text
      // never appears and the check below then reports what was shown instead.
      WaitText(kIdcStatusText, u"Connecting", 5000);
      seen.set_value(Text(kIdcStatusText));
    });
    auto shown = seen.get_future();
    ASSERT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(shown.get(), u"Connecting");
    ASSERT_TRUE(WaitStandby());
    // The worker posts the standby text before each listen; the dialog shows it when it gets
    // to its queue.
    EXPECT_TRUE(WaitText(kIdcStatusText, u"On standby")) << "each listen starts with the standby text";
    Quit();
    term.reset();
  }
}

TEST_F(StandbyCycleTest, AnswerNoDeletesThePackageAndStandbyGoesOn) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // The package is written during the transfer, so the search after it finds the file the transfer
  // just received.
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_01.pkx", NowUtc() + 10); });
  auto box = WaitBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, kQuestionEn);
  EXPECT_EQ(box->caption, u"");
  EXPECT_EQ(box->type, kMbYesNo | kMbIconExclamation);
  EXPECT_EQ(box->owner, Dialog()->hwnd);
  Answer(kIdNo);
  // Polled, because the program deletes the package only after the box has closed on its side.
  ASSERT_TRUE(WaitUntil([&] { return !Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_01.pkx"); }));
  ASSERT_TRUE(WaitStandby());
  const auto calls = CallsWithoutStatusBar();
  // The last call is the listen that put the terminal back on standby.
  EXPECT_EQ(calls.back(), "qxComm2ListenCB(50, 0)") << "every listen after a transfer waits 50 s";
  EXPECT_TRUE(term->library().MaintenanceRequests().empty());
}

TEST_F(StandbyCycleTest, NoPackageOrOnlyFoldersAskNothing) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // A folder named like a package, a file with the wrong prefix and one with the wrong extension:
  // none of them is a package, so no question follows.
  PutFile(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_dir.pkx\\inner.txt", NowUtc());
  PutReceivedFile(u"TB_Package.pkx", NowUtc());
  PutReceivedFile(u"TA_Package.pkz", NowUtc());
  CompleteTransfer();
  // Waits until the scripted listen was used, so the check for boxes comes after the transfer was
  // handled rather than before it.
  ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
  ASSERT_TRUE(WaitStandby());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
}

TEST_F(StandbyCycleTest, NewestPackageIsOfferedFirstEnumeratedWinsATie) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // One fixed moment: in file-time units of 100 ns, a is 5 s older, and b and c both 7 s newer,
  // tied; b was created first, so it comes first in the folder and wins.
  const std::uint64_t t = NowUtc();
  CompleteTransfer([&] {
    PutReceivedFile(u"TA_Package_a.pkx", t - 50'000'000);
    PutReceivedFile(u"TA_Package_b.pkx", t + 70'000'000);
    PutReceivedFile(u"TA_Package_c.pkx", t + 70'000'000);
  });
  Answer(kIdNo);
  ASSERT_TRUE(WaitStandby());
  EXPECT_FALSE(Exists(std::u16string(kPackageFolder) + u"TA_Package_b.pkx"));
  EXPECT_TRUE(Exists(std::u16string(kPackageFolder) + u"TA_Package_c.pkx"));
  // The next transfer offers the newest remaining one.
  CompleteTransfer();
  Answer(kIdNo);
  ASSERT_TRUE(WaitStandby());
  EXPECT_FALSE(Exists(std::u16string(kPackageFolder) + u"TA_Package_c.pkx"));
  EXPECT_TRUE(Exists(std::u16string(kPackageFolder) + u"TA_Package_a.pkx"));
}

TEST_F(StandbyCycleTest, AnswerYesWritesTheRequestAndStartsTheUpdateService) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // A request left from an earlier update: none of it may reach the new one (the file is
  // deleted before the new keys are written).
  PutFile(u"\\FlashDisk\\Windows\\__mainteapi.tmp", NowUtc(),
          "[Maintenance]\r\nFileName=\\FlashDisk\\QX_FILES\\drv1\\TA_Package_1.pkx\r\n"
          "NoDispEnd=0\r\nReboot=1\r\n[Network]\r\nKeep=1\r\n");
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_2.pkx", NowUtc()); });
  // Atomic, since the hook runs on the program's calling thread while the test reads the flag
  // afterwards.
  std::atomic<bool> packageAtServiceStart{false};
  term->library().SetCallHook([&](const std::string& call) {
    if (call == "qxMaintenance()") {
      // Checks the package still exists at the moment the update service is called.
      packageAtServiceStart = Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_2.pkx");
    }
  });
  Answer(kIdYes);
  ASSERT_TRUE(WaitIdle());
  // Neither the old file name nor its Reboot and Network keys survive, and PkxDelete=1 tells the
  // service to remove the package.
  EXPECT_EQ(ReadHostFile(u"\\FlashDisk\\Windows\\__mainteapi.tmp"),
            "[Maintenance]\r\nFileName=\\FlashDisk\\QX_FILES\\drv1\\TA_Package_2.pkx\r\n"
            "PkxDelete=1\r\nNoDispEnd=1\r\n");
  const auto requests = term->library().MaintenanceRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].fileName, u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_2.pkx");
  EXPECT_TRUE(packageAtServiceStart) << "the update service deletes the package, not the program";
  EXPECT_FALSE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_2.pkx"))
      << "the update service has deleted it (PkxDelete=1)";
  // The device selection is put back before the update service starts, then the whole
  // state when standby ends.
  const auto calls = CallsWithoutStatusBar();
  const auto maintenance = std::find(calls.begin(), calls.end(), "qxMaintenance()");
  ASSERT_NE(maintenance, calls.end());
  // The three calls just before the service starts put the device selection back to 0.
  EXPECT_THAT(std::vector<std::string>(maintenance - 3, maintenance),
              ElementsAreArray({"qxUSBGetSetting()", "qxComm2GetDev()", "qxComm2SetDev(0)"}));
  EXPECT_THAT(std::vector<std::string>(maintenance + 1, calls.end()),
              ElementsAreArray({"qxUSBGetSetting()", "qxUSBClose()", "qxWLANClose()",
                                "qxComm2GetDev()"}));
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty()) << "no failure box";
}

TEST_F(StandbyCycleTest, RequestFileThatCannotBeWrittenEndsStandbyWithItsText) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // Makes the next write of the request file fail with -1.
  term->library().FailNext("qxIniWriteString", -1);
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_3.pkx", NowUtc()); });
  Answer(kIdYes);
  auto box = WaitBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, u"Failed to write to FlashDisk");
  EXPECT_EQ(box->type, kMbOk | kMbIconExclamation);
  // Answering the failure box ends standby, so the dialog goes back to idle.
  Answer(kIdOk);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(term->library().MaintenanceRequests().empty());
  // With no request written, the package stays for a later attempt.
  EXPECT_TRUE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_3.pkx"));
}

TEST_F(StandbyCycleTest, F1HeldAddsThePackageNameToTheQuestion) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // Flags 0 press F1 and hold it down through the transfer; the key is released after the answer.
  term->windows().KeybdEvent(kVkF1, 0, 0, 0);
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_F1.pkx", NowUtc()); });
  auto box = WaitBox();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->text, std::u16string(kQuestionEn) + u"\n[TA_Package_F1.pkx]");
  Answer(kIdNo);
  term->windows().KeybdEvent(kVkF1, 0, kKeyEventFKeyUp, 0);
}

TEST_F(StandbyCycleTest, ForceModePointsToTheFolderOnlyForANewerPackage) {
  Build();
  // The force marker is put in place before Start, so the program finds it as it starts.
  PutFile(u"\\Windows\\__ForceSupMaintenance__", NowUtc());
  Start();
  ASSERT_TRUE(WaitStandby());
  // Older than the start of the listen: nothing happens. (On the FAT drive a file written up
  // to 2 s before the listen began may read later than its start; 2 s before never does.)
  PutReceivedFile(u"TA_Package_old.pkx", NowUtc() - 20'000'000);
  CompleteTransfer();
  ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
  ASSERT_TRUE(WaitStandby());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());

  // A package 1 s later than now is newer than the listen's start, so this transfer counts.
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_new.pkx", NowUtc() + 10'000'000); });
  auto box = WaitBox();
  ASSERT_TRUE(box.has_value());
  // The box names a fixed TA_Package.pkx rather than the received file, and points to the folder.
  EXPECT_EQ(box->text,
            u"The package file (TA_Package.pkx) was downloaded. \nExecute the package file in "
            u"\\FlashDisk\\QX_FILES\\drv1");
  EXPECT_EQ(box->type, kMbOk | kMbIconExclamation);
  Answer(kIdOk);
  // Answering OK opens an explorer window on the folder; WaitExplorer moves simulated time on
  // until it takes the front.
  ASSERT_NE(WaitExplorer(), nullptr);
  ASSERT_TRUE(WaitStandby());
  // Force mode deletes nothing and requests no update: both packages stay.
  EXPECT_TRUE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_new.pkx"));
  EXPECT_TRUE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_old.pkx"));
  EXPECT_TRUE(term->library().MaintenanceRequests().empty());
}

}  // namespace
}  // namespace pd::testing
