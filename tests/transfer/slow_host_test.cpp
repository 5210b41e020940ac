// Hosts that are slow on purpose or by fault: none may hold a listen, a route or the end of
// standby for long. Time is the manual clock's, moved by the test.
#include <string>
#include <vector>

#include "transfer/socket_io.h"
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
  void ExpectNextPushServed(int route, const std::string& name = "next.pkx") {
    const auto file = HostFile(name, "next");
    CurlProcess curl(Curl(route, {"-T", file.string()}));
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the next push waits");
    EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
    EXPECT_EQ(curl.Wait().httpCode, 201);
    EXPECT_EQ(Received(name), "next");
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
  // The 408 depends only on the request line having reached the terminal in time, not on
  // whether the connection's thread had read it before the clock moved.
  WaitUntil([&] { return slow.AllAcknowledged(); }, "the half head has reached the terminal");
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
  // The LAN is full: a third LAN host takes the place of the oldest of the two silent ones
  // (a silent host is closed without an answer, having asked nothing).
  RawClient third = Connect(1);
  EXPECT_EQ(idle1.ReadAll(), "");
  EXPECT_TRUE(idle1.ClosedByServer());
  WaitUntil([&] { return Service().Connections(1) == 2; }, "the LAN holds its two places");
  ExpectNextPushServed(2);
  ExpectNextPushServed(1, "lan.pkx");
}

// Hosts that keep a request head open by sending it a byte a second (the "slowloris"
// pattern), two more every second, on a route of 8 places; the oldest host sends its head
// at 100 bytes a second. Each newcomer takes the place of the host that has sent the
// slowest over the last seconds (the oldest of equals), which is never the fast one; and a
// normal push gets through.
TEST_F(SlowHostTest, SlowHostsGiveWayToANormalPush) {
  const int places = config_.maxConnectionsPerRoute;
  ASSERT_EQ(places, 8);
  Start(clock_);
  std::vector<RawClient> hosts;
  const auto settled = [&] {
    // Every host is taken in, and every host that gave way has been closed.
    const int n = static_cast<int>(hosts.size());
    if (n <= places) return Service().Connections(1) == n;
    int ended = 0;
    for (const auto& h : hosts) ended += h.EndedByServer() ? 1 : 0;
    return ended == n - places && Service().Connections(1) == places;
  };
  for (int second = 0; second < places; ++second) {
    for (int k = 0; k < 2; ++k) {
      hosts.push_back(Connect(1));
      hosts.back().Send("PUT /slow.pkx HTTP/1.1\r\nX-Slow: ");
      WaitUntil([&] { return hosts.back().AllAcknowledged(); }, "the request line arrives");
      WaitUntil(settled, "the newcomer has its place");
    }
    for (std::size_t h = 0; h < hosts.size(); ++h) {
      if (hosts[h].EndedByServer()) continue;
      hosts[h].Send(std::string(h == 0 ? 100 : 1, 'x'));
      WaitUntil([&] { return hosts[h].AllAcknowledged(); }, "the bytes arrive");
    }
    clock_.Advance(1000);
  }

  ExpectNextPushServed(1);

  // Hosts 1-8 gave way to hosts 8-15, host 9 to the push (its own place is free again).
  WaitUntil([&] { return Service().Connections(1) == places - 1; }, "the push has ended");
  std::vector<std::size_t> gaveWay;
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    if (!hosts[h].EndedByServer()) continue;
    gaveWay.push_back(h);
    const std::string answer = hosts[h].ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << "host " << h << ": " << answer;
    EXPECT_NE(answer.find("every connection of this route was taken"), std::string::npos)
        << answer;
  }
  EXPECT_EQ(gaveWay, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// A host that is sending a file keeps its place however full the route is, also when the
// slow host beside it has sent more lately (the file came in one burst, before the seconds
// the rate is taken over). A host that has sent its whole head and waits for the next listen
// keeps its place too: with nobody left to give way, a newcomer gets 503.
TEST_F(SlowHostTest, HostsPastTheirRequestHeadsKeepTheirPlaces) {
  struct Case {
    const char* what;
    std::uint32_t pauseMs;  // simulated time the file host sends nothing, the slow host drips
  };
  const Case cases[] = {
      {"file arriving", 0},
      {"file paused after a burst", (ProgressMeter::kSlots + 1) * ProgressMeter::kSlotMs},
  };
  for (const auto& c : cases) {
    Stop();
    std::filesystem::remove_all(receive_);
    config_.maxConnectionsPerRoute = 2;
    Start(clock_);
    const std::string file(2 * 1024 * 1024, 'f');
    const std::size_t half = file.size() / 2;
    RawClient sender = Connect(1);
    sender.Send("PUT /big.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: " +
                std::to_string(file.size()) + "\r\n\r\n");
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the file push waits");
    auto listen = ListenAsync();
    sender.Send(std::string_view(file).substr(0, half));
    WaitUntil([&] { return Service().Progress().bytesReceived >= half; }, "half the file");

    RawClient slow = Connect(1);
    slow.Send("PUT /slow.pkx HTTP/1.1\r\nX-Slow: ");
    for (std::uint32_t ms = 0; ms < c.pauseMs; ms += 1000) {
      slow.Send("x");
      clock_.Advance(1000);
    }
    WaitUntil([&] { return slow.AllAcknowledged(); }, "the slow head arrives");

    // The newcomer takes the slow host's place, not the file host's.
    const auto next = HostFile("next.pkx", "next");
    CurlProcess curl(Curl(1, {"-T", next.string()}));
    const std::string slowAnswer = slow.ReadAll();
    EXPECT_EQ(slowAnswer.rfind("HTTP/1.1 408", 0), 0u) << c.what << ": " << slowAnswer;
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the newcomer waits");

    RawClient late = Connect(1);
    const std::string refused = late.ReadAll();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << c.what << ": " << refused;
    EXPECT_NE(refused.find("too many connections on this route"), std::string::npos) << refused;

    sender.Send(std::string_view(file).substr(half));
    EXPECT_EQ(listen.get(), 0) << c.what;
    EXPECT_EQ(sender.ReadAll().rfind("HTTP/1.1 201", 0), 0u) << c.what;
    EXPECT_EQ(Received("big.pkx"), file) << c.what;
    EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0) << c.what;
    EXPECT_EQ(curl.Wait().httpCode, 201) << c.what;
    EXPECT_EQ(Received("next.pkx"), "next") << c.what;
  }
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
