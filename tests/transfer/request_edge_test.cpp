// Requests curl would not send, and what the routes' sockets meet on disk.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/transfer_fixture.h"

namespace pd::sim::test_host {
namespace {

class RequestEdgeTest : public TransferFixture {
 protected:
  // Sends `request` raw while a listen runs; returns the listen's result and the answer.
  std::int32_t SendDuringListen(const std::string& request, std::string* answer) {
    auto listen = ListenAsync();
    RawClient c = RawClient::Tcp(Service().BoundPort(1));
    c.Send(request);
    *answer = c.ReadAll();
    return listen.get();
  }

  static std::string Body(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
  }

  ScaledClock clock_{10.0};
};

TEST_F(RequestEdgeTest, BrokenTransferRequestsEndTheListenAsMalformed) {
  Start(clock_);
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"length not a number", "PUT /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: 12x\r\n\r\n"},
      {"negative length", "PUT /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n"},
      {"bad chunk size", "PUT /a.pkx HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"multipart without boundary",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data\r\nContent-Length: 3\r\n"
       "\r\nabc"},
  };
  for (const auto& c : cases) {
    std::string answer;
    EXPECT_EQ(SendDuringListen(c.request, &answer), kTransferMalformed) << c.what;
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << c.what << ": " << answer;
    EXPECT_FALSE(Body(answer).empty()) << c.what;
    EXPECT_TRUE(ReceivedNames().empty()) << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
}

TEST_F(RequestEdgeTest, PutWithoutABodyStoresAnEmptyFile) {
  Start(clock_);
  std::string answer;
  EXPECT_EQ(SendDuringListen("PUT /empty.bin HTTP/1.1\r\nHost: t\r\n\r\n", &answer), 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer;
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"empty.bin"});
  EXPECT_EQ(Received("empty.bin"), "");
}

TEST_F(RequestEdgeTest, WhatIsNotHttpGetsAnAnswerAndLeavesTheListenWaiting) {
  ManualClock manual;
  Start(manual);
  RawClient c = RawClient::Tcp(Service().BoundPort(1));
  c.Send("HELLO THERE\r\n\r\n");
  const std::string answer = c.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_EQ(Body(answer), "malformed request\n");
  EXPECT_EQ(Service().Listen(1, &OnHostConnected), kListenTimeout);
  EXPECT_EQ(Callbacks().calls, 0);
}

TEST_F(RequestEdgeTest, StaleSocketFileIsReplaced) {
  // A socket file left behind by an earlier run that nobody answers on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, config_.socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(config_.socketPath));

  Start(clock_, OnlyRoute(0));
  EXPECT_TRUE(Service().IsBound(0));
  const auto file = HostFile("TA_Package1.pkx", "x");
  auto listen = ListenAsync();
  EXPECT_EQ(RunCurl(Curl(0, {"-T", file.string()})).httpCode, 201);
  EXPECT_EQ(listen.get(), 0);
}

TEST_F(RequestEdgeTest, RouteWhoseSocketCannotBeBoundDoesNotListen) {
  std::ofstream(config_.socketPath) << "not a socket";
  ManualClock manual;
  HttpTransferService service(manual, config_);
  service.SetBoundRoutes(OnlyRoute(0));
  EXPECT_FALSE(service.IsBound(0));
  EXPECT_NE(service.LastBindError().find("not a socket"), std::string::npos);
  EXPECT_EQ(service.Listen(50, &OnHostConnected), kTransferNoRoute);
  // The file that stood in the way is left alone.
  std::ifstream in(config_.socketPath);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "not a socket");
}

}  // namespace
}  // namespace pd::sim::test_host
