// Package search limits and the dialog's hold on the foreground during a transfer wait.
#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "program_fixture.h"
#include "window/sim_kernel.h"

namespace pd::testing {
namespace {

class PackageSearchTest : public ProgramTest {
 protected:
  static constexpr std::uint64_t kHour = 36'000'000'000ull;  // in file-time units

  // For a file the terminal's paths cannot name: its last-write time set on the host side.
  static void SetHostLastWriteTime(const std::filesystem::path& file, std::uint64_t utc) {
    constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ull;
    const std::chrono::sys_time<std::chrono::microseconds> when{
        std::chrono::microseconds((utc - kUnixEpoch) / 10)};
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
};

TEST_F(PackageSearchTest, OnlyTheFirst512MatchesAreConsidered) {
  Start();
  ASSERT_TRUE(WaitStandby());
  const std::uint64_t t = NowUtc();
  CompleteTransfer([&] {
    // Enumerated in the order made: 000 ... 512. The 513th is the newest of all.
    for (int i = 0; i <= 512; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "TA_Package_%03d.pkx", i);
      const std::uint64_t when = i == 512 ? t + 900'000'000 : i == 300 ? t + 500'000'000 : t;
      PutReceivedFile(sim::FromUtf8(name), when);
    }
  });
  Answer(kIdNo);
  ASSERT_TRUE(WaitStandby());
  EXPECT_FALSE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_300.pkx"));
  EXPECT_TRUE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_512.pkx"));
}

TEST_F(PackageSearchTest, ANewestPackageTooLongForTheTerminalMeansNoOffer) {
  Start();
  ASSERT_TRUE(WaitStandby());
  const std::u16string folder = u"\\FlashDisk\\QX_FILES\\drv1\\";
  // "\FlashDisk\QX_FILES\drv1\" is 25 characters: a 235-character name makes 260.
  const std::u16string longName = u"TA_Package" + std::u16string(221, u'x') + u".pkx";
  ASSERT_EQ(longName.size(), 235u);
  // One character less fits.
  const std::u16string older = u"TA_Package" + std::u16string(220, u'y') + u".pkx";
  // The terminal's own paths can't name the long one; it arrives on the host side.
  const auto hostFile = *term->files().ToHostPath(u"\\FlashDisk\\QX_FILES\\drv1") /
                        sim::ToUtf8(longName);
  CompleteTransfer([&] {
    PutReceivedFile(older, NowUtc());
    std::fclose(std::fopen(hostFile.c_str(), "wb"));
    SetHostLastWriteTime(hostFile, NowUtc() + kHour);
  });
  ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
  ASSERT_TRUE(WaitStandby());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty())
      << "the older package is not offered in place of the newest";
  EXPECT_TRUE(std::filesystem::exists(hostFile)) << "not deleted either";
  EXPECT_TRUE(Exists(folder + older));

  // A package newer than the long one is offered again.
  const std::u16string newer = u"TA_Package_newer.pkx";
  CompleteTransfer([&] { PutReceivedFile(newer, NowUtc() + 2 * kHour); });
  Answer(kIdNo);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(folder + newer); }));
  EXPECT_TRUE(Exists(folder + older));
}

TEST_F(PackageSearchTest, DrivePathIsTakenFromWhatTheLibraryFilledIn) {
  // A library that reports success with a non-zero result still names the drive; one that
  // fills in nothing leaves no folder to look in, and standby goes on without a question.
  struct Case {
    const char* name;
    std::function<void(sim::SimTerminalLibrary&)> library;
    bool offered;
  };
  const Case cases[] = {
      {"non-zero result", [](sim::SimTerminalLibrary& l) { l.SetDrivePathResult(1); }, true},
      {"nothing filled in",
       [](sim::SimTerminalLibrary& l) { l.FailAlways("qxGetDrivePath", -1); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    c.library(term->library());
    Start();
    ASSERT_TRUE(WaitStandby());
    CompleteTransfer([&] { PutReceivedFile(u"TA_Package_d.pkx", NowUtc()); });
    if (c.offered) {
      Answer(kIdNo);
      EXPECT_TRUE(WaitUntil([&] { return !Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_d.pkx"); }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
      ASSERT_TRUE(WaitStandby());
      EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
      EXPECT_TRUE(Exists(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package_d.pkx"));
    }
    ASSERT_TRUE(WaitStandby()) << "standby goes on";
    Quit();
    term.reset();
  }
}

class ActivationTest : public ProgramTest {
 protected:
  bool DialogInFront() {
    auto d = Dialog();
    return d && term->windows().GetForegroundWindow() == d->hwnd;
  }

  // Standby in force mode; a transfer brings a new package, OK closes the message and the
  // shell opens the receive folder. The explorer's window, or null when none opened.
  Hwnd ExplorerOfAForceModeTransfer() {
    Build();
    PutFile(u"\\Windows\\__ForceSupMaintenance__", NowUtc());
    Start();
    if (!WaitStandby()) {
      ADD_FAILURE() << "standby did not start";
      return nullptr;
    }
    CompleteTransfer([&] { PutReceivedFile(u"TA_Package_f.pkx", NowUtc() + 10'000'000); });
    Answer(kIdOk);
    return WaitExplorer();
  }

  // The operator closes the explorer.
  void CloseExplorer(Hwnd explorer) {
    std::uint32_t explorerPid = 0;
    term->windows().GetWindowThreadProcessId(explorer, &explorerPid);
    term->windows().DestroyWindowsOfProcess(explorerPid);
  }
  // The operator brings the dialog up and goes back to the explorer: it keeps the front.
  void SwitchToTheExplorer(Hwnd explorer) {
    ASSERT_TRUE(term->windows().SetForegroundWindow(Dialog()->hwnd));
    ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
    ASSERT_TRUE(term->windows().SetForegroundWindow(explorer));
    EXPECT_FALSE(WaitUntil([&] { return DialogInFront(); }, 200));
    EXPECT_EQ(term->windows().GetForegroundWindow(), explorer);
  }
};

TEST_F(ActivationTest, DialogTakesTheFrontBackDuringATransferWait) {
  Start();
  ASSERT_TRUE(WaitStandby());
  ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
  sim::ApplicationOptions front;
  front.activate = true;
  term->kernel().StartApplication(u"other.exe", u"Other", std::nullopt, front);
  EXPECT_TRUE(WaitUntil([&] { return DialogInFront() && Control(kIdcStandbyToggle)->focused; }));
}

TEST_F(ActivationTest, SystemMenuOfTheCurrentLanguageMayTakeTheFront) {
  struct Case {
    std::uint16_t language;
    const char16_t* title;
    bool dialogComesBack;
  };
  const Case cases[] = {
      {1033, u"QX System Menu", false},
      {1041, u"QXシステムメニュー", false},
      {2052, u"QX终端系统菜单", false},
      // Other languages show English texts but look for the Japanese title.
      {3082, u"QXシステムメニュー", false},
      {3082, u"QX System Menu", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    options.language = c.language;
    Build();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return term->library().ListenersWaiting() > 0; }));
    ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
    term->kernel().OpenSystemMenu(c.title);
    if (c.dialogComesBack) {
      EXPECT_TRUE(WaitUntil([&] { return DialogInFront(); }));
    } else {
      EXPECT_FALSE(WaitUntil([&] { return DialogInFront(); }, 100));
    }
    term->kernel().CloseSystemMenu();
    Quit();
    term.reset();
  }
}

TEST_F(ActivationTest, ExplorerOpenedByForceModeKeepsTheFrontUntilItCloses) {
  const Hwnd explorer = ExplorerOfAForceModeTransfer();
  ASSERT_NE(explorer, nullptr);
  ASSERT_TRUE(WaitStandby());
  // The explorer comes to the front over the dialog during the next transfer wait (it may
  // open a little after the shell call): the operator keeps it there.
  ASSERT_TRUE(term->windows().SetForegroundWindow(Dialog()->hwnd));
  ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
  ASSERT_TRUE(term->windows().SetForegroundWindow(explorer));
  EXPECT_FALSE(WaitUntil([&] { return DialogInFront(); }, 200));
  EXPECT_EQ(term->windows().GetForegroundWindow(), explorer);

  // Once the operator has closed it, another program cannot keep the front again.
  CloseExplorer(explorer);
  sim::ApplicationOptions front;
  front.activate = true;
  term->kernel().StartApplication(u"other.exe", u"Other", std::nullopt, front);
  EXPECT_TRUE(WaitUntil([&] { return DialogInFront(); }));
}

TEST_F(ActivationTest, OnceTheExplorerHasClosedAWindowTitledLikeTheFolderGetsNoFront) {
  // The terminal's shell titles the window with the whole path, desktop shells with the
  // folder's name: neither title keeps the front once the explorer force mode opened is gone.
  for (const char16_t* title : {u"\\FlashDisk\\QX_FILES\\drv1", u"drv1"}) {
    SCOPED_TRACE(sim::ToUtf8(title));
    const Hwnd explorer = ExplorerOfAForceModeTransfer();
    ASSERT_NE(explorer, nullptr);
    ASSERT_TRUE(WaitStandby());
    SwitchToTheExplorer(explorer);
    CloseExplorer(explorer);
    ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
    sim::ApplicationOptions front;
    front.activate = true;
    term->kernel().StartApplication(u"other.exe", title, std::nullopt, front);
    EXPECT_TRUE(WaitUntil([&] { return DialogInFront() && Control(kIdcStandbyToggle)->focused; }));
    Quit();
    term.reset();
  }
}

TEST_F(ActivationTest, AnExplorerOpenedAgainAfterTheFirstClosedKeepsTheFrontAgain) {
  const Hwnd first = ExplorerOfAForceModeTransfer();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitStandby());
  SwitchToTheExplorer(first);
  CloseExplorer(first);
  ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
  // The closed window ended the first exemption: a stranger titled like it gets no front.
  sim::ApplicationOptions front;
  front.activate = true;
  term->kernel().StartApplication(u"other.exe", u"drv1", std::nullopt, front);
  ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));

  // A later newer package opens the folder again: that window keeps the front.
  CompleteTransfer([&] { PutReceivedFile(u"TA_Package_g.pkx", NowUtc() + 20'000'000); });
  Answer(kIdOk);
  const Hwnd second = WaitExplorer();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WaitStandby());
  SwitchToTheExplorer(second);
}

TEST_F(ActivationTest, OutsideATransferWaitTheDialogLetsGo) {
  Build();
  term->library().FailAlways("qxUSBOpen", -5);
  Start();
  Answer(kIdOk);
  ASSERT_TRUE(WaitIdle());
  sim::ApplicationOptions front;
  front.activate = true;
  term->kernel().StartApplication(u"other.exe", u"Other", std::nullopt, front);
  EXPECT_FALSE(WaitUntil([&] { return DialogInFront(); }, 100));
}

}  // namespace
}  // namespace pd::testing
