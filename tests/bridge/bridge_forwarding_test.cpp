// Calls through the bridge (client, loopback, server) behave as the same calls made on the
// library directly: same result, same out values, same arguments arriving; an unreachable
// bridge fails every call without touching the caller's variables.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/bridge_client.h"
#include "bridge/bridge_server.h"
#include "bridge/socket_stream.h"
#include "bridge/recording_library.h"

namespace pd::bridge {
namespace {

using pd::testing::RecordingLibrary;

// What a call leaves behind: its result and every variable the caller handed it.
struct Outcome {
  // The defaulted equality compares the result, every out value and the text, so any difference
  // between the bridged and direct calls fails the test; ints keeps out values in the order each
  // case lists them.
  std::int32_t result = 0;
  std::vector<std::int32_t> ints;
  std::u16string text;
  friend bool operator==(const Outcome&, const Outcome&) = default;
  // gtest uses this printer when an expectation fails; the text is shown only as its length in
  // UTF-16 units.
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "result " << o.result << ", ints";
    for (auto v : o.ints) os << ' ' << v;
    return os << ", text units " << o.text.size();
  }
};

// Because every out variable starts at this value, a comparison can tell a variable the call wrote
// from one it left alone.
constexpr std::int32_t kBefore = -5;  // every out variable holds this before the call

// The same run lambda is given a RecordingLibrary directly and a BridgeClient, so each case
// compares the two paths; name becomes the test's name suffix.
struct CallCase {
  const char* name;
  std::function<Outcome(ITerminalLibrary&)> run;
};

// Builds the outcome for cases that fill no folder, leaving the text empty.
Outcome Ints(std::int32_t r, std::vector<std::int32_t> v) { return Outcome{r, std::move(v), u""}; }

// A function-local static is built once and shared by both parameterized suites below.
const std::vector<CallCase>& Cases() {
  static const std::vector<CallCase> cases = {
      {"USBGetSetting", [](ITerminalLibrary& l) {
         std::int32_t a = kBefore, b = kBefore, c = kBefore;
         const auto r = l.qxUSBGetSetting(&a, &b, &c);
         return Ints(r, {a, b, c});
       }},
      {"USBGetSettingNullOuts", [](ITerminalLibrary& l) {
         std::int32_t b = kBefore;
         // The first and third outs are null, so the bridge must carry their absence through
         // rather than a value.
         const auto r = l.qxUSBGetSetting(nullptr, &b, nullptr);
         return Ints(r, {b});
       }},
      {"USBOpen", [](ITerminalLibrary& l) { return Ints(l.qxUSBOpen(3, -2147483647 - 1), {}); }},
      {"USBClose", [](ITerminalLibrary& l) { return Ints(l.qxUSBClose(), {}); }},
      {"USBGetConnectStatus", [](ITerminalLibrary& l) {
         std::int32_t s = kBefore;
         const auto r = l.qxUSBGetConnectStatus(&s);
         return Ints(r, {s});
       }},
      {"WLANOpen", [](ITerminalLibrary& l) { return Ints(l.qxWLANOpen(), {}); }},
      {"WLANClose", [](ITerminalLibrary& l) { return Ints(l.qxWLANClose(), {}); }},
      {"WLANGetStatus", [](ITerminalLibrary& l) {
         std::int32_t s = kBefore;
         const auto r = l.qxWLANGetStatus(&s);
         return Ints(r, {s});
       }},
      {"IsAdapterActive", [](ITerminalLibrary& l) { return Ints(l.qxIsAdapterActive(3), {}); }},
      {"Comm2SetDev", [](ITerminalLibrary& l) { return Ints(l.qxComm2SetDev(6), {}); }},
      {"Comm2GetDev", [](ITerminalLibrary& l) {
         std::int32_t d = kBefore;
         const auto r = l.qxComm2GetDev(&d);
         return Ints(r, {d});
       }},
      {"Comm2ListenCBWithoutCallback",
       [](ITerminalLibrary& l) { return Ints(l.qxComm2ListenCB(50, 0, nullptr), {}); }},
      {"Comm2Cancel", [](ITerminalLibrary& l) { return Ints(l.qxComm2Cancel(), {}); }},
      {"GetDrivePath", [](ITerminalLibrary& l) {
         // The buffer starts as "old", so the outcome shows whether the reply replaced the folder.
         WChar folder[kMaxPath] = u"old";
         const auto r = l.qxGetDrivePath(1, folder);
         // The u16string is built from the buffer up to its first zero unit.
         return Outcome{r, {}, folder};
       }},
      {"GetDrivePathNullFolder",
       [](ITerminalLibrary& l) { return Ints(l.qxGetDrivePath(1, nullptr), {}); }},
      {"GetStatusBarDisplay", [](ITerminalLibrary& l) {
         std::int32_t shown = kBefore, bits = kBefore;
         const auto r = l.qxGetStatusBarDisplay(&shown, &bits);
         return Ints(r, {shown, bits});
       }},
      {"GetStatusBarSizeNullSecond", [](ITerminalLibrary& l) {
         std::int32_t height = kBefore;
         const auto r = l.qxGetStatusBarSize(&height, nullptr);
         return Ints(r, {height});
       }},
      {"Maintenance", [](ITerminalLibrary& l) { return Ints(l.qxMaintenance(), {}); }},
      {"IniWriteString", [](ITerminalLibrary& l) {
         // Japanese text and a character outside the basic plane (a surrogate pair).
         return Ints(l.qxIniWriteString(u"Maintenance", u"FileName", u"TA_Package1.pkx 更新 \U0001F4E6",
                                        u"\\FlashDisk\\Windows\\__mainteapi.tmp"),
                     {});
       }},
      {"IniWriteStringEmptyValue", [](ITerminalLibrary& l) {
         // An empty value must arrive as an empty text, not as an absent one.
         return Ints(l.qxIniWriteString(u"Maintenance", u"PkxDelete", u"", u"\\a.ini"), {});
       }},
  };
  return cases;
}

class BridgeForwardingTest : public ::testing::TestWithParam<std::tuple<CallCase, bool>> {};

TEST_P(BridgeForwardingTest, CallThroughTheBridgeEqualsTheDirectCall) {
  // Both libraries get the same refuse setting, so each case runs twice: once named _Refused and
  // once named _Answered.
  const auto& [call, refuse] = GetParam();
  RecordingLibrary direct;
  direct.refuse = refuse;
  const Outcome expected = call.run(direct);

  RecordingLibrary served;
  served.refuse = refuse;
  BridgeServer server(served);
  ASSERT_TRUE(server.Start());
  // The connector opens a loopback connection to the server's port whenever the client needs one.
  BridgeClient client([port = server.Port()] { return ConnectLoopback(port); });

  EXPECT_EQ(call.run(client), expected);
  // Equal call lists show that the server-side library received the same arguments as the direct
  // call.
  EXPECT_EQ(served.Calls(), direct.Calls());
}

class UnreachableBridgeTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(UnreachableBridgeTest, CallFailsAndTouchesNothing) {
  const CallCase& call = GetParam();
  RecordingLibrary refusing;
  refusing.refuse = true;
  // The expected out values are whatever a refusing library leaves; only the result is replaced
  // with kGeneralFailure.
  Outcome expected = call.run(refusing);
  expected.result = kGeneralFailure;

  // The connector yields no stream, so the client has no connection to make any call over.
  BridgeClient client([] { return std::unique_ptr<IByteStream>(); });
  EXPECT_EQ(call.run(client), expected);
}

// Every case is paired with both refuse values.
INSTANTIATE_TEST_SUITE_P(EveryCall, BridgeForwardingTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_Refused" : "_Answered");
                         });
INSTANTIATE_TEST_SUITE_P(EveryCall, UnreachableBridgeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BridgeClientTest, NothingListeningOnThePortFailsEveryCall) {
  RecordingLibrary library;
  std::uint16_t port = 0;
  {
    // The server is destroyed at the end of this block, so by the time the client calls, nothing
    // is listening on the port.
    BridgeServer server(library);
    ASSERT_TRUE(server.Start());
    port = server.Port();
  }  // stopped: the port refuses connections now
  BridgeClient client([port] { return ConnectLoopback(port); });
  std::int32_t device = kBefore;
  EXPECT_EQ(client.qxComm2GetDev(&device), kGeneralFailure);
  // The failed call left the caller's variable at its starting value.
  EXPECT_EQ(device, kBefore);
  EXPECT_EQ(client.qxComm2ListenCB(50, 0, nullptr), kGeneralFailure);
  // Neither call reached the library.
  EXPECT_TRUE(library.Calls().empty());
}

}  // namespace
}  // namespace pd::bridge
