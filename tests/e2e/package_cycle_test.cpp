// The whole standby cycle on the real simulator: standby starts by itself, a host pushes an
// update package with curl, the operator answers the question, and the terminal is left with
// the files and requests the answer implies.
#include "resources/resources.h"
#include "../frontend/framed_words.h"
#include "sim_fixture.h"

namespace pd::testing {
namespace {

constexpr const char* kRequestText =
    "[Maintenance]\r\n"
    "FileName=\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx\r\n"
    "PkxDelete=1\r\n"
    "NoDispEnd=1\r\n";

// The parameter is a language id (1041, 1033 or 2052, instantiated below); TextsOf gives the texts
// the window must show in that language.
class SimLanguageCycle : public SimTest, public ::testing::WithParamInterface<int> {};

TEST_P(SimLanguageCycle, YesHandsThePackageToTheUpdateService) {
  const LanguageTexts& t = TextsOf(GetParam());
  auto sim = Start({"--language", std::to_string(t.language)});

  // Standby starts by itself on route 0 with every text in the system's language.
  sim->Must("wait text 1009 " + Quote(t.onStandby) + " 10000");
  // Both texts are awaited before the single screen snapshot, so the label, combo and toggle
  // checks below read the window after standby has begun.
  sim->Must("wait text 1005 " + Quote(t.stopStandby) + " 10000");
  const json screen = sim->Must("screen");
  EXPECT_EQ(FindControl(screen, kIdcRouteLabel).value("text", ""), t.routeLabel);
  EXPECT_EQ(FindControl(screen, kIdcStatusLabel).value("text", ""), t.statusLabel);
  EXPECT_EQ(FindControl(screen, kIdcStandbyFrame).value("text", ""), t.frame);
  EXPECT_EQ(FindControl(screen, kIdcQuit).value("text", ""), t.quit);
  // On standby the route list shows all three routes with route 0 selected, and it is disabled
  // while the toggle is checked.
  const json combo = FindControl(screen, kIdcRouteList)["combo"];
  EXPECT_EQ(combo["items"], json::array({t.routes[0], t.routes[1], t.routes[2]}));
  EXPECT_EQ(combo.value("selection", -1), 0);
  EXPECT_TRUE(FindControl(screen, kIdcStandbyToggle).value("checked", false));
  EXPECT_FALSE(FindControl(screen, kIdcRouteList).value("enabled", true));

  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);

  const json box = sim->Must("wait box 10000");
  EXPECT_EQ(box["box"].value("text", ""), t.question);
  // The fallback "?" makes a missing caption fail instead of passing as an empty one.
  EXPECT_EQ(box["box"].value("caption", "?"), "");
  EXPECT_EQ(box["box"]["buttons"], json::array({"yes", "no"}));
  EXPECT_EQ(box["box"].value("icon", ""), "exclamation");
  sim->Must("answer yes");

  // AwaitEvent gives null json when no event comes in time; the assert stops here because every
  // check that follows reads this event.
  const json maintenance = sim->AwaitEvent("maintenance", milliseconds(10000));
  ASSERT_FALSE(maintenance.is_null()) << sim->Transcript();
  EXPECT_TRUE(maintenance.value("requestFile", false));
  EXPECT_EQ(maintenance.value("fileName", ""), "\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx");
  EXPECT_EQ(maintenance.value("pkxDelete", ""), "1");
  EXPECT_EQ(maintenance.value("noDispEnd", ""), "1");
  // Wrapping the text in an optional makes a missing request file fail as nullopt rather than as a
  // mismatch.
  EXPECT_EQ(ReadFile(requestFile()), std::optional<std::string>(kRequestText));

  // Standby has ended: the window is idle again.
  sim->Must("wait idle 10000");
  EXPECT_EQ(Text(*sim, kIdcStatusText), t.stop);
  EXPECT_EQ(Text(*sim, kIdcStandbyToggle), t.startStandby);
  // The update service has installed the package and deleted it (PkxDelete=1).
  EXPECT_TRUE(maintenance.value("packageDeleted", false));
  // PkxDelete=1 in the request means the package must no longer be in the receive folder.
  EXPECT_FALSE(std::filesystem::exists(receive() / "TA_Package1.pkx"));
  const json calls = sim->Must("calls")["calls"];
  std::vector<std::string> tail;
  // Only calls that start with qxIniWriteString (rfind at 0) or are exactly qxMaintenance() are
  // kept, so other recorded calls cannot break the order check: three writes to the temporary ini
  // file, then the hand-off last.
  for (const auto& c : calls) {
    const std::string s = c.get<std::string>();
    if (s.rfind("qxIniWriteString", 0) == 0 || s == "qxMaintenance()") tail.push_back(s);
  }
  const std::vector<std::string> expected{
      "qxIniWriteString(\"Maintenance\", \"FileName\", "
      "\"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx\", \"\\FlashDisk\\Windows\\__mainteapi.tmp\")",
      "qxIniWriteString(\"Maintenance\", \"PkxDelete\", \"1\", "
      "\"\\FlashDisk\\Windows\\__mainteapi.tmp\")",
      "qxIniWriteString(\"Maintenance\", \"NoDispEnd\", \"1\", "
      "\"\\FlashDisk\\Windows\\__mainteapi.tmp\")",
      "qxMaintenance()"};
  EXPECT_EQ(tail, expected);
  Quit(*sim);
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, SimLanguageCycle, ::testing::Values(1041, 1033, 2052));

using SimPackageAnswers = SimTest;

// After No the package is deleted and the box closes, but standby is not ended, so a second push
// gets the same question.
TEST_F(SimPackageAnswers, NoDeletesThePackageAndStandbyGoesOn) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  sim->Must("wait box 10000");
  sim->Must("answer no");
  sim->Must("wait nofile TA_Package1.pkx 10000");
  sim->Must("wait nobox 10000");

  // Still on standby, listening again: a second package is offered in turn.
  sim->Must("wait listening 10000");
  // The literal is the English standby text, since this test starts with language 1033.
  EXPECT_EQ(Text(*sim, kIdcStatusText), "On standby");
  EXPECT_EQ(FindControl(sim->Must("screen"), kIdcStandbyToggle).value("checked", false), true);
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package2.pkx")), 201);
  const json box = sim->Must("wait box 10000");
  EXPECT_EQ(box["box"].value("text", ""), English().question);
  sim->Must("answer no");
  sim->Must("wait nofile TA_Package2.pkx 10000");
  // After two No answers there is no request file, and the device reports zero maintenance calls;
  // the -1 default makes a missing field fail.
  EXPECT_FALSE(std::filesystem::exists(requestFile()));
  EXPECT_EQ(sim->Must("device")["device"].value("maintenanceCalls", -1), 0);
  Quit(*sim);
}

// The words of a "render" answer's lines in reading order, frames taken for blanks.
std::string DrawnWords(const json& lines) {
  // The lines are joined with newlines and passed through FramedWords, like the box text at the
  // check, so the comparison does not depend on where the drawn box broke its lines.
  std::string all;
  for (const json& line : lines) all += line.get<std::string>() + "\n";
  return FramedWords(all);
}

TEST_F(SimPackageAnswers, HeldF1AddsThePackageNameToTheQuestion) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  // F1 stays held until "up f1"; the device's f1Held confirms the simulator saw the key go down.
  sim->Must("down f1");
  EXPECT_TRUE(sim->Must("device")["device"].value("f1Held", false));
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package_7.pkx")), 201);
  const json box = sim->Must("wait box 10000");
  // With F1 held, the question gains a new line with the pushed package's name in brackets.
  EXPECT_EQ(box["box"].value("text", ""), English().question + std::string("\n[TA_Package_7.pkx]"));
  // The text screen shows every line of it, the package's name too, whichever window system
  // sized the box.
  const json drawn = sim->Must("render")["lines"];
  EXPECT_NE(DrawnWords(drawn).find(FramedWords(box["box"].value("text", ""))), std::string::npos)
      << drawn.dump(1);
  // F1 is released before the answer, so the next push at 335 must show the plain question again.
  sim->Must("up f1");
  sim->Must("answer no");
  sim->Must("wait listening 10000");
  // Without F1 the question is the plain text again.
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package_8.pkx")), 201);
  EXPECT_EQ(sim->Must("wait box 10000")["box"].value("text", ""), English().question);
  sim->Must("answer no");
  Quit(*sim);
}

TEST_F(SimPackageAnswers, ForceModePointsToTheReceiveFolderAndKeepsThePackage) {
  WriteFile(root() / "Windows" / "__ForceSupMaintenance__", "");
  // The empty marker file under Windows turns on force mode; this start uses ExplorerTimeScale
  // instead of the default time scale.
  auto sim = Start({"--language", "1041"}, ExplorerTimeScale());
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);

  const json box = sim->Must("wait box 10000");
  EXPECT_EQ(box["box"].value("text", ""),
            "The package file (TA_Package.pkx) was downloaded. \nExecute the package file in "
            "\\FlashDisk\\QX_FILES\\drv1");
  EXPECT_EQ(box["box"]["buttons"], json::array({"ok"}));
  sim->Must("answer ok");

  // The receive folder opens in the shell; the package stays; standby goes on.
  const ExplorerLook shell = ShellExplorer();
  bool explorer = false;
  // Up to 400 screen reads, with "wait sleep 10" between them, for a visible window whose class
  // and title both match the shell's explorer.
  for (int i = 0; i < 400 && !explorer; ++i) {
    const json screen = sim->Must("screen");
    for (const json& w : screen["screen"]["windows"]) {
      if (w.value("class", "") == shell.windowClass && w.value("text", "") == shell.title &&
          w.value("visible", false)) {
        explorer = true;
      }
    }
    if (!explorer) sim->Must("wait sleep 10");
  }
  EXPECT_TRUE(explorer) << sim->Must("screen").dump();
  sim->Must("wait listening 10000");
  EXPECT_EQ(Text(*sim, kIdcStatusText), Japanese().onStandby);
  // In force mode the package stays in the receive folder, and no request file or maintenance call
  // is made.
  EXPECT_TRUE(std::filesystem::exists(receive() / "TA_Package1.pkx"));
  EXPECT_FALSE(std::filesystem::exists(requestFile()));
  EXPECT_EQ(sim->Must("device")["device"].value("maintenanceCalls", -1), 0);
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing

namespace pd::testing {
namespace {

// The text of each top-level window in the order the screen answer lists them; a window without
// text gives an empty string.
std::vector<std::string> TopLevelTitles(const json& screenAnswer) {
  std::vector<std::string> titles;
  for (const json& w : screenAnswer["screen"]["windows"]) titles.push_back(w.value("text", ""));
  return titles;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Each --boot-app gives a program and how it reacts to being asked to close; the 20000 ms
// maintenance wait leaves room for the budget spent waiting on Stuck.
TEST_F(SimPackageAnswers, YesClosesTheBootApplicationsBeforeTheUpdate) {
  // Scanner exits soon after it is asked to close; Stuck never does, so the hand-off goes on
  // after its wait budget.
  auto sim = Start({"--language", "1033", "--boot-app", "Scanner.exe:300", "--boot-app",
                    "Stuck.exe:never"});
  sim->Must("wait listening 10000");
  const auto before = TopLevelTitles(sim->Must("screen"));
  EXPECT_TRUE(Has(before, "Scanner") && Has(before, "Stuck"));
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  sim->Must("wait box 10000");
  sim->Must("answer yes");
  sim->Must("wait maintenance 20000");
  const auto after = TopLevelTitles(sim->Must("screen"));
  EXPECT_FALSE(Has(after, "Scanner"));
  EXPECT_TRUE(Has(after, "Stuck"));
  const auto reg = ReadFile(root() / "registry.reg");
  ASSERT_TRUE(reg.has_value());
  // The backslashes are doubled because the .reg file stores them escaped; Scanner must still be
  // listed as the first boot application after the update.
  EXPECT_NE(reg->find("\"BootApl1Path\"=\"\\\\Windows\\\\Scanner.exe\""), std::string::npos)
      << *reg;
  Quit(*sim);
}

using SimOperator = SimTest;

// Focus starts on the standby toggle, and one Down moves it to Quit. The focus is polled up to 100
// times because the move may not show on the first read.
TEST_F(SimOperator, ArrowKeysAndEnterReachTheQuitButton) {
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  EXPECT_TRUE(FindControl(sim->Must("screen"), kIdcStandbyToggle).value("focused", false));
  sim->Must("press down");
  bool onQuit = false;
  for (int i = 0; i < 100 && !onQuit; ++i) {
    onQuit = FindControl(sim->Must("screen"), kIdcQuit).value("focused", false);
    if (!onQuit) sim->Must("wait sleep 10");
  }
  ASSERT_TRUE(onQuit);
  sim->Must("press enter");
  // Enter on the focused Quit button ends the process; "wait exit" confirms this before the test's
  // Quit.
  sim->Must("wait exit 10000");
  Quit(*sim);
}

// The title is the Chinese system menu's, matching language 2052; the first entry of the screen's
// window list is the one checked as the front window at 442.
TEST_F(SimOperator, SystemMenuInTheTerminalsLanguageTakesTheForeground) {
  auto sim = Start({"--language", "2052"});
  sim->Must("wait listening 10000");
  sim->Must("env sysmenu open");
  const json opened = sim->Must("wait window \"QX终端系统菜单\" 10000");
  EXPECT_TRUE(opened["window"].value("foreground", false));
  EXPECT_TRUE(sim->Must("device")["device"].value("systemMenuOpen", false));
  // Parcel Dock lets the system menu stay in front while it waits for a transfer.
  sim->Must("wait sleep 50");
  const json screen = sim->Must("screen");
  EXPECT_EQ(screen["screen"]["windows"][0].value("text", ""), "QX终端系统菜单");
  sim->Must("env sysmenu close");
  // The default of true makes a missing systemMenuOpen field fail the check.
  EXPECT_FALSE(sim->Must("device")["device"].value("systemMenuOpen", true));
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
