// Hosts that are slow on purpose or by fault: none may hold a listen, a route or the end of
// standby for long. Time is the manual clock's, moved by the test.
#include <string>
#include <vector>

#include "transfer/transfer_fixture.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
namespace {

class SlowHostTest : public TransferFixture {
 protected:
  RawClient Connect(int route) {
    return route == 0 ? RawClient::Unix(config_.socketPath)
                      : RawClient::Tcp(Service().BoundPort(route));
  }

  // A push the next listen takes at once, served to the end.
  void ExpectNextPushServed(int route) {
    const auto file = HostFile("next.pkx", "next");
    CurlProcess curl(Curl(route, {"-T", file.string()}));
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the next push waits");
    EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
    EXPECT_EQ(curl.Wait().httpCode, 201);
    EXPECT_EQ(Received("next.pkx"), "next");
  }

  ManualClock clock_;
};

TEST_F(SlowHostTest, BodyTooSlowOrTooLongEndsTheTransfer) {
  struct Case {
    const char* what;
    int route;
    std::uint32_t minBytesPerSecond;
    std::uint32_t transferMs;
    int windows;               // rate windows of 1000 ms, each bringing `perWindow` bytes
    std::size_t perWindow;
    std::string reason;
  };
  const Case cases[] = {
      {"one byte a second", 1, 100, 0, 1, 1, "the host sent less than 100 bytes a second"},
      {"keeps the rate, never ends (USB)", 0, 10, 3000, 3, 20,
       "the transfer took longer than 3000 ms"},
  };
  for (const auto& c : cases) {
    Stop();
    std::filesystem::remove_all(receive_);
    config_.minBytesPerSecond = c.minBytesPerSecond;
    config_.rateWindowMs = 1000;
    config_.transferMs = c.transferMs;
    Start(clock_, OnlyRoute(c.route));
    PutReceived("TA_Package1.pkx", "old");
    RawClient host = Connect(c.route);
    host.Send("PUT /TA_Package1.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n");
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
    auto listen = ListenAsync();
    std::size_t sent = 0;
    for (int w = 0; w < c.windows; ++w) {
      host.Send(std::string(c.perWindow, 'x'));
      sent += c.perWindow;
      WaitUntil([&] { return Service().Progress().bytesReceived >= sent; }, "the bytes arrive");
      clock_.Advance(1000);
    }
    EXPECT_EQ(listen.get(), kTransferHostBrokeOff) << c.what;
    const std::string answer = host.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << c.what << ": " << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.what << ": " << answer;
    EXPECT_EQ(Received("TA_Package1.pkx"), "old") << c.what;
    WaitUntil([&] { return StagingNames().empty(); }, "the temporary file is gone");
    ExpectNextPushServed(c.route);
  }
}

TEST_F(SlowHostTest, RequestHeadThatNeverEndsGivesItsPlaceBack) {
  config_.maxConnectionsPerRoute = 1;
  config_.requestHeadMs = 1000;
  Start(clock_);
  RawClient slow = Connect(1);
  slow.Send("PUT /a.pkx HTTP/1.1\r\nHost: t\r\nX-Slow: ");
  std::string answer;
  for (int i = 0; i < 1000 && !slow.ClosedByServer(); ++i) {
    clock_.Advance(1000);
    answer += slow.ReadAll(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
  WaitUntil([&] { return Service().Connections(1) == 0; }, "the place is free");
  ExpectNextPushServed(1);
}

TEST_F(SlowHostTest, HostsOfOneRouteCannotTakeAnothersPlaces) {
  config_.maxConnectionsPerRoute = 2;
  BoundRoutes lanAndWlan;
  lanAndWlan.lan = true;
  lanAndWlan.wlan = true;
  Start(clock_, lanAndWlan);
  RawClient idle1 = Connect(1);
  RawClient idle2 = Connect(1);
  RawClient third = Connect(1);
  const std::string refused = third.ReadAll();
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
  EXPECT_NE(refused.find("too many connections on this route"), std::string::npos) << refused;
  ExpectNextPushServed(2);
}

TEST_F(SlowHostTest, ClosingARouteDropsEveryConnectionOnIt) {
  Start(clock_);
  RawClient silent = Connect(1);
  RawClient halfHead = Connect(1);
  halfHead.Send("PUT /a.pkx HTTP/1.1\r\nHost: t\r\nX-Slow: ");
  // Connections are taken in turn: once this one is answered, the two above have their
  // places. Their threads may not have read anything yet (on a loaded machine they often
  // have not): what the half head's answer depends on is only that its bytes had reached the
  // terminal before the route closed.
  RawClient status = Connect(1);
  status.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(status.ReadAll().rfind("HTTP/1.1 200", 0), 0u);
  WaitUntil([&] { return halfHead.AllAcknowledged(); }, "the half head has reached the terminal");

  Service().SetBoundRoutes(BoundRoutes{});
  const std::string answer = halfHead.ReadAll();
  EXPECT_TRUE(halfHead.ClosedByServer());
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("standby has ended on this route"), std::string::npos) << answer;
  silent.ReadAll();
  EXPECT_TRUE(silent.ClosedByServer());
}

}  // namespace
}  // namespace pd::testing
