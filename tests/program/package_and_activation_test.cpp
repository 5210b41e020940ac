// Package search limits and the dialog's hold on the foreground during a transfer wait.
#include <gmock/gmock.h>

#include <cstdio>

#include "program_fixture.h"
#include "window/sim_kernel.h"

namespace pd::testing {
namespace {

class PackageSearchTest : public ProgramTest {};

TEST_F(PackageSearchTest, OnlyTheFirst512MatchesAreConsidered) {
  Start();
  ASSERT_TRUE(WaitStandby());
  const std::uint64_t t = NowUtc();
  CompleteTransfer([&] {
    // Enumerated in name order: 000 ... 512. The 513th is the newest of all.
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

TEST_F(PackageSearchTest, APackagePathTooLongForTheTerminalIsNotOffered) {
  Start();
  ASSERT_TRUE(WaitStandby());
  // "\FlashDisk\QX_FILES\drv1\" is 25 characters: a 235-character name makes 260.
  const std::u16string longName = u"TA_Package" + std::u16string(221, u'x') + u".pkx";
  ASSERT_EQ(longName.size(), 235u);
  // The terminal's own paths can't name it; it arrives on the host side.
  const auto hostFile = *term->files().ToHostPath(u"\\FlashDisk\\QX_FILES\\drv1") /
                        sim::ToUtf8(longName);
  CompleteTransfer([&] { std::fclose(std::fopen(hostFile.c_str(), "wb")); });
  ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
  ASSERT_TRUE(WaitStandby());
  EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
  EXPECT_TRUE(std::filesystem::exists(hostFile)) << "not deleted either";

  // One character less fits and is offered, though the long one is newer.
  const std::u16string fits = u"TA_Package" + std::u16string(220, u'y') + u".pkx";
  CompleteTransfer([&] { PutReceivedFile(fits, NowUtc() + 10'000'000); });
  Answer(kIdNo);
  ASSERT_TRUE(WaitUntil([&] { return !Exists(u"\\FlashDisk\\QX_FILES\\drv1\\" + fits); }));
}

class ActivationTest : public ProgramTest {
 protected:
  bool DialogInFront() {
    auto d = Dialog();
    return d && term->windows().GetForegroundWindow() == d->hwnd;
  }
};

TEST_F(ActivationTest, DialogTakesTheFrontBackDuringATransferWait) {
  Start();
  ASSERT_TRUE(WaitStandby());
  ASSERT_TRUE(WaitUntil([&] { return DialogInFront(); }));
  sim::ApplicationOptions front;
  front.activate = true;
  term->kernel().StartApplication(u"other.exe", u"Other", std::nullopt, front);
  EXPECT_TRUE(WaitUntil([&] { return DialogInFront() && Control(1005)->focused; }));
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
