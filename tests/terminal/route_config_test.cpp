// Which library calls opening a route, testing its link and restoring the communication
// state make, case by case.
#include "listen/route_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/sim_clock.h"
#include "terminal/sim_terminal_library.h"

namespace pd {
namespace {

using sim::SimTerminalLibrary;
using sim::TerminalState;
using ::testing::ElementsAreArray;

// Every test drives a simulated terminal library on a manual clock, whose path callback finds no
// file for any name; the library logs each call as a string, and the tests compare that log in
// order.
class RouteTest : public ::testing::Test {
 protected:
  sim::ManualClock clock;
  SimTerminalLibrary lib{clock, [](std::u16string_view) { return std::nullopt; }};
};

// setup changes the freshly reset state, faults makes the next call of a name return the given
// result, expected is OpenRoute's return value, and calls is the exact call log.
struct OpenCase {
  const char* name;
  std::function<void(TerminalState&)> setup;
  std::int32_t openCloseMode;
  std::int32_t route;
  std::vector<std::pair<std::string, std::int32_t>> faults;
  std::int32_t expected;
  std::vector<std::string> calls;
};

// Route 0 selects device 6 and opens the unit in mode 3, route 1 selects device 4 and opens it in
// mode 2, route 2 selects device 4 and opens the WLAN, and any other route returns 14 without a
// call; with open/close mode 1, route 0 first queries the unit and leaves it alone if it is
// already open in mode 3.
TEST_F(RouteTest, OpenRouteMakesTheCallsOfEachCase) {
  const std::vector<OpenCase> cases = {
      {"usb closes wlan and usb then opens COM with the saved option",
       [](TerminalState&) {}, 0, 0, {}, 0,
       {"qxComm2SetDev(6)", "qxWLANClose()", "qxUSBClose()", "qxUSBOpen(3, 7)"}},
      {"usb with open/close mode and the unit already in COM mode touches nothing",
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; }, 1, 0, {}, 0,
       {"qxComm2SetDev(6)", "qxUSBGetSetting()"}},
      {"usb with open/close mode and the unit in LAN mode reopens it",
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 2; }, 1, 0, {}, 0,
       {"qxComm2SetDev(6)", "qxUSBGetSetting()", "qxWLANClose()", "qxUSBClose()",
        "qxUSBOpen(3, 7)"}},
      {"usb with open/close mode and the unit closed opens it",
       [](TerminalState& s) { s.usbOpen = 0; s.usbMode = 3; }, 1, 0, {}, 0,
       {"qxComm2SetDev(6)", "qxUSBGetSetting()", "qxWLANClose()", "qxUSBClose()",
        "qxUSBOpen(3, 7)"}},
      {"lan ignores open/close mode", [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 2; },
       1, 1, {}, 0,
       {"qxComm2SetDev(4)", "qxWLANClose()", "qxUSBClose()", "qxUSBOpen(2, 7)"}},
      {"usb unit failing to open gives 1", [](TerminalState&) {}, 0, 1, {{"qxUSBOpen", -5}}, 1,
       {"qxComm2SetDev(4)", "qxWLANClose()", "qxUSBClose()", "qxUSBOpen(2, 7)"}},
      {"wlan closes the usb unit then opens the wlan", [](TerminalState&) {}, 0, 2, {}, 0,
       {"qxComm2SetDev(4)", "qxUSBClose()", "qxWLANOpen()"}},
      {"wlan already on (-200) counts as open", [](TerminalState& s) { s.wlanOn = true; }, 0, 2,
       {}, 0, {"qxComm2SetDev(4)", "qxUSBClose()", "qxWLANOpen()"}},
      {"wlan with open/close mode leaves the usb unit", [](TerminalState&) {}, 1, 2, {}, 0,
       {"qxComm2SetDev(4)", "qxWLANOpen()"}},
      {"wlan failing to open gives 1", [](TerminalState&) {}, 0, 2, {{"qxWLANOpen", -3}}, 1,
       {"qxComm2SetDev(4)", "qxUSBClose()", "qxWLANOpen()"}},
      {"device refused gives 14 and touches no unit", [](TerminalState&) {}, 0, 0,
       {{"qxComm2SetDev", -1}}, 14, {"qxComm2SetDev(6)"}},
      {"route 3 gives 14 without a call", [](TerminalState&) {}, 0, 3, {}, 14, {}},
      {"route -1 gives 14 without a call", [](TerminalState&) {}, 0, -1, {}, 14, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole simulated state is reset before each case, so nothing carries over from the
    // previous case.
    lib.Modify([&](TerminalState& s) {
      s = TerminalState{};
      c.setup(s);
    });
    lib.ClearFaults();
    for (const auto& [call, result] : c.faults) lib.FailNext(call, result);
    // The log is cleared last so it starts with OpenRoute's first call.
    lib.ClearCalls();
    CommState saved;
    // This option is the one the USB open must pass, which is why the expected calls read
    // "qxUSBOpen(3, 7)" and "qxUSBOpen(2, 7)".
    saved.savedUsbOption = 7;
    EXPECT_EQ(OpenRoute(lib, saved, c.openCloseMode, c.route), c.expected);
    EXPECT_THAT(lib.Calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(RouteTest, OpenedRouteLeavesTheDeviceAndUnitAsSet) {
  CommState saved;
  ASSERT_EQ(OpenRoute(lib, saved, 0, 0), 0);
  const TerminalState s = lib.State();
  EXPECT_EQ(s.commDevice, 6);
  EXPECT_EQ(s.usbOpen, 1);
  EXPECT_EQ(s.usbMode, 3);
  EXPECT_EQ(s.usbOption, 1);
}

// The device chosen before the unit open failed is not undone: it stays 4 for route 1.
TEST_F(RouteTest, FailedOpenKeepsTheDeviceSelection) {
  lib.FailNext("qxUSBOpen", -9);
  CommState saved;
  EXPECT_EQ(OpenRoute(lib, saved, 0, 1), 1);
  EXPECT_EQ(lib.State().commDevice, 4);
}

TEST_F(RouteTest, LinkTestAsksTheRoutesAdapter) {
  struct Case {
    std::int32_t route;
    std::vector<std::string> calls;
  };
  // Each route asks a different adapter: route 0 asks adapter 0, route 1 asks 3 and route 2 asks
  // 1, while routes 3 and -1 make no call at all.
  const std::vector<Case> cases = {
      {0, {"qxIsAdapterActive(0)"}},
      {1, {"qxIsAdapterActive(3)"}},
      {2, {"qxIsAdapterActive(1)"}},
      {3, {}},
      {-1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    lib.ClearCalls();
    IsRouteLinkUp(lib, c.route);
    EXPECT_THAT(lib.Calls(), ElementsAreArray(c.calls));
  }
}

// With the unit in mode 2, the cable plugged in and the WLAN on but not associated, only route 1
// reports a link, and that link drops once the cable is unplugged.
TEST_F(RouteTest, LinkIsUpOnlyWhenTheAdapterAnswersZero) {
  lib.Modify([](TerminalState& s) {
    s.usbOpen = 1;
    s.usbMode = 2;
    s.lanCablePlugged = true;
    s.wlanOn = true;
    s.wlanAssociated = false;
  });
  EXPECT_TRUE(IsRouteLinkUp(lib, 1));
  EXPECT_FALSE(IsRouteLinkUp(lib, 2));
  EXPECT_FALSE(IsRouteLinkUp(lib, 0));
  lib.Modify([](TerminalState& s) { s.lanCablePlugged = false; });
  EXPECT_FALSE(IsRouteLinkUp(lib, 1));
}

// Capture queries the unit, the WLAN and the device in this order, and stores the WLAN state as 1
// or 0.
TEST_F(RouteTest, CaptureReadsUsbWlanAndDevice) {
  lib.Modify([](TerminalState& s) {
    s.usbOpen = 1;
    s.usbMode = 2;
    s.usbOption = 5;
    s.wlanOn = true;
    s.commDevice = 4;
  });
  CommState saved;
  CaptureCommState(lib, saved);
  EXPECT_THAT(lib.Calls(),
              ElementsAreArray({"qxUSBGetSetting()", "qxWLANGetStatus()", "qxComm2GetDev()"}));
  EXPECT_EQ(saved.savedUsbOpen, 1);
  EXPECT_EQ(saved.savedUsbMode, 2);
  EXPECT_EQ(saved.savedUsbOption, 5);
  EXPECT_EQ(saved.savedWlanOn, 1);
  EXPECT_EQ(saved.savedCommDevice, 4);

  lib.Modify([](TerminalState& s) { s.wlanOn = false; });
  CaptureCommState(lib, saved);
  EXPECT_EQ(saved.savedWlanOn, 0);
}

// The CommState fields are, in brace order, unit open, unit mode, option, WLAN on and device, as
// the comment in RestoreIgnoresFailingCalls spells out.
struct RestoreCase {
  const char* name;
  CommState saved;
  std::function<void(TerminalState&)> now;
  bool deviceOnly;
  std::vector<std::string> calls;
};

// Restore always queries the unit and the device. Unless deviceOnly is set, it also closes a unit
// that was saved closed or is in another mode, reopens the unit only if it was open at capture,
// and opens or closes the WLAN as saved. It selects the saved device only when that differs from
// the current one.
TEST_F(RouteTest, RestoreMakesTheCallsOfEachCase) {
  const std::vector<RestoreCase> cases = {
      {"nothing changed", CommState{1, 3, 1, 0, 6},
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; s.usbOption = 1; s.commDevice = 6; },
       false, {"qxUSBGetSetting()", "qxWLANClose()", "qxComm2GetDev()"}},
      {"wlan was on", CommState{1, 3, 1, 1, 6},
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; s.wlanOn = true; s.commDevice = 6; },
       false, {"qxUSBGetSetting()", "qxWLANOpen()", "qxComm2GetDev()"}},
      {"unit closed at capture but open now is closed and not reopened", CommState{0, 4, 1, 0, 6},
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; s.commDevice = 6; }, false,
       {"qxUSBGetSetting()", "qxUSBClose()", "qxWLANClose()", "qxComm2GetDev()"}},
      {"unit open in another mode is reopened as saved", CommState{1, 2, 9, 0, 4},
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; s.usbOption = 9; s.commDevice = 6; },
       false,
       {"qxUSBGetSetting()", "qxUSBClose()", "qxUSBOpen(2, 9)", "qxWLANClose()",
        "qxComm2GetDev()", "qxComm2SetDev(4)"}},
      {"device only leaves unit and wlan", CommState{0, 4, 1, 1, 0},
       [](TerminalState& s) { s.usbOpen = 1; s.usbMode = 3; s.commDevice = 6; }, true,
       {"qxUSBGetSetting()", "qxComm2GetDev()", "qxComm2SetDev(0)"}},
      {"device only with the device unchanged", CommState{0, 4, 1, 0, 6},
       [](TerminalState& s) { s.commDevice = 6; }, true,
       {"qxUSBGetSetting()", "qxComm2GetDev()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lib.Modify([&](TerminalState& s) {
      s = TerminalState{};
      c.now(s);
    });
    lib.ClearCalls();
    RestoreCommState(lib, c.saved, c.deviceOnly);
    EXPECT_THAT(lib.Calls(), ElementsAreArray(c.calls));
  }
}

TEST_F(RouteTest, RestoreIgnoresFailingCalls) {
  // FailAlways makes every call of that name fail, unlike FailNext, which fails only the next one.
  lib.FailAlways("qxUSBGetSetting", -1);
  lib.FailAlways("qxComm2GetDev", -1);
  CommState saved{0, 4, 1, 0, 0};
  // Failing queries leave the presets (closed, mode 4, option 1, device 0), which equal the
  // saved state, so nothing is reopened or reselected.
  RestoreCommState(lib, saved, false);
  EXPECT_THAT(lib.Calls(),
              ElementsAreArray({"qxUSBGetSetting()", "qxWLANClose()", "qxComm2GetDev()"}));
}

}  // namespace
}  // namespace pd
