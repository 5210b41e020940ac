// The listen's side: limits, cancels, hosts that break off, pushes that come early or after
// standby, and the service's shutdown.
#include <string>
#include <vector>

#include "transfer/transfer_fixture.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
namespace {

// Adds to TransferFixture a helper that leaves a push stuck mid-body, plus a clock shared by most
// tests.
class ListenTest : public TransferFixture {
 protected:
  // Starts a PUT of `total` bytes of which only `sent` are sent, and waits until the service
  // has read them.
  RawClient StartStalledPush(int route, const std::string& name, std::size_t total,
                             std::size_t sent) {
    // Route 0 is the Unix socket at config_.socketPath; other routes use the TCP port the service
    // bound for that route.
    RawClient c = route == 0 ? RawClient::Unix(config_.socketPath)
                             : RawClient::Tcp(Service().BoundPort(route));
    EXPECT_TRUE(c.Connected());
    // Content-Length announces `total` bytes but only `sent` follow, so the service stays inside
    // the body until the test cancels, hangs up or stops.
    c.Send("PUT /" + name + " HTTP/1.1\r\nHost: terminal\r\nContent-Length: " +
           std::to_string(total) + "\r\n\r\n" + std::string(sent, 'x'));
    // Waiting on bytesReceived makes sure the head was parsed and the body is being stored before
    // the test acts.
    WaitUntil([&] { return Service().Progress().bytesReceived >= sent; },
              "the first part of the body has arrived");
    return c;
  }

  // Scale factor 10.0; tests that need the real pace build their own ScaledClock with 1.0.
  ScaledClock clock_{10.0};
};

// With ManualClock the 50 second limit passes without sleeping; at least 50'000 elapsed ms shows
// the limit is counted in seconds on the terminal's clock.
TEST_F(ListenTest, NoHostWithinTheLimitCostsNoRealTime) {
  ManualClock manual;
  Start(manual);
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), kListenTimeout);
  EXPECT_GE(manual.ElapsedMs(), 50'000u);
  EXPECT_EQ(Callbacks().calls, 0);
}

// At factor 1000, 2 simulated seconds, or 2000 ticks, pass in about 2 ms of real time.
TEST_F(ListenTest, LimitRunsInSimulatedSeconds) {
  ScaledClock fast(1000.0);
  Start(fast);
  const std::uint32_t start = fast.GetTickCount();
  EXPECT_EQ(Service().Listen(2, &OnHostConnected), kListenTimeout);
  EXPECT_GE(fast.GetTickCount() - start, 2000u);
}

// An empty BoundRoutes means no route, so Listen fails without advancing the manual clock at all.
TEST_F(ListenTest, ListenWithoutABoundRouteFailsAtOnce) {
  ManualClock manual;
  Start(manual, BoundRoutes{});
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), kTransferNoRoute);
  EXPECT_EQ(manual.ElapsedMs(), 0u);
}

TEST_F(ListenTest, SecondListenAtTheSameTimeFails) {
  ScaledClock real(1.0);
  Start(real);
  auto first = ListenAsync();
  WaitUntil([&] { return Service().Progress().listening; }, "the first listen waits");
  // The second listen fails while the first keeps waiting until it is cancelled.
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), kTransferGeneralFailure);
  Service().Cancel();
  EXPECT_EQ(first.get(), kListenCancelled);
}

TEST_F(ListenTest, CancelEndsAWaitingListen) {
  ScaledClock real(1.0);
  Start(real);
  auto listen = ListenAsync();
  WaitUntil([&] { return Service().Progress().listening; }, "the listen waits");
  Service().Cancel();
  EXPECT_EQ(listen.get(), kListenCancelled);
  EXPECT_FALSE(Service().Progress().listening);
}

// A Cancel with no listen running must not carry over; the next listen runs to its 1 second limit.
TEST_F(ListenTest, CancelWithoutAListenDoesNotCancelTheNextOne) {
  ManualClock manual;
  Start(manual);
  Service().Cancel();
  EXPECT_EQ(Service().Listen(1, &OnHostConnected), kListenTimeout);
}

TEST_F(ListenTest, CancelDuringTheBodyRemovesTheTemporaryFile) {
  Start(clock_);
  // The stored "old" file must survive: the body goes to a staging file, and the received file is
  // replaced only when a transfer completes.
  PutReceived("TA_Package1.pkx", "old");
  auto listen = ListenAsync();
  RawClient host = StartStalledPush(1, "TA_Package1.pkx", 100'000, 1000);
  EXPECT_EQ(StagingNames().size(), 1u);
  const TransferProgress p = Service().Progress();
  EXPECT_TRUE(p.inProgress);
  EXPECT_EQ(p.route, 1);
  EXPECT_EQ(p.fileName, u"TA_Package1.pkx");
  EXPECT_EQ(p.expectedBytes, std::optional<std::uint64_t>(100'000));

  Service().Cancel();
  EXPECT_EQ(listen.get(), kListenCancelled);
  // rfind with position 0 equal to 0 checks that the answer starts with the status line.
  EXPECT_EQ(host.ReadAll().rfind("HTTP/1.1 503", 0), 0u);
  // Polled because the staging file may be removed after Listen has already returned.
  WaitUntil([&] { return StagingNames().empty(); }, "the temporary file is gone");
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"TA_Package1.pkx"});
  EXPECT_EQ(Received("TA_Package1.pkx"), "old");
}

TEST_F(ListenTest, CancelDuringACurlUpload) {
  Start(clock_);
  // 16 MiB at --limit-rate 1M takes about 16 seconds, so Cancel lands while the body is still
  // arriving.
  const auto file = HostFile("TA_Package1.pkx", std::string(16 * 1024 * 1024, 'p'));
  auto listen = ListenAsync();
  CurlProcess curl(Curl(1, {"--limit-rate", "1M", "-T", file.string()}));
  WaitUntil([&] { return Service().Progress().bytesReceived > 0; }, "the upload runs");
  Service().Cancel();
  EXPECT_EQ(listen.get(), kListenCancelled);
  const CurlResult answer = curl.Wait();
  EXPECT_EQ(answer.httpCode, 503);
  EXPECT_EQ(answer.body, "the terminal cancelled the transfer");
  EXPECT_TRUE(ReceivedNames().empty());
  WaitUntil([&] { return StagingNames().empty(); }, "the temporary file is gone");
}

TEST_F(ListenTest, HostThatHangsUpMidBodyLeavesNoFile) {
  Start(clock_, OnlyRoute(0));
  PutReceived("TA_Package1.pkx", "old");
  auto listen = ListenAsync();
  RawClient host = StartStalledPush(0, "TA_Package1.pkx", 100'000, 5000);
  // Hanging up mid-body ends the listen as broken off and keeps the old file and no staging file.
  host.Close();
  EXPECT_EQ(listen.get(), kTransferHostBrokeOff);
  EXPECT_EQ(Received("TA_Package1.pkx"), "old");
  EXPECT_EQ(ReceivedNames().size(), 1u);
  EXPECT_TRUE(StagingNames().empty());
  EXPECT_EQ(Service().Progress().lastResult, kTransferHostBrokeOff);
}

TEST_F(ListenTest, HostThatFallsSilentHasBrokenOff) {
  // The host sends 10 body bytes and then nothing; after 50 ms of silence the service answers 408
  // and ends the listen.
  config_.hostIdleTimeout = std::chrono::milliseconds(50);
  Start(clock_);
  auto listen = ListenAsync();
  RawClient host = StartStalledPush(1, "TA_Package1.pkx", 100'000, 10);
  EXPECT_EQ(listen.get(), kTransferHostBrokeOff);
  EXPECT_EQ(host.ReadAll().rfind("HTTP/1.1 408", 0), 0u);
  EXPECT_TRUE(ReceivedNames().empty());
  EXPECT_TRUE(StagingNames().empty());
}

TEST_F(ListenTest, StandbyEndingDuringTheBodyEndsTheListen) {
  Start(clock_);
  auto listen = ListenAsync();
  RawClient host = StartStalledPush(1, "TA_Package1.pkx", 100'000, 10);
  // Unbinding every route while a body arrives ends the listen with kTransferNoRoute and a 503 to
  // the host.
  Service().SetBoundRoutes(BoundRoutes{});
  EXPECT_EQ(listen.get(), kTransferNoRoute);
  EXPECT_EQ(host.ReadAll().rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_TRUE(ReceivedNames().empty());
}

TEST_F(ListenTest, PushBeforeTheListenWaitsForIt) {
  Start(clock_);
  const auto file = HostFile("TA_Package1.pkx", "early");
  CurlProcess curl(Curl(1, {"-T", file.string()}));
  // A push with no listen running is held: no callback and no stored file until the next Listen
  // takes it, returns 0 and answers 201.
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
  EXPECT_EQ(Callbacks().calls, 0);
  EXPECT_TRUE(ReceivedNames().empty());

  EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
  EXPECT_EQ(curl.Wait().httpCode, 201);
  EXPECT_EQ(Received("TA_Package1.pkx"), "early");
  EXPECT_EQ(Callbacks().calls, 1);
  EXPECT_EQ(Service().Progress().pendingPushes, 0);
}

TEST_F(ListenTest, CompleteRequestFollowedByAHalfCloseWaitsForTheListen) {
  Start(clock_);
  const std::string head = "PUT /a.pkx HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string stored;
  };
  const Case cases[] = {
      {"with a length", head + "Content-Length: 3\r\n\r\nabc", "abc"},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"without a body", head + "\r\n", ""},
  };
  for (const auto& c : cases) {
    // The service is reused across cases, so the previous case's file is removed first.
    std::filesystem::remove_all(receive_);
    RawClient host = RawClient::Tcp(Service().BoundPort(1));
    host.Send(c.request);
    // Half-closing after a complete request is not taken as the host leaving; the push stays
    // pending.
    host.ShutdownSend();
    WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
    EXPECT_EQ(Service().Listen(1, &OnHostConnected), 0) << c.what;
    EXPECT_EQ(host.ReadAll().rfind("HTTP/1.1 201", 0), 0u) << c.what;
    EXPECT_EQ(Received("a.pkx"), c.stored) << c.what;
  }
}

TEST_F(ListenTest, HalfCloseBeforeTheBodyIsCompleteIsAHostThatLeft) {
  Start(clock_);
  RawClient host = RawClient::Tcp(Service().BoundPort(1));
  // Only 3 of 10 announced body bytes arrive before the half-close, so the push is dropped at once
  // with a 503 and the next Listen times out.
  host.Send("PUT /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  host.ShutdownSend();
  const std::string answer = host.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("the host left before a listen started"), std::string::npos) << answer;
  EXPECT_EQ(Service().Progress().pendingPushes, 0);
  EXPECT_EQ(Service().Listen(1, &OnHostConnected), kListenTimeout);
  EXPECT_TRUE(ReceivedNames().empty());
}

TEST_F(ListenTest, WaitingPushesAreTakenInTurnOnePerListen) {
  Start(clock_);
  const auto a = HostFile("a.pkx", "A");
  CurlProcess first(Curl(1, {"-T", a.string()}));
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the first push waits");
  const auto b = HostFile("b.pkx", "B");
  CurlProcess second(Curl(1, {"-T", b.string()}));
  WaitUntil([&] { return Service().Progress().pendingPushes == 2; }, "the second push waits");

  // Held pushes are served in arrival order, one per Listen call: the first call takes only a.pkx.
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
  EXPECT_EQ(first.Wait().httpCode, 201);
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"a.pkx"});
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
  EXPECT_EQ(second.Wait().httpCode, 201);
  EXPECT_EQ(ReceivedNames(), (std::vector<std::string>{"a.pkx", "b.pkx"}));
}

TEST_F(ListenTest, PushNobodyListensForIsRefusedAfterTheBound) {
  ManualClock manual;
  config_.pendingPushMs = 5000;
  Start(manual);
  const auto file = HostFile("TA_Package1.pkx", "late");
  CurlProcess curl(Curl(1, {"-T", file.string()}));
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
  // Splitting the advance into 4999 and 1 brings the manual clock exactly to the 5000 ms bound.
  manual.Advance(4999);
  manual.Advance(1);
  const CurlResult answer = curl.Wait();
  EXPECT_EQ(answer.httpCode, 503);
  EXPECT_EQ(answer.body, "the terminal is not listening for transfers");
  EXPECT_EQ(Service().Progress().pendingPushes, 0);
  EXPECT_EQ(Service().Listen(1, &OnHostConnected), kListenTimeout);
  EXPECT_EQ(Callbacks().calls, 0);
  EXPECT_TRUE(ReceivedNames().empty());
}

TEST_F(ListenTest, WaitingPushIsRefusedWhenStandbyEnds) {
  Start(clock_, OnlyRoute(0));
  const auto file = HostFile("TA_Package1.pkx", "x");
  CurlProcess curl(Curl(0, {"-T", file.string()}));
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
  Service().SetBoundRoutes(BoundRoutes{});
  const CurlResult answer = curl.Wait();
  EXPECT_EQ(answer.httpCode, 503);
  EXPECT_EQ(answer.body, "standby has ended on this route");
  EXPECT_TRUE(ReceivedNames().empty());
}

TEST_F(ListenTest, PushAfterStandbyEndedCannotConnect) {
  // 0 means no free port was found, so the test cannot go on.
  config_.lanPort = QuietFreePort();
  ASSERT_NE(config_.lanPort, 0);
  BoundRoutes all;
  all.usb = true;
  all.lan = true;
  Start(clock_, all);
  // The LAN URL is taken while the route is still bound.
  const std::string lanUrl = Url(1);
  Service().SetBoundRoutes(BoundRoutes{});
  const auto file = HostFile("TA_Package1.pkx", "x");
  const CurlResult lan = RunCurl({"-T", file.string(), lanUrl});
  // After standby ends, neither route accepts connections and the Unix socket file is gone.
  EXPECT_EQ(lan.exitCode, 7);  // could not connect
  EXPECT_EQ(lan.httpCode, 0);
  const CurlResult usb = RunCurl(Curl(0, {"-T", file.string()}));
  EXPECT_EQ(usb.exitCode, 7);
  EXPECT_FALSE(std::filesystem::exists(config_.socketPath));
  EXPECT_TRUE(ReceivedNames().empty());
}

TEST_F(ListenTest, DestroyingTheServiceEndsAListen) {
  ScaledClock real(1.0);
  Start(real);
  auto listen = ListenAsync();
  WaitUntil([&] { return Service().Progress().listening; }, "the listen waits");
  Stop();
  // Destroying the service ends a waiting listen with kTransferGeneralFailure.
  EXPECT_EQ(listen.get(), kTransferGeneralFailure);
}

TEST_F(ListenTest, DestroyingTheServiceDuringABodyLeavesNoFile) {
  Start(clock_);
  auto listen = ListenAsync();
  RawClient host = StartStalledPush(1, "TA_Package1.pkx", 100'000, 100);
  // A second push, held as pending while the first is mid-body, must get a 503 when the service is
  // destroyed.
  RawClient waiting = RawClient::Tcp(Service().BoundPort(1));
  waiting.Send("PUT /b.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\n\r\nb");
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the second push waits");
  Stop();
  EXPECT_EQ(listen.get(), kTransferGeneralFailure);
  EXPECT_EQ(waiting.ReadAll().rfind("HTTP/1.1 503", 0), 0u);
  EXPECT_TRUE(ReceivedNames().empty());
  EXPECT_TRUE(StagingNames().empty());
}

}  // namespace
}  // namespace pd::testing
