// The standby monitor: what the panel and the protocol say standby does and why it ended,
// followed from the library calls and transfer waits of one standby run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/standby_monitor.h"

namespace pd::sim::frontend {
namespace {

// One step of a run: a library call, a transfer wait's start or end, Backspace, a route that
// did not open, or the program gone, at a tick.
struct Step {
  enum Kind { Call, ListenStart, ListenEnd, Backspace, RouteError, ProgramGone };
  Step(Kind k, std::string t, int v, std::uint32_t at, std::string lost = {},
       bool nameless = false)
      : kind(k), text(std::move(t)), value(v), tick(at), linkLoss(std::move(lost)),
        pushWithoutName(nameless) {}
  Kind kind;
  std::string text;       // the call; the file of the push a wait took ("" = none); the error
  int value = 0;          // wait seconds, result, or the route of an error
  std::uint32_t tick = 0;
  std::string linkLoss;   // of a wait that ended with -265
  bool pushWithoutName = false;  // the wait took a push whose name had not arrived
};

// Replays the steps in order into one monitor. Only Call and ListenStart pass the step's tick on,
// so the tick written on ListenEnd, Backspace, RouteError and ProgramGone steps is never read, and
// their 0 there means nothing.
void Feed(StandbyMonitor& m, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Call: m.OnCall(s.text, s.tick); break;
      case Step::ListenStart: m.OnListenStart(s.value, s.tick); break;
      case Step::ListenEnd:
        // A wait counts as having taken a push when it names a file or is marked nameless. So {"",
        // -265, "wireless association lost", true} still reports a push in progress, and the
        // expected end carries HTTP 503 with "(its name had not arrived)" in place of a file.
        m.OnListenEnd(ListenOutcome{s.value, !s.text.empty() || s.pushWithoutName, s.text,
                                    s.linkLoss});
        break;
      case Step::Backspace: m.OnBackspace(); break;
      case Step::RouteError: m.OnRouteError(s.value, s.text); break;
      case Step::ProgramGone: m.OnProgramGone(); break;
    }
  }
}

// The calls that pick device 6, close both routes, open USB and poll the connect status at tick
// 1001. Right after them the monitor is expected to be in LinkWait on route 0, so each test that
// starts a USB run begins with these.
const std::vector<Step> kUsbOpened = {
    {Step::Call, "qxComm2SetDev(6)", 0, 1000},
    {Step::Call, "qxWLANClose()", 0, 1000},
    {Step::Call, "qxUSBClose()", 0, 1000},
    {Step::Call, "qxUSBOpen(3, 1)", 0, 1000},
    {Step::Call, "qxUSBGetConnectStatus()", 0, 1001},
};

// Takes the first list by value, so shared bases like kUsbOpened and listening stay unchanged
// while each case appends its own steps; nesting Then builds three-part runs.
std::vector<Step> Then(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Both countdowns come from the tick handed to View, not from the feed. The second View argument
// marks a host as sending, which replaces the countdown with "a host is sending".
TEST(StandbyMonitor, CountdownsOfTheLinkWaitAndTheTransferWait) {
  StandbyMonitor m;
  Feed(m, kUsbOpened);
  StandbyView v = m.View(1001 + 14'000, false, false);
  EXPECT_EQ(v.phase, StandbyPhase::LinkWait);
  EXPECT_EQ(v.route, 0);
  EXPECT_EQ(v.secondsLeft, 37);
  EXPECT_EQ(v.now, "waiting for the link: limit in 37 s");

  // A 50 s wait started at tick 20000 ends at tick 70000. At tick 32500 that leaves 37500 ms,
  // shown as 38 s.
  Feed(m, {{Step::ListenStart, "", 50, 20'000}});
  v = m.View(20'000 + 12'500, false, false);
  EXPECT_EQ(v.secondsLeft, 38);  // 37.5 s left: rounded up
  EXPECT_EQ(v.now, "listen ends in 38 s");
  // The same tick with a host sending drops secondsLeft entirely, so the panel shows no countdown
  // while data arrives.
  v = m.View(20'000 + 12'500, true, false);
  EXPECT_FALSE(v.secondsLeft);
  EXPECT_EQ(v.now, "a host is sending");

  // After Backspace the wait keeps running: at tick 21000, 70000 - 21000 = 49000 ms gives 49 s.
  // The stop is only noted in the text, because the wait cannot be broken early.
  Feed(m, {{Step::Backspace, "", 0, 0}});
  v = m.View(21'000, false, false);
  EXPECT_TRUE(v.stopRequested);
  EXPECT_EQ(v.now, "listen ends in 49 s; stop requested: standby ends when this wait ends");
}

// Each case is a complete run that must end exactly once, with the failure flag, program code,
// host HTTP status and reason text all derived from its steps. A stop or cancel ends with failed
// false and no code. A timeout or route failure has a code but no HTTP status, because no host
// answer exists.
TEST(StandbyMonitor, EveryEndOfStandbySaysWhy) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool failed;
    std::optional<int> code;
    std::optional<int> http;
    const char* reason;
  };
  // The common prefix for cases that reach a transfer wait: USB opened, then a 50 s wait started
  // at tick 2000.
  const std::vector<Step> listening = Then(kUsbOpened, {{Step::ListenStart, "", 50, 2000}});
  const Case cases[] = {
      {"no host within the wait", Then(listening, {{Step::ListenEnd, "", -262, 0}}), true, 7,
       std::nullopt,
       "no host pushed within the 50 s transfer wait (result -262): Parcel Dock ends standby "
       "with \"Failed\""},
      {"the wait ran out after Backspace on USB",
       Then(listening, {{Step::Backspace, "", 0, 0}, {Step::ListenEnd, "", -262, 0}}), false,
       std::nullopt, std::nullopt,
       "stop requested: standby ended when the 50 s transfer wait ended"},
      {"a refused push", Then(listening, {{Step::ListenEnd, "../x", -259, 0}}), true, 4, 403,
       "push refused (HTTP 403, refused file name): result -259, code 4"},
      {"a full drive", Then(listening, {{Step::ListenEnd, "big.bin", -260, 0}}), true, 5, 507,
       "push refused (HTTP 507, receive drive full): result -260, code 5"},
      {"a cancelled wait",
       Then(listening, {{Step::Call, "qxComm2Cancel()", 0, 3000},
                        {Step::ListenEnd, "", -261, 0}}),
       false, std::nullopt, std::nullopt,
       "the 50 s transfer wait was cancelled (result -261): standby stopped, no failure box"},
      {"the link not up within its limit",
       Then(kUsbOpened, {{Step::Call, "qxUSBGetConnectStatus()", 0, 52'001},
                         {Step::Call, "qxUSBGetSetting()", 0, 52'002}}),
       true, 7, std::nullopt,
       "the link did not come up within its 50 s limit: the cradle must be docked (F2)"},
      {"a stop while waiting for the link",
       Then(kUsbOpened, {{Step::Call, "qxComm2Cancel()", 0, 3000},
                         {Step::Call, "qxUSBGetSetting()", 0, 3001}}),
       false, std::nullopt, std::nullopt, "stopped while waiting for the link"},
      {"the cradle undocked while nothing was pushed",
       Then(listening, {{Step::ListenEnd, "", -265, 0, "cradle undocked"}}), true, 10,
       std::nullopt, "link lost (cradle undocked): result -265, code 10"},
      {"the cable unplugged while a push arrived",
       Then(listening, {{Step::ListenEnd, "big.bin", -265, 0, "cable unplugged"}}), true, 10,
       503, "link lost (cable unplugged) while big.bin was arriving: result -265, code 10"},
      {"the association lost before the push's name arrived",
       Then(listening,
            {{Step::ListenEnd, "", -265, 0, "wireless association lost", true}}),
       true, 10, 503,
       "link lost (wireless association lost) while (its name had not arrived) was arriving: "
       "result -265, code 10"},
      {"a LAN port in use",
       Then({{Step::Call, "qxComm2SetDev(4)", 0, 1000},
             {Step::Call, "qxWLANClose()", 0, 1000},
             {Step::Call, "qxUSBClose()", 0, 1000},
             {Step::RouteError, "port 50080 in use", 1, 0},
             {Step::Call, "qxUSBOpen(2, 1)", 0, 1000},
             {Step::Call, "qxIsAdapterActive(3)", 0, 1001},
             {Step::ListenStart, "", 50, 1002}},
            {{Step::ListenEnd, "", -264, 0}}),
       true, 9, std::nullopt, "the LAN route could not open (port 50080 in use): result -264, code 9"},
      {"a USB socket path too long",
       Then(kUsbOpened, {{Step::RouteError, "socket path too long (130 bytes, at most 107): /x", 0, 0},
                         {Step::ListenStart, "", 50, 2000},
                         {Step::ListenEnd, "", -264, 0}}),
       true, 9, std::nullopt,
       "the USB route could not open (socket path too long (130 bytes, at most 107): /x): "
       "result -264, code 9"},
      {"the route closed by something else",
       Then(listening, {{Step::ListenEnd, "", -264, 0}}), true, 9, std::nullopt,
       "the transfer wait failed (the route closed during the wait): result -264, code 9"},
      {"Backspace on USB, then a push without a package",
       Then(listening, {{Step::Backspace, "", 0, 0},
                        {Step::ListenEnd, "readme.txt", 0, 0},
                        {Step::Call, "qxUSBGetSetting()", 0, 3000},
                        {Step::Call, "qxUSBClose()", 0, 3000},
                        {Step::Call, "qxWLANClose()", 0, 3000},
                        {Step::Call, "qxComm2GetDev()", 0, 3000},
                        {Step::Call, "qxComm2SetDev(0)", 0, 3000}}),
       false, std::nullopt, std::nullopt,
       "stop requested: standby ended after the transfer of readme.txt"},
      {"Yes, and the request file cannot be written",
       Then(listening,
            {{Step::ListenEnd, "TA_Package1.pkx", 0, 0},
             {Step::Call, "qxGetDrivePath(1)", 0, 3000},
             {Step::Call,
              "qxIniWriteString(\"Maintenance\", \"FileName\", \"\\FlashDisk\\QX_FILES\\drv1\\"
              "TA_Package1.pkx\", \"\\FlashDisk\\Windows\\__mainteapi.tmp\")",
              0, 3000},
             {Step::Call, "qxUSBGetSetting()", 0, 4000},
             {Step::Call, "qxWLANClose()", 0, 4000},
             {Step::Call, "qxComm2GetDev()", 0, 4000}}),
       false, std::nullopt, std::nullopt,
       "Yes, but the update request file could not be written (text 141, \"Failed to write to "
       "FlashDisk\"); standby ended"},
      {"Parcel Dock gone while checking a transfer",
       Then(listening, {{Step::ListenEnd, "readme.txt", 0, 0}, {Step::ProgramGone, "", 0, 0}}),
       false, std::nullopt, std::nullopt, "Parcel Dock ended during standby"},
      {"Yes to a package",
       Then(listening, {{Step::ListenEnd, "TA_Package1.pkx", 0, 0},
                        {Step::Call, "qxUSBGetSetting()", 0, 3000},  // the device restore
                        {Step::Call, "qxMaintenance()", 0, 3001},
                        {Step::Call, "qxUSBGetSetting()", 0, 3002}}),
       false, std::nullopt, std::nullopt,
       "Yes: the package went to the update service; standby ended"},
  };
  // A fresh monitor per case keeps one case's end count and stop flag out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandbyMonitor m;
    Feed(m, c.steps);
    // Tick 60000 lies after every wait and limit in the table, so no case is still counting down
    // when viewed.
    const StandbyView v = m.View(60'000, false, false);
    EXPECT_EQ(v.phase, StandbyPhase::Ended);
    EXPECT_EQ(v.ends, 1u);
    ASSERT_TRUE(v.lastEnd);
    EXPECT_EQ(v.lastEnd->failed, c.failed);
    EXPECT_EQ(v.lastEnd->failureCode, c.code);
    EXPECT_EQ(v.lastEnd->httpStatus, c.http);
    EXPECT_EQ(v.lastEnd->reason, c.reason);
    // Even the cases that pressed Backspace must have the stop flag cleared once the run has
    // ended.
    EXPECT_FALSE(v.stopRequested);
  }
}

// Every way a run ends, each followed by the next run's start: exactly one end is counted, and
// the next run starts with no flag of the last one.
TEST(StandbyMonitor, EveryEndIsCountedOnceAndTheNextRunStartsClean) {
  // Same prefix as in the previous test: USB opened and a 50 s wait from tick 2000.
  const std::vector<Step> listening = Then(kUsbOpened, {{Step::ListenStart, "", 50, 2000}});
  // The program's device restore (read the USB setting, close both routes, read and reset the
  // device). It is fed a second time below to show it neither starts nor ends a run.
  const std::vector<Step> restore = {{Step::Call, "qxUSBGetSetting()", 0, 5000},
                                     {Step::Call, "qxUSBClose()", 0, 5000},
                                     {Step::Call, "qxWLANClose()", 0, 5000},
                                     {Step::Call, "qxComm2GetDev()", 0, 5000},
                                     {Step::Call, "qxComm2SetDev(0)", 0, 5000}};
  // One case for each way a run can end. Two of them carry no restore of their own: the one whose
  // program is gone, and the push-and-Backspace case, whose restore is added inside the nested
  // Then.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"toggle (cancel)", Then(Then(listening, {{Step::Call, "qxComm2Cancel()", 0, 3000},
                                                {Step::ListenEnd, "", -261, 0}}),
                               restore)},
      {"Backspace on USB, wait runs out",
       Then(Then(listening, {{Step::Backspace, "", 0, 0}, {Step::ListenEnd, "", -262, 0}}),
            restore)},
      {"Backspace on USB, then a push",
       Then(listening, Then({{Step::Backspace, "", 0, 0}, {Step::ListenEnd, "a.txt", 0, 0}},
                            restore))},
      {"link lost", Then(Then(listening, {{Step::ListenEnd, "", -265, 0, "cradle undocked"}}),
                         restore)},
      {"request file failure",
       Then(listening,
            Then({{Step::ListenEnd, "TA_Package1.pkx", 0, 0},
                  {Step::Call, "qxIniWriteString(\"Maintenance\", \"FileName\", \"x\", \"y\")", 0,
                   3000}},
                 restore))},
      {"stop while waiting for the link",
       Then(Then(kUsbOpened, {{Step::Backspace, "", 0, 0}, {Step::Call, "qxComm2Cancel()", 0, 3000}}),
            restore)},
      {"power-off while checking", Then(listening, {{Step::ListenEnd, "a.txt", 0, 0},
                                                    {Step::Backspace, "", 0, 0},
                                                    {Step::ProgramGone, "", 0, 0}})},
  };
  // Each case then checks three things in order: one end after its own steps and the extra
  // restore; a clean LinkWait on the next USB open; and a second end that is a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandbyMonitor m;
    Feed(m, c.steps);
    // The program's own restore when its dialog closes starts no run and ends none.
    Feed(m, restore);
    // The tick is irrelevant to phase and count here; 6000 is just after the restore calls at
    // 5000.
    StandbyView v = m.View(6000, false, false);
    EXPECT_EQ(v.phase, StandbyPhase::Ended);
    EXPECT_EQ(v.ends, 1u);
    EXPECT_FALSE(v.stopRequested);

    // Opening USB again must start a new run in LinkWait, even in the cases whose previous run was
    // a stop.
    Feed(m, kUsbOpened);
    v = m.View(6000, false, false);
    EXPECT_EQ(v.phase, StandbyPhase::LinkWait);
    EXPECT_FALSE(v.stopRequested);
    // A stop flag left over from the last run would show up as "stop requested" in the status
    // text; the new run must carry none.
    EXPECT_EQ(v.now.find("stop requested"), std::string::npos) << v.now;
    // A plain timeout in the new run must count as the second end and as a failure, as in the "no
    // host within the wait" case above. A stale stop would turn it into a stop.
    Feed(m, {{Step::ListenStart, "", 50, 7000}, {Step::ListenEnd, "", -262, 0}});
    v = m.View(60'000, false, false);
    EXPECT_EQ(v.ends, 2u);
    ASSERT_TRUE(v.lastEnd);
    EXPECT_TRUE(v.lastEnd->failed) << "no stale stop turns the new run's timeout into a stop";
  }
}

// lastPush is replaced only by a wait that took a push. A lost link with no file must leave the
// earlier stored push in place, while lastEnd still reports the loss.
TEST(StandbyMonitor, LastPushOnlyEverDescribesAPush) {
  StandbyMonitor m;
  Feed(m, Then(kUsbOpened, {{Step::ListenStart, "", 50, 2000},
                           {Step::ListenEnd, "wlan.txt", 0, 0},
                           {Step::ListenStart, "", 50, 3000},
                           {Step::ListenEnd, "", -265, 0, "wireless association lost"}}));
  StandbyView v = m.View(60'000, false, false);
  ASSERT_TRUE(v.lastPush);
  EXPECT_EQ(v.lastPush->fileName, "wlan.txt");
  EXPECT_EQ(v.lastPush->reason, "stored") << "the lost link blames no file";
  ASSERT_TRUE(v.lastEnd);
  EXPECT_EQ(v.lastEnd->reason, "link lost (wireless association lost): result -265, code 10");

  // A second run whose wait loses the link while big.bin arrives does replace lastPush, and its
  // reason names the loss instead of "stored".
  Feed(m, Then(kUsbOpened, {{Step::ListenStart, "", 50, 62'000},
                           {Step::ListenEnd, "big.bin", -265, 0, "cradle undocked"}}));
  v = m.View(70'000, false, false);
  ASSERT_TRUE(v.lastPush);
  EXPECT_EQ(v.lastPush->fileName, "big.bin");
  EXPECT_EQ(v.lastPush->listenResult, -265);
  EXPECT_EQ(v.lastPush->reason, "link lost (cradle undocked) while it arrived");
}

// WLAN is opened on device 4 with no RouteError step. The monitor stays in Opening until the third
// View argument reports the failure box, and only then records an end with code 1 on route 2.
TEST(StandbyMonitor, ARouteThatCannotBeOpenedIsToldWhenItsFailureBoxShows) {
  StandbyMonitor m;
  Feed(m, {{Step::Call, "qxComm2SetDev(4)", 0, 1000}, {Step::Call, "qxWLANOpen()", 0, 1000}});
  EXPECT_EQ(m.View(1500, false, false).phase, StandbyPhase::Opening);
  const StandbyView v = m.View(1500, false, true);
  ASSERT_TRUE(v.lastEnd);
  EXPECT_EQ(v.route, 2);
  EXPECT_EQ(v.lastEnd->failureCode, 1);
  EXPECT_EQ(v.lastEnd->reason, "the route could not be opened: qxWLANOpen failed (code 1)");
}

// Calls made after the -262 end (the restore at tick 53000) must not start a new run. The phase
// stays Ended, the earlier stored push survives, and the status text reports the Failed end.
TEST(StandbyMonitor, TheLastPushStaysAfterStandbyEndsAndTheRestoreStartsNoRun) {
  StandbyMonitor m;
  Feed(m, Then(kUsbOpened, {{Step::ListenStart, "", 50, 2000},
                           {Step::ListenEnd, "readme.txt", 0, 0},
                           {Step::ListenStart, "", 50, 3000},
                           {Step::ListenEnd, "", -262, 0},
                           {Step::Call, "qxUSBGetSetting()", 0, 53'000},
                           {Step::Call, "qxComm2GetDev()", 0, 53'000},
                           {Step::Call, "qxComm2SetDev(0)", 0, 53'000}}));
  const StandbyView v = m.View(60'000, false, false);
  EXPECT_EQ(v.phase, StandbyPhase::Ended);
  ASSERT_TRUE(v.lastPush);
  EXPECT_EQ(v.lastPush->fileName, "readme.txt");
  EXPECT_EQ(v.lastPush->reason, "stored");
  EXPECT_EQ(v.now, "standby ended with \"Failed\"");
}

// For the listed results -257 to -264, the program code is -255 minus the result; for example,
// -260 gives 5. Other values such as -1 and -300 fall to 14. Only -262 and -300 have no host HTTP
// status.
TEST(StandbyMonitor, ResultsMapToTheHostsAnswerAndTheProgramsCode) {
  const struct {
    std::int32_t result;
    std::optional<int> http;
    int code;
  } cases[] = {{-257, 400, 2}, {-258, 400, 3}, {-259, 403, 4}, {-260, 507, 5},
               {-262, std::nullopt, 7}, {-263, 422, 8},  {-264, 503, 9}, {-1, 500, 14},
               {-300, std::nullopt, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // Both mappings are free functions, checked here apart from any monitor state.
    EXPECT_EQ(HttpStatusOfResult(c.result), c.http);
    EXPECT_EQ(FailureCodeOfResult(c.result), c.code);
  }
}

}  // namespace
}  // namespace pd::sim::frontend
