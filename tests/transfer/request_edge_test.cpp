// Requests curl would not send, and what the routes' sockets meet on disk.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/transfer_fixture.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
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

// Requests whose body length is ambiguous (the shapes used to smuggle a second request past
// a front end) or whose framing is broken: refused, and the file already there is kept.
TEST_F(RequestEdgeTest, AmbiguousOrBrokenFramingChangesNothing) {
  Start(clock_);
  const std::string head = "PUT /a.pkx HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"length and chunked", head + "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nX",
       400},
      {"chunked and length", head + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"coding other than chunked", head + "Transfer-Encoding: gzip\r\n\r\nabc", 400},
      {"identity coding", head + "Transfer-Encoding: identity\r\n\r\nabc", 400},
      {"chunked not last", head + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"chunked twice", head + "Transfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"second coding field", head +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"look-alike coding", head + "Transfer-Encoding: xchunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"empty coding", head + "Transfer-Encoding: \r\n\r\nabc", 400},
      {"unknown coding under chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       501},
      {"chunked in HTTP/1.0",
       "PUT /a.pkx HTTP/1.0\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"blank before the colon", head + "Transfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\nabc",
       400},
      {"two lengths", head + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400},
      {"length list", head + "Content-Length: 3, 5\r\n\r\nabcde", 400},
      {"signed length", head + "Content-Length: +3\r\n\r\nabc", 400},
      {"hex length", head + "Content-Length: 0x3\r\n\r\nabc", 400},
      {"two numbers", head + "Content-Length: 3 3\r\n\r\nabc", 400},
      {"empty length", head + "Content-Length: \r\n\r\nabc", 400},
      {"a length of commas only beside a length",
       head + "Content-Length: ,\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"huge length", head + "Content-Length: 99999999999999999999\r\n\r\nabc", 400},
      {"chunk data longer than its size", head +
           "Transfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", 400},
      {"chunk data shorter than its size", head +
           "Transfer-Encoding: chunked\r\n\r\n5\r\nabc\r\n0\r\n\r\n", 400},
      {"negative chunk size", head + "Transfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n", 400},
      {"prefixed chunk size", head + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n", 400},
      {"blank after chunk size", head + "Transfer-Encoding: chunked\r\n\r\n3 \r\nabc\r\n0\r\n\r\n", 400},
      {"empty chunk size", head + "Transfer-Encoding: chunked\r\n\r\n\r\nabc\r\n0\r\n\r\n", 400},
      {"overflowing chunk size", head +
           "Transfer-Encoding: chunked\r\n\r\n10000000000000003\r\nabc\r\n0\r\n\r\n", 400},
      {"bare line feeds", head + "Transfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n", 400},
      // Skipped by one reader and the end of the head for another: 0 or 5 bytes of body.
      {"bare line feed in the head", head + "\nContent-Length: 5\r\n\r\nhello", 400},
      {"control character in an extension", head +
           "Transfer-Encoding: chunked\r\n\r\n3;a\x01\r\nabc\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    PutReceived("a.pkx", "old");
    std::string answer;
    EXPECT_EQ(SendDuringListen(c.request, &answer), kTransferMalformed) << c.what;
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u)
        << c.what << ": " << answer;
    EXPECT_EQ(Body(answer).find('\n'), Body(answer).size() - 1) << c.what << ": " << answer;
    EXPECT_EQ(Received("a.pkx"), "old") << c.what;
    EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"a.pkx"}) << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
}

TEST_F(RequestEdgeTest, FramingWithinTheRulesIsRead) {
  Start(clock_);
  const std::string head = "PUT /a.pkx HTTP/1.1\r\nHost: t\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string stored;
  };
  const Case cases[] = {
      {"chunked in other case", head + "Transfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"tab before the coding", head + "Transfer-Encoding:\tchunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"upper-case hex, extensions, trailer", head +
           "Transfer-Encoding: chunked\r\n\r\nA;x=1\r\n0123456789\r\n2 ;y\r\nab\r\n0\r\nX-T: 1\r\n\r\n",
       "0123456789ab"},
      {"same length twice", head + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"same length listed twice", head + "Content-Length: 3, 3\r\n\r\nabc", "abc"},
      {"HTTP/1.0 with a length", "PUT /a.pkx HTTP/1.0\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc",
       "abc"},
  };
  for (const auto& c : cases) {
    PutReceived("a.pkx", "old");
    std::string answer;
    EXPECT_EQ(SendDuringListen(c.request, &answer), 0) << c.what;
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << c.what << ": " << answer;
    EXPECT_EQ(Received("a.pkx"), c.stored) << c.what;
  }
}

TEST_F(RequestEdgeTest, CompressedBodyIsRefusedUndecoded) {
  Start(clock_);
  const unsigned char gzipHello[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                     0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};
  const std::string body(reinterpret_cast<const char*>(gzipHello), sizeof gzipHello);
  for (const char* coding : {"gzip", "deflate", "br"}) {
    std::string answer;
    EXPECT_EQ(SendDuringListen("PUT /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Encoding: " +
                                   std::string(coding) + "\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body,
                               &answer),
              kTransferMalformed)
        << coding;
    EXPECT_EQ(answer.rfind("HTTP/1.1 415", 0), 0u) << coding << ": " << answer;
    EXPECT_TRUE(ReceivedNames().empty()) << coding;
  }
}

TEST_F(RequestEdgeTest, HeadWithTooManyOrTooLargeFieldsIsRefusedAtOnce) {
  Start(clock_);
  std::string manyFields;
  for (int i = 0; i < 99; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
  std::string largeFields;
  for (int i = 0; i < 5; ++i) largeFields += "X-L" + std::to_string(i) + ": " + std::string(7000, 'v') + "\r\n";
  struct Case {
    const char* what;
    std::string fields;
  };
  const Case cases[] = {
      {"101 fields", "Host: t\r\n" + manyFields},
      {"35 KB of fields", "Host: t\r\n" + largeFields},
  };
  for (const auto& c : cases) {
    RawClient host = RawClient::Tcp(Service().BoundPort(1));
    host.Send("PUT /a.pkx HTTP/1.1\r\n" + c.fields + "Content-Length: 1\r\n\r\nx");
    const std::string answer = host.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << c.what << ": " << answer;
    EXPECT_EQ(Service().Progress().pendingPushes, 0) << c.what;
  }
  // A hundred fields are within the bound.
  std::string answer;
  EXPECT_EQ(SendDuringListen("PUT /a.pkx HTTP/1.1\r\n" + manyFields + "Content-Length: 1\r\n\r\nx",
                             &answer),
            0);
  EXPECT_EQ(Received("a.pkx"), "x");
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
}  // namespace pd::testing
