// Requests curl would not send, and what the routes' sockets meet on disk.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "transfer/listen_hub.h"
#include "transfer/push_session.h"
#include "transfer/request_stream.h"
#include "transfer/transfer_fixture.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
namespace {

// The helpers talk to route 1's TCP port in raw bytes and pull the answers apart by hand, so no
// client library can tidy a request or its answer.
class RequestEdgeTest : public TransferFixture {
 protected:
  // Sends `request` raw while a listen runs; returns the listen's result and the answer.
  std::int32_t SendDuringListen(const std::string& request, std::string* answer) {
    // The listen is started before connecting so that the push arrives while it runs; listen.get()
    // waits for its result only after the whole answer has been read.
    auto listen = ListenAsync();
    RawClient c = RawClient::Tcp(Service().BoundPort(1));
    c.Send(request);
    *answer = c.ReadAll();
    return listen.get();
  }

  // A request that needs no listen (HEAD).
  std::string SendAlone(const std::string& request) {
    // There is no listen here: HEAD is answered without one, as
    // ConditionsFollowTheTagTheHostWasGiven relies on.
    RawClient c = RawClient::Tcp(Service().BoundPort(1));
    c.Send(request);
    return c.ReadAll();
  }

  // The value of the answer's header field `name` (empty when absent).
  static std::string Field(const std::string& answer, const std::string& name) {
    // Because the search includes the leading CRLF, the status line can never match. A hit that
    // lies beyond the first blank line is in the body and counts as absent. Name matching is
    // case-sensitive.
    const auto at = answer.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > answer.find("\r\n\r\n")) return {};
    // The start skips the CRLF, the name and the colon with its blank. For "\r\nETag: " the name
    // has 4 letters, so the value begins 8 bytes after the hit.
    const auto begin = at + name.size() + 4;
    return answer.substr(begin, answer.find("\r\n", begin) - begin);
  }

  // The same request handed to a session in memory, admitted without a listen (as the
  // http_request fuzz target runs it); returns the answer and sets the push's result.
  std::string SendInMemory(const std::string& request, std::int32_t* result) {
    // Builds a hub with only the LAN route that admits the push at once, so no listen or socket is
    // needed; the fd of -1 marks a connection with no socket on route 1.
    ManualClock clock;
    ListenHub hub(clock, config_.pendingPushMs);
    BoundRoutes routes;
    routes.lan = true;
    hub.SetRoutes(routes);
    hub.SetAdmitAtOnce(true);
    std::atomic<std::uint64_t> serial{0};
    TransferContext context{config_, clock, hub, config_.stagingFolder, "pd-memory-", serial};
    Connection connection(/*fd=*/-1, /*route=*/1);
    auto stream = std::make_unique<MemoryStream>(request, StreamLimitsOf(config_));
    // The reference is taken before the stream is moved into the session. Answer() is read inside
    // the braces, while the session still owns the stream.
    const MemoryStream& memory = *stream;
    std::string answer;
    {
      PushSession session(context, connection, std::move(stream));
      session.Run();
      answer = memory.Answer();
    }
    *result = hub.Snapshot().lastResult;
    return answer;
  }

  // The status line of each answer (interim ones first).
  static std::vector<std::string> StatusLines(const std::string& answers) {
    std::vector<std::string> lines;
    // The first search finds the opening status line. Each later search looks only for a status
    // line right after a blank line, so "HTTP/1.1 " inside a body is not counted. For "HTTP/1.1
    // 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n…" the result is both lines.
    for (auto at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("\r\n\r\nHTTP/1.1 ", at + 1)) {
      // Only later hits begin with the blank line; the first begins with "HTTP", so it is left as
      // found.
      if (answers.compare(at, 4, "\r\n\r\n") == 0) at += 4;
      lines.push_back(answers.substr(at, answers.find("\r\n", at) - at));
    }
    return lines;
  }

  // Returns everything after the first blank line. When an interim answer comes first, that
  // includes the whole final answer.
  static std::string Body(const std::string& answer) {
    const auto at = answer.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : answer.substr(at + 4);
  }

  ScaledClock clock_{10.0};
};

// Each broken request must end the listen as malformed with a 400 that has a body, and leave
// neither a received nor a staged file behind.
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
  // The same fixture and listen setup is reused for each case. The empty checks show that no case
  // left a file behind for the next.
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
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
    // Framing faults default to the malformed result; only the precondition cases below set
    // kTransferNameRefused.
    std::int32_t result = kTransferMalformed;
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
      {"codings on two lines, chunked last", head +
           "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 501},
      // The version token exactly: a reader that looks only at the line's end, or splits at
      // any blank, takes these for HTTP/1.0 or 1.1.
      {"blank after the version",
       "PUT /a.pkx HTTP/1.0 \r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       400},
      {"tab after the version", "PUT /a.pkx HTTP/1.1\t\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"two blanks before the target", "PUT  /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc",
       400},
      // A part of a file (curl -C 2048 -T sends "bytes 2048-4095/4096" and the tail) is not a
      // file.
      {"range of the tail", head + "Content-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\ndef", 400},
      {"range of the tail on POST",
       "POST /a.pkx HTTP/1.1\r\nHost: t\r\nContent-Range: bytes 3-5/6\r\nContent-Length: 3\r\n\r\ndef",
       400},
      {"range of the head", head + "Content-Range: bytes 0-2/6\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"range of unknown length", head + "Content-Range: bytes 0-2/*\r\nContent-Length: 3\r\n\r\nabc",
       400},
      {"unsatisfied range form", head + "Content-Range: bytes */3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"whole range longer than the body", head +
           "Content-Range: bytes 0-5/6\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"whole range longer than the chunked body", chunked +
           "Content-Range: bytes 0-5/6\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
      {"range twice", head +
           "Content-Range: bytes 0-2/3\r\nContent-Range: bytes 0-2/3\r\nContent-Length: 3\r\n\r\nabc", 400},
      // Every line of a field: "identity" on the first does not hide "gzip" on the next.
      {"identity then gzip on two lines", head +
           "Content-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 415},
      {"identity then gzip in a list", head +
           "Content-Encoding: identity, gzip\r\nContent-Length: 3\r\n\r\nabc", 415},
      {"an expectation other than 100-continue", head + "Expect: 200-ok\r\nContent-Length: 3\r\n\r\nabc",
       417},
      {"100-continue then another expectation", head +
           "Expect: 100-continue\r\nExpect: x\r\nContent-Length: 3\r\n\r\nabc", 417},
      // Digests come in the head only; one in the trailer would read as checked.
      {"Digest in the trailer", chunked + "\r\n3\r\nabc\r\n0\r\nDigest: sha-256=AAAA\r\n\r\n", 400},
      {"Content-MD5 in the trailer", chunked +
           "\r\n3\r\nabc\r\n0\r\ncontent-md5: kAFQmDzST7DWlj99KOF/cg==\r\n\r\n", 400},
      {"Repr-Digest in the trailer", chunked + "\r\n3\r\nabc\r\n0\r\nRepr-Digest: sha-256=:AAAA:\r\n\r\n",
       400},
      {"Content-Digest in the trailer", chunked +
           "\r\n3\r\nabc\r\n0\r\nContent-Digest: sha-256=:AAAA:\r\n\r\n", 400},
      // Conditions on the file as it stands ("old", a tag the host never got).
      {"If-None-Match * on an existing name", head + "If-None-Match: *\r\nContent-Length: 3\r\n\r\nabc",
       412, kTransferNameRefused},
      {"If-Match with another tag", head + "If-Match: \"abc\"\r\nContent-Length: 3\r\n\r\nabc", 412,
       kTransferNameRefused},
      {"If-Match * on a missing name",
       "PUT /b.pkx HTTP/1.1\r\nHost: t\r\nIf-Match: *\r\nContent-Length: 3\r\n\r\nabc", 412,
       kTransferNameRefused},
      {"If-Unmodified-Since in the past", head +
           "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 3\r\n\r\nabc", 412,
       kTransferNameRefused},
      {"If-Unmodified-Since in the past, RFC 850 form", head +
           "If-Unmodified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\nContent-Length: 3\r\n\r\nabc", 412,
       kTransferNameRefused},
      {"If-Match decides before a future If-Unmodified-Since", head +
           "If-Match: \"abc\"\r\nIf-Unmodified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"
           "Content-Length: 3\r\n\r\nabc",
       412, kTransferNameRefused},
      {"If-None-Match * on an existing name in a multipart push",
       "POST / HTTP/1.1\r\nHost: t\r\nIf-None-Match: *\r\nContent-Type: multipart/form-data; boundary=B\r\n"
       "Content-Length: 75\r\n\r\n--B\r\nContent-Disposition: form-data; name=f; filename=a.pkx\r\n\r\nabc\r\n"
       "--B--\r\n",
       412, kTransferNameRefused},
  };
  for (const auto& c : cases) {
    // a.pkx is reset to "old" before each case, so the checks below show whether this request, and
    // this request alone, touched it.
    PutReceived("a.pkx", "old");
    std::string answer;
    EXPECT_EQ(SendDuringListen(c.request, &answer), c.result) << c.what;
    // rfind with position 0 only tests the prefix: the answer must begin with the expected status.
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u)
        << c.what << ": " << answer;
    // Checks that the body's first line feed is its last byte, so the text is a single line that
    // ends the answer.
    EXPECT_EQ(Body(answer).find('\n'), Body(answer).size() - 1) << c.what << ": " << answer;
    EXPECT_EQ(Received("a.pkx"), "old") << c.what;
    // Only a.pkx remains: a refused push must not leave a file under another name either.
    EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"a.pkx"}) << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
}

// Lawful but unusual framing must be read, with the decoded bytes stored in place of "old".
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
      {"same length on two lines and in a list", head +
           "Content-Length: 3\r\nContent-Length: 3, 3\r\n\r\nabc", "abc"},
      // What curl -C - sends for an upload from its start.
      {"range of the whole file", head + "Content-Range: bytes 0-2/3\r\nContent-Length: 3\r\n\r\nabc",
       "abc"},
      {"range of the whole file, chunked", head +
           "Content-Range: BYTES 0-2/3\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n",
       "abc"},
      {"identity on two lines", head +
           "Content-Encoding: identity\r\nContent-Encoding: Identity\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"100-continue in other case", head + "Expect: 100-Continue\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"If-None-Match with another tag", head +
           "If-None-Match: \"abc\", W/\"def\"\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"If-Unmodified-Since in the future", head +
           "If-Unmodified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"If-Unmodified-Since in the future, asctime form", head +
           "If-Unmodified-Since: Fri Jan  1 00:00:00 2100\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"If-Unmodified-Since that is not a date is ignored", head +
           "If-Unmodified-Since: yesterday\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"If-Match * on an existing name", head + "If-Match: *\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      // If-Unmodified-Since counts only without If-Match (RFC 9110 section 13.2.2).
      {"a past If-Unmodified-Since beside a true If-Match", head +
           "If-Match: *\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 3\r\n\r\nabc",
       "abc"},
      {"If-Modified-Since does not apply to a push", head +
           "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\nContent-Length: 3\r\n\r\nabc", "abc"},
      {"a field other than a digest in the trailer", head +
           "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Digest-Note: 1\r\n\r\n", "abc"},
  };
  for (const auto& c : cases) {
    PutReceived("a.pkx", "old");
    std::string answer;
    EXPECT_EQ(SendDuringListen(c.request, &answer), 0) << c.what;
    // The answer is 200 rather than 201 because each case replaces the existing "old" file; a new
    // name gets 201, as PutWithoutABodyStoresAnEmptyFile shows.
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << c.what << ": " << answer;
    EXPECT_EQ(Received("a.pkx"), c.stored) << c.what;
  }
}

// The tag a success or a HEAD gives is the one a condition compares with: a host that
// pushes "only if nobody changed it since" loses no one else's change.
TEST_F(RequestEdgeTest, ConditionsFollowTheTagTheHostWasGiven) {
  Start(clock_);
  // One tag is pushed per step, empty when the answer has none, so tags[1] is the first push's tag
  // and tags[4] is the tag after "xyz" replaced it.
  std::vector<std::string> tags;  // tags[i]: the ETag of step i's answer
  const auto put = [](const std::string& condition, const std::string& body) {
    return "PUT /a.pkx HTTP/1.1\r\nHost: t\r\n" + condition + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const auto head = [](const std::string& condition) {
    return "HEAD /a.pkx HTTP/1.1\r\nHost: t\r\n" + condition + "\r\n";
  };
  struct Step {
    const char* what;
    // The request is built lazily because later steps read tags that exist only once earlier steps
    // have run; the lambdas capture tags by reference.
    std::function<std::string()> request;
    bool push;  // needs a listen
    int status;
    std::string stored;  // a.pkx afterwards ("" = absent)
  };
  const Step steps[] = {
      {"HEAD of a missing name", [&] { return head(""); }, false, 404, ""},
      {"first push, only if new", [&] { return put("If-None-Match: *\r\n", "abc"); }, true, 201, "abc"},
      {"HEAD gives the same tag", [&] { return head(""); }, false, 200, "abc"},
      {"HEAD, if not that tag", [&] { return head("If-None-Match: " + tags[1] + "\r\n"); }, false, 304,
       "abc"},
      {"replace, if still that tag", [&] { return put("If-Match: " + tags[1] + "\r\n", "xyz"); }, true,
       200, "xyz"},
      {"replace again with the old tag", [&] { return put("If-Match: " + tags[1] + "\r\n", "123"); },
       true, 412, "xyz"},
      {"the same tag weak does not match strongly",
       [&] { return put("If-Match: W/" + tags[4] + "\r\n", "123"); }, true, 412, "xyz"},
      {"HEAD, if the old tag", [&] { return head("If-Match: " + tags[1] + "\r\n"); }, false, 412, "xyz"},
      {"replace, if one of the tags is current",
       [&] { return put("If-Match: \"x\", " + tags[4] + "\r\n", "end"); }, true, 200, "end"},
  };
  for (const auto& step : steps) {
    std::string answer;
    // Push steps need a running listen; HEAD steps are sent on their own.
    if (step.push) {
      SendDuringListen(step.request(), &answer);
    } else {
      answer = SendAlone(step.request());
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(step.status), 0), 0u) << step.what << ": " << answer;
    const std::string tag = Field(answer, "ETag");
    tags.push_back(tag);
    const bool success = step.status == 200 || step.status == 201;
    // A tag is given exactly for 200, 201 and 304. A 304 comes only from HEAD with If-None-Match
    // naming the current tag.
    EXPECT_EQ(!tag.empty(), success || step.status == 304) << step.what << ": " << answer;
    if (!tag.empty()) {
      EXPECT_EQ(tag.front(), '"') << step.what << ": a strong tag is quoted, without W/";
      EXPECT_FALSE(Field(answer, "Last-Modified").empty()) << step.what;
    }
    // A successful HEAD reports the stored size and sends no body; after step 1 it reports "abc",
    // so Content-Length is "3".
    if (!step.push && step.status == 200) {
      EXPECT_EQ(Field(answer, "Content-Length"), std::to_string(step.stored.size())) << step.what;
      EXPECT_EQ(Body(answer), "") << step.what;
    }
    // "" means absent. Since a.pkx is the only name ever pushed, the folder is empty exactly when
    // it is absent.
    EXPECT_EQ(ReceivedNames().empty(), step.stored.empty()) << step.what;
    if (!step.stored.empty()) {
      EXPECT_EQ(Received("a.pkx"), step.stored) << step.what;
    }
  }
  // Step 2's HEAD repeats step 1's tag. Steps 1 and 4 store "abc" and "xyz", both 3 bytes, yet
  // their tags differ, so the tag is not derived from size alone.
  EXPECT_EQ(tags[2], tags[1]);  // HEAD and the push's answer agree
  EXPECT_NE(tags[4], tags[1]);  // a new content of the same size has a new tag
  EXPECT_NE(tags[8], tags[4]);
}

// A condition holds at the moment the file goes into place, not only when the head arrived:
// a file that appears while the body is arriving makes If-None-Match: * fail.
TEST_F(RequestEdgeTest, ConditionIsCheckedAgainWhenTheFileGoesIntoPlace) {
  Start(clock_);
  auto listen = ListenAsync();
  RawClient c = RawClient::Tcp(Service().BoundPort(1));
  // Only 3 of the 6 announced body bytes are sent, so If-None-Match: * passes when the head
  // arrives, while c.pkx is still missing.
  c.Send("PUT /c.pkx HTTP/1.1\r\nHost: t\r\nIf-None-Match: *\r\nContent-Length: 6\r\n\r\nabc");
  // Waiting for the 3 bytes ensures the head has already been checked before the file appears;
  // otherwise only the early check would be tested.
  WaitUntil([&] { return Service().Progress().bytesReceived >= 3; }, "the first half of the body");
  PutReceived("c.pkx", "placed by hand");
  c.Send("def");
  const std::string answer = c.ReadAll();
  EXPECT_EQ(listen.get(), kTransferNameRefused);
  EXPECT_EQ(answer.rfind("HTTP/1.1 412", 0), 0u) << answer;
  // The hand-placed file survives and nothing stays in staging, so the late check leaves no
  // partial push behind.
  EXPECT_EQ(Received("c.pkx"), "placed by hand");
  EXPECT_TRUE(StagingNames().empty());
}

// The fuzz target's way in (a request in memory) leads to what a socket leads to.
TEST_F(RequestEdgeTest, RequestInMemoryIsAnsweredAsOverASocket) {
  Start(clock_);
  const std::string head = "PUT /a.pkx HTTP/1.1\r\nHost: t\r\n";
  const std::string requests[] = {
      head + "Content-Length: 3\r\n\r\nabc",
      head + "Transfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n0\r\n\r\n",
      head + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      head + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
      head + "If-None-Match: *\r\nContent-Length: 3\r\n\r\nabc",
      "PUT /a.pkx HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
  };
  // Each request is sent twice from the same start, a.pkx = "old": once over a socket during a
  // listen, and once in memory.
  for (const auto& request : requests) {
    PutReceived("a.pkx", "old");
    std::string overSocket;
    const std::int32_t socketResult = SendDuringListen(request, &overSocket);
    // The socket run's file is saved now, because the next PutReceived resets a.pkx before the
    // memory run.
    const std::string socketFile = Received("a.pkx");
    PutReceived("a.pkx", "old");
    std::int32_t memoryResult = 1;
    const std::string inMemory = SendInMemory(request, &memoryResult);
    EXPECT_EQ(memoryResult, socketResult) << request;
    EXPECT_EQ(StatusLines(inMemory), StatusLines(overSocket)) << request;
    // Only the part from the last blank line on is compared, that is the final body; header fields
    // are left out of the comparison.
    EXPECT_EQ(inMemory.substr(inMemory.rfind("\r\n\r\n")), overSocket.substr(overSocket.rfind("\r\n\r\n")))
        << request;
    // Both runs must leave a.pkx with the same content, whether replaced or kept as "old".
    EXPECT_EQ(Received("a.pkx"), socketFile) << request;
    EXPECT_TRUE(StagingNames().empty()) << request;
  }
}

TEST_F(RequestEdgeTest, CompressedBodyIsRefusedUndecoded) {
  Start(clock_);
  const unsigned char gzipHello[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                     0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};
  const std::string body(reinterpret_cast<const char*>(gzipHello), sizeof gzipHello);
  // The same bytes are sent under each coding label. The service must refuse them with 415 and a
  // malformed result without decoding, and store nothing.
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
  // The 99 X-F fields plus Host and Content-Length make 101 fields in the first case.
  for (int i = 0; i < 99; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
  std::string largeFields;
  // Five fields of 7000 'v's each come to about 35 KB of field text, counting names and line ends.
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
    // No listen is running: the head must be refused on its own, before any push is left pending.
    RawClient host = RawClient::Tcp(Service().BoundPort(1));
    host.Send("PUT /a.pkx HTTP/1.1\r\n" + c.fields + "Content-Length: 1\r\n\r\nx");
    const std::string answer = host.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << c.what << ": " << answer;
    EXPECT_EQ(Service().Progress().pendingPushes, 0) << c.what;
  }
  // A hundred fields are within the bound.
  std::string answer;
  // Without Host there are 99 fields plus Content-Length, 100 in all, which is accepted and stores
  // "x".
  EXPECT_EQ(SendDuringListen("PUT /a.pkx HTTP/1.1\r\n" + manyFields + "Content-Length: 1\r\n\r\nx",
                             &answer),
            0);
  EXPECT_EQ(Received("a.pkx"), "x");
}

TEST_F(RequestEdgeTest, PutWithoutABodyStoresAnEmptyFile) {
  Start(clock_);
  std::string answer;
  // With neither a length nor a coding the body is empty; a.pkx does not exist, so a new empty
  // file is created and the answer is 201.
  EXPECT_EQ(SendDuringListen("PUT /empty.bin HTTP/1.1\r\nHost: t\r\n\r\n", &answer), 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 201", 0), 0u) << answer;
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"empty.bin"});
  EXPECT_EQ(Received("empty.bin"), "");
}

TEST_F(RequestEdgeTest, WhatIsNotHttpGetsAnAnswerAndLeavesTheListenWaiting) {
  ManualClock manual;
  Start(manual);
  RawClient c = RawClient::Tcp(Service().BoundPort(1));
  // A line that is not a request still gets a 400 with the plain "malformed request" body.
  c.Send("HELLO THERE\r\n\r\n");
  const std::string answer = c.ReadAll();
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  EXPECT_EQ(Body(answer), "malformed request\n");
  // After the bad request the listen still waits and times out, and no host-connected callback was
  // made, so the garbage was never taken for a host.
  EXPECT_EQ(Service().Listen(1, &OnHostConnected), kListenTimeout);
  EXPECT_EQ(Callbacks().calls, 0);
}

TEST_F(RequestEdgeTest, StaleSocketFileIsReplaced) {
  // A socket file left behind by an earlier run that nobody answers on.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // strncpy copies at most size-1 bytes, so the zeroed last byte of sun_path stays as the
  // terminator.
  std::strncpy(addr.sun_path, config_.socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(config_.socketPath));

  // Route 0 must still bind over the leftover file and carry a real curl upload through to a 201.
  Start(clock_, OnlyRoute(0));
  EXPECT_TRUE(Service().IsBound(0));
  const auto file = HostFile("TA_Package1.pkx", "x");
  auto listen = ListenAsync();
  EXPECT_EQ(RunCurl(Curl(0, {"-T", file.string()})).httpCode, 201);
  EXPECT_EQ(listen.get(), 0);
}

TEST_F(RequestEdgeTest, RouteWhoseSocketCannotBeBoundDoesNotListen) {
  // A regular file sits where route 0's socket would go.
  std::ofstream(config_.socketPath) << "not a socket";
  ManualClock manual;
  HttpTransferService service(manual, config_);
  service.SetBoundRoutes(OnlyRoute(0));
  // Binding fails, the error text names the cause, and with no bound route the listen ends at once
  // with kTransferNoRoute.
  EXPECT_FALSE(service.IsBound(0));
  EXPECT_NE(service.LastBindError().find("not a socket"), std::string::npos);
  EXPECT_EQ(service.Listen(50, &OnHostConnected), kTransferNoRoute);
  // The file that stood in the way is left alone.
  std::ifstream in(config_.socketPath);
  std::string text;
  // The file still reads "not a socket", so the failed bind neither removed nor rewrote it.
  std::getline(in, text);
  EXPECT_EQ(text, "not a socket");
}

}  // namespace
}  // namespace pd::testing
