// What the operator sees around a transfer wait on the real simulator: Backspace ends
// standby without a failure on every route (on the USB route only once the current wait has
// ended), the explorer window that force mode opened stays in front of Parcel Dock while
// the next transfer is awaited, the terminal's system menu lists its entries, and a value a
// person deleted from the registry file is gone for Parcel Dock at its next start.
#include "resources/resources.h"
#include "sim_fixture.h"

namespace pd::testing {
namespace {

// The `standby` event of the end of standby; null json when none came within `limit`.
json AwaitStandbyEnd(SimProcess& sim, milliseconds limit) {
  const json e = sim.AwaitEvent("standby", limit);
  return e.value("state", "") == "ended" ? e : json();
}

struct StopCase {
  int route;
  bool afterTheWait;   // the stop waits for the end of the current transfer wait
  const char* reason;  // part of how the end is reported
};

class SimBackspace : public SimTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SimBackspace, EndsStandbyWithoutAFailureBox) {
  const StopCase& c = GetParam();
  WriteFile(root() / "registry.reg", RegistryWithRoute(c.route));
  // A transfer wait lasts 5 real seconds: long enough to look at it after the key.
  auto sim = Start({"--language", "1033"}, 10);
  sim->Must("wait listening 10000");
  sim->Must("press backspace");

  if (c.afterTheWait) {
    // The request is noted and the wait goes on to its limit; the route still takes pushes.
    const json standby = sim->Must("device")["standby"];
    EXPECT_TRUE(standby.value("stopRequested", false)) << standby.dump();
    EXPECT_TRUE(sim->Must("device")["device"]["bound"].value("usb", false));
  }

  const json end = AwaitStandbyEnd(*sim, milliseconds(20000));
  ASSERT_FALSE(end.is_null()) << sim->Transcript();
  EXPECT_FALSE(end.value("failed", true)) << end.dump();
  EXPECT_NE(end.value("reason", "").find(c.reason), std::string::npos) << end.dump();

  // Idle with no box: a "Failed" box would stay open until answered.
  const json idle = sim->Must("wait idle 10000");
  EXPECT_EQ(idle.value("boxes", -1), 0);
  EXPECT_EQ(Text(*sim, kIdcStatusText), English().stop);
  const json device = sim->Must("device")["device"];
  EXPECT_EQ(device.value("curl", "?"), "") << "the route is closed";
  EXPECT_EQ(device["usb"].value("open", -1), 0) << "the units are back as at power-on";
  EXPECT_EQ(device.value("commDevice", -1), 0);
  Quit(*sim);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoute, SimBackspace,
    ::testing::Values(StopCase{0, true, "stop requested: standby ended when"},
                      StopCase{1, false, "transfer wait was cancelled (result -261)"},
                      StopCase{2, false, "transfer wait was cancelled (result -261)"}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return "Route" + std::to_string(info.param.route);
    });

using SimForceMode = SimTest;

// The explorer window in the "screen" answer (null json when none is shown).
json Explorer(const json& screenAnswer) {
  for (const json& w : screenAnswer["screen"]["windows"]) {
    if (w.value("class", "") == ShellExplorer().windowClass && w.value("visible", false)) return w;
  }
  return json();
}

TEST_F(SimForceMode, TheExplorerItOpenedKeepsTheFrontDuringTheNextTransferWait) {
  WriteFile(root() / "Windows" / "__ForceSupMaintenance__", "");
  auto sim = Start({"--language", "1033"}, ExplorerTimeScale());
  sim->Must("wait listening 10000");
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("TA_Package1.pkx")), 201);
  EXPECT_EQ(sim->Must("wait box 10000")["box"]["buttons"], json::array({"ok"}));
  sim->Must("answer ok");

  // The shell opens the folder a little after the request.
  json explorer;
  for (int i = 0; i < 400 && explorer.is_null(); ++i) {
    explorer = Explorer(sim->Must("screen"));
    if (explorer.is_null()) sim->Must("wait sleep 10");
  }
  ASSERT_FALSE(explorer.is_null()) << sim->Must("screen").dump();
  const std::string title = explorer.value("text", "");
  EXPECT_EQ(title, ShellExplorer().title);

  // Standby goes on; while the next transfer is awaited the explorer stays the foreground
  // window, in front of Parcel Dock's dialog.
  sim->Must("wait listening 10000");
  sim->Must("wait sleep 100");
  const json front = sim->Must("wait window " + Quote(title) + " 1000");
  EXPECT_TRUE(front["window"].value("foreground", false)) << front.dump();
  const json screen = sim->Must("screen");
  EXPECT_EQ(screen["screen"]["windows"][0].value("class", ""), ShellExplorer().windowClass)
      << screen.dump();
  EXPECT_EQ(FindControl(screen, kIdcStatusText).value("text", ""), English().onStandby);

  // A push in this wait is taken as usual: the operator has nothing to give back first.
  EXPECT_EQ(CurlPush(Target(*sim, 0), Package("readme.txt")), 201);
  sim->Must("wait file readme.txt 10000");
  Quit(*sim);
}

struct MenuCase {
  int language;
  const char* title;
  std::vector<std::string> entries;
};

class SimSystemMenu : public SimTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(SimSystemMenu, ListsItsEntriesInTheTerminalsLanguageOnTheScreen) {
  const MenuCase& c = GetParam();
  auto sim = Start({"--language", std::to_string(c.language)});
  sim->Must("wait listening 10000");
  sim->Must("env sysmenu open");
  sim->Must("wait window " + Quote(c.title) + " 10000");

  const json screen = sim->Must("screen");
  const json& menu = screen["screen"]["windows"][0];
  EXPECT_EQ(menu.value("text", ""), c.title);
  std::vector<std::string> shown;
  for (const json& child : menu["children"]) {
    if (child.value("visible", false)) shown.push_back(child.value("text", ""));
  }
  EXPECT_EQ(shown, c.entries);

  // Drawn on the screen: the title on its bar and every entry on a row of its own.
  const json lines = sim->Must("render")["lines"];
  auto rowOf = [&](const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].get<std::string>().find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  int previous = rowOf(c.title);
  EXPECT_GE(previous, 0) << lines.dump(1);
  for (const std::string& entry : c.entries) {
    const int row = rowOf(entry);
    EXPECT_GT(row, previous) << entry << "\n" << lines.dump(1);
    previous = row;
  }

  // Parcel Dock leaves it in front during the transfer wait; closed, it is gone.
  sim->Must("wait sleep 50");
  EXPECT_EQ(sim->Must("screen")["screen"]["windows"][0].value("text", ""), c.title);
  sim->Must("env sysmenu close");
  const json after = sim->Must("render")["lines"];
  EXPECT_EQ(after.dump().find(c.entries.front()), std::string::npos) << after.dump(1);
  Quit(*sim);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLanguage, SimSystemMenu,
    ::testing::Values(
        MenuCase{1041, "QXシステムメニュー",
                 {"通信設定", "起動アプリケーション", "画面とバックライト", "日付と時刻",
                  "電源管理", "バージョン情報"}},
        MenuCase{1033, "QX System Menu",
                 {"Communication", "Boot applications", "Display and backlight",
                  "Date and time", "Power management", "Version information"}},
        MenuCase{2052, "QX终端系统菜单",
                 {"通讯设置", "启动程序", "屏幕与背光", "日期和时间", "电源管理", "版本信息"}}),
    [](const ::testing::TestParamInfo<MenuCase>& info) {
      return "Language" + std::to_string(info.param.language);
    });

using SimRegistryFile = SimTest;

TEST_F(SimRegistryFile, AValueDeletedFromTheFileBetweenTwoStartsIsGoneForTheProgram) {
  WriteFile(root() / "registry.reg", RegistryWithRoute(2));
  {
    auto sim = Start({"--language", "1033"});
    sim->Must("wait text 1004 " + Quote(English().routes[2]) + " 10000");
    Quit(*sim);  // Parcel Dock saves the route as it closes
  }
  // A person deletes the saved route from the file; the rest of it stays.
  auto reg = ReadFile(root() / "registry.reg");
  ASSERT_TRUE(reg.has_value());
  const std::string saved = "\"ComRoot\"=dword:00000002\n";
  const auto at = reg->find(saved);
  ASSERT_NE(at, std::string::npos) << *reg;
  reg->erase(at, saved.size());
  WriteFile(root() / "registry.reg", *reg);

  // Without a saved route Parcel Dock starts on the first one.
  auto sim = Start({"--language", "1033"});
  sim->Must("wait listening 10000");
  EXPECT_EQ(FindControl(sim->Must("screen"), 1004)["combo"].value("selection", -1), 0);
  EXPECT_TRUE(sim->Must("device")["device"]["bound"].value("usb", false));
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
