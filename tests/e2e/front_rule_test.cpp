// Another program's window tapped while Parcel Dock waits for a transfer: the dialog comes
// back in front of it (first in the Z order, the foreground window, the focus on the standby
// toggle); outside a transfer wait the other program keeps the front. On both hosts, so the
// Win32 build is held to what the operator sees, not only to where the keys go.
#include "resources/resources.h"
#include "sim_fixture.h"

namespace pd::testing {
namespace {

// The top-level window titled `title` in a "screen" answer (null json when none).
json TopLevel(const json& screenAnswer, const std::string& title) {
  for (const json& w : screenAnswer["screen"]["windows"]) {
    if (w.value("text", "") == title) return w;
  }
  return json();
}

// A point of `other` that `dialog` does not cover, to the right of the dialog.
bool PointBeside(const json& dialog, const json& other, int* x, int* y) {
  const json& d = dialog["rect"];
  const json& o = other["rect"];
  const int dRight = d[2].get<int>(), dBottom = d[3].get<int>();
  const int oLeft = o[0].get<int>(), oTop = o[1].get<int>();
  const int oRight = o[2].get<int>(), oBottom = o[3].get<int>();
  if (oRight <= dRight + 2) return false;
  *x = (std::max(dRight, oLeft) + oRight) / 2;
  *y = (oTop + std::min(dBottom, oBottom)) / 2;
  return true;
}

struct FrontCase {
  const char* name;
  bool duringTransferWait;
  bool dialogInFront;  // else the tapped program is
};

class SimFrontRule : public SimTest, public ::testing::WithParamInterface<FrontCase> {};

TEST_P(SimFrontRule, AnotherProgramTappedEndsBelowTheDialogOnlyDuringATransferWait) {
  const FrontCase& c = GetParam();
  const std::string program = "Parcel Dock";
  const std::string other = "Scanner";
  // On the LAN route Backspace ends standby at once. A slow clock: the transfer wait (50 s
  // of terminal time) outlasts the tap under Wine.
  WriteFile(root() / "registry.reg", RegistryWithRoute(1));
  auto sim = Start({"--language", "1033", "--boot-app", "Scanner.exe:300"}, 1);
  sim->Must("wait listening 60000", milliseconds(70000));
  sim->Must("wait window " + Quote(other) + " 60000", milliseconds(70000));
  if (!c.duringTransferWait) {
    sim->Must("press backspace");
    sim->Must("wait idle 30000", milliseconds(40000));
  }

  const json before = sim->Must("screen");
  ASSERT_EQ(before["screen"]["windows"][0].value("text", ""), program) << before.dump();
  int x = 0, y = 0;
  ASSERT_TRUE(PointBeside(TopLevel(before, program), TopLevel(before, other), &x, &y))
      << before.dump();
  sim->Must("tapat " + std::to_string(x) + " " + std::to_string(y));

  // The activation goes through both programs' message queues: look until it has settled.
  const std::string front = c.dialogInFront ? program : other;
  json screen;
  bool settled = false;
  for (int i = 0; i < 40 && !settled; ++i) {
    sim->Must("wait sleep 25");
    screen = sim->Must("screen");
    const json& top = screen["screen"]["windows"][0];
    settled = top.value("text", "") == front && top.value("foreground", false);
    if (settled && c.dialogInFront) {
      settled = FindControl(screen, kIdcStandbyToggle).value("focused", false);
    }
  }
  EXPECT_TRUE(settled) << "expected in front: " << front << "\n" << screen.dump();
  // It stays so: nothing takes the front back a moment later.
  sim->Must("wait sleep 500");
  screen = sim->Must("screen");
  const json& top = screen["screen"]["windows"][0];
  EXPECT_EQ(top.value("text", ""), front) << screen.dump();
  EXPECT_TRUE(top.value("foreground", false)) << screen.dump();
  if (c.duringTransferWait) {
    EXPECT_TRUE(FindControl(screen, kIdcStandbyToggle).value("focused", false)) << screen.dump();
    EXPECT_EQ(FindControl(screen, kIdcStatusText).value("text", ""), English().onStandby);
  }
  Quit(*sim);
}

INSTANTIATE_TEST_SUITE_P(
    WaitOrIdle, SimFrontRule,
    ::testing::Values(FrontCase{"DuringATransferWait", true, true},
                      FrontCase{"WhileIdle", false, false}),
    [](const ::testing::TestParamInfo<FrontCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pd::testing
