// Pushes with the real curl: what is stored, what the host is told, what the listen returns.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <fstream>

#include <string>
#include <vector>

#include "base/sim_file_system.h"
#include "base/text.h"
#include "sim_base/name_case_table.h"
#include "transfer/content_digest.h"
#include "transfer/transfer_fixture.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
namespace {

// Fixture for pushes made with the real curl. Each push goes to a listen that runs on another
// thread, so curl's answer and the listen's result can be checked together.
class PushTest : public TransferFixture {
 protected:
  // Pushes with curl while a listen runs; returns the listen's result.
  std::int32_t PushDuringListen(const std::vector<std::string>& curlArgs, CurlResult* answer) {
    // The listen is started first, so it is already waiting when curl's request arrives. get()
    // then blocks until the listen returns, which is after curl has received its answer.
    auto listen = ListenAsync();
    *answer = RunCurl(curlArgs);
    return listen.get();
  }

  // One clock shared by the tests that pass clock_ to Start. Tests that need exact times make
  // their own ManualClock instead.
  ScaledClock clock_{10.0};
};

// Runs the same push once on each of routes 0, 1 and 2 (see the INSTANTIATE line below).
class PushOnRouteTest : public PushTest, public ::testing::WithParamInterface<int> {};

TEST_P(PushOnRouteTest, StoresOneFileAndCallsBackOnTheListeningThread) {
  const int route = GetParam();
  // OnlyRoute(route) binds just the route under test, so the push can only arrive through it.
  Start(clock_, OnlyRoute(route));
  const auto file = HostFile("TA_Package1.pkx", "package body");

  // The listen's thread id is recorded inside the async task. The callback's recorded thread must
  // match it, not the test thread or a server thread.
  std::thread::id listenThread;
  auto listen = std::async(std::launch::async, [&] {
    listenThread = std::this_thread::get_id();
    return Service().Listen(50, &OnHostConnected);
  });
  const CurlResult answer = RunCurl(Curl(route, {"-T", file.string()}));
  const std::int32_t result = listen.get();

  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer.exitCode, 0);
  EXPECT_EQ(answer.httpCode, 201);
  // On success the body names each stored file, quoted, after a count with the singular "file".
  EXPECT_EQ(answer.body, "stored 1 file: \"TA_Package1.pkx\"");
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"TA_Package1.pkx"});
  EXPECT_EQ(Received("TA_Package1.pkx"), "package body");
  // Staging holds parts only while a push is in flight, so it must be empty after the commit.
  EXPECT_TRUE(StagingNames().empty());
  EXPECT_EQ(Callbacks().calls, 1);
  EXPECT_EQ(Callbacks().event, kListenEventHostConnected);
  EXPECT_EQ(Callbacks().param, route);
  EXPECT_EQ(Callbacks().thread.load(), listenThread);

  const TransferProgress p = Service().Progress();
  EXPECT_FALSE(p.inProgress);
  EXPECT_FALSE(p.listening);
  EXPECT_EQ(p.route, route);
  EXPECT_EQ(p.fileName, u"TA_Package1.pkx");
  // 12 is the length of "package body" (7 + 1 + 4). expectedBytes is set as well, because curl -T
  // sends a Content-Length.
  EXPECT_EQ(p.bytesReceived, 12u);
  EXPECT_EQ(p.expectedBytes, std::optional<std::uint64_t>(12));
  EXPECT_EQ(p.filesDone, 1);
  EXPECT_EQ(p.lastResult, 0);
}

// Route 0 appears as the Unix socket at config_.socketPath, and route 1 as the TCP port
// config_.lanPort. The first test below checks both.
INSTANTIATE_TEST_SUITE_P(Routes, PushOnRouteTest, ::testing::Values(0, 1, 2));

TEST_F(PushTest, BindsOnlyTheRoutesTheLibraryAllows) {
  // QuietFreePort returns 0 when it finds no free port. The assert stops the test then, rather
  // than binding an unknown port.
  config_.lanPort = QuietFreePort();
  ASSERT_NE(config_.lanPort, 0);
  Start(clock_, OnlyRoute(1));
  EXPECT_TRUE(Service().IsBound(1));
  EXPECT_FALSE(Service().IsBound(0));
  EXPECT_FALSE(Service().IsBound(2));
  EXPECT_FALSE(std::filesystem::exists(config_.socketPath));
  // An unbound route reports port 0.
  EXPECT_EQ(Service().BoundPort(2), 0);
  const std::uint16_t lanPort = Service().BoundPort(1);
  EXPECT_EQ(lanPort, config_.lanPort);

  // Rebinding to route 0 alone must create the socket file and release route 1's TCP port. The
  // RawClient line shows nothing accepts on that port any more.
  Service().SetBoundRoutes(OnlyRoute(0));
  EXPECT_TRUE(Service().IsBound(0));
  EXPECT_TRUE(std::filesystem::exists(config_.socketPath));
  EXPECT_FALSE(Service().IsBound(1));
  EXPECT_EQ(Service().BoundPort(1), 0);
  EXPECT_FALSE(RawClient::Tcp(lanPort).Connected());

  // Binding route 1 again takes the same configured port and removes the socket file.
  Service().SetBoundRoutes(OnlyRoute(1));
  EXPECT_EQ(Service().BoundPort(1), lanPort);
  EXPECT_FALSE(std::filesystem::exists(config_.socketPath));
}

TEST_F(PushTest, NamesTheFileAfterTheDecodedLastPathSegment) {
  Start(clock_);
  const auto file = HostFile("local.bin", "x");
  CurlResult answer;
  // The third argument to Curl is the request path. Only "data%20file%20%E3%83%87.bin" names the
  // file: %20 becomes a space and the other escapes become raw bytes.
  EXPECT_EQ(PushDuringListen(Curl(1, {"-T", file.string()},
                                  "/some/dir/data%20file%20%E3%83%87.bin"),
                             &answer),
            0);
  EXPECT_EQ(answer.httpCode, 201);
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"data file \xE3\x83\x87.bin"});
}

TEST_F(PushTest, MultipartPushStoresEveryFileAsOneTransfer) {
  Start(clock_);
  const auto a = HostFile("a.pkx", "AAA");
  const auto b = HostFile("TA_Package2.pkx", "BBBB");
  CurlResult answer;
  EXPECT_EQ(PushDuringListen(Curl(1, {"-F", "f=@" + a.string(), "-F", "g=@" + b.string(), "-F",
                                      "note=hello"}),
                             &answer),
            0);
  EXPECT_EQ(answer.httpCode, 201);
  EXPECT_EQ(answer.body, "stored 2 files: \"a.pkx\", \"TA_Package2.pkx\"");
  // The expected list is in byte order ('T' sorts before 'a'). The answer body above follows the
  // order of the parts instead.
  EXPECT_EQ(ReceivedNames(), (std::vector<std::string>{"TA_Package2.pkx", "a.pkx"}));
  EXPECT_EQ(Received("a.pkx"), "AAA");
  EXPECT_EQ(Received("TA_Package2.pkx"), "BBBB");
  // Two files but one callback: a multipart push counts as one transfer. filesDone, however,
  // counts each file.
  EXPECT_EQ(Callbacks().calls, 1);
  EXPECT_EQ(Service().Progress().filesDone, 2);
}

TEST_F(PushTest, MultipartPushIsAllOrNothing) {
  Start(clock_);
  const auto a = HostFile("a.pkx", "AAA");
  const auto b = HostFile("b.pkx", "BBB");
  struct Case {
    const char* what;
    std::vector<std::string> form;
    int http;
    std::int32_t result;
  };
  // Each case makes a different part fail. In the first two it is the second file, after a valid
  // first one. The form field "note" alone carries no file, which is malformed rather than empty.
  const Case cases[] = {
      {"second name refused", {"-F", "f=@" + a.string(), "-F", "f=@" + b.string() + ";filename=CON.pkx"},
       403, kTransferNameRefused},
      {"same name twice", {"-F", "f=@" + a.string(), "-F", "f=@" + b.string() + ";filename=A.PKX"},
       403, kTransferNameRefused},
      {"second digest wrong",
       {"-F", "f=@" + a.string(), "-F",
        "f=@" + b.string() + ";headers=\"Content-MD5: " + EncodeBase64(Md5Of("other")) + "\""},
       422, kTransferDigestMismatch},
      {"no file part", {"-F", "note=hello"}, 400, kTransferMalformed},
  };
  for (const auto& c : cases) {
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, c.form), &answer), c.result) << c.what;
    EXPECT_EQ(answer.httpCode, c.http) << c.what;
    // Error bodies must stay on one line.
    EXPECT_EQ(answer.body.find('\n'), std::string::npos) << c.what;
    // The valid first part of a refused push must not appear in the receive folder, and nothing
    // may remain in staging.
    EXPECT_TRUE(ReceivedNames().empty()) << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
}

TEST_F(PushTest, FailedMoveOfALaterPartLeavesTheReceiveFolderAsItWas) {
  // The host refuses to store one part when it is moved into place, after the parts before
  // it have been moved.
  std::u16string refused;
  // The lambda holds refused by reference, so each case only sets refused before its push. A
  // non-zero errno return makes the move of that one name fail.
  config_.moveFault = [&refused](const std::u16string& name) {
    return name == refused ? EIO : 0;
  };
  Start(clock_);
  const auto a = HostFile("a.pkx", "new A");
  const auto b = HostFile("b.pkx", "new B");
  const auto c = HostFile("c.pkx", "new C");
  struct Case {
    const char* what;
    std::u16string refused;
  };
  const Case cases[] = {
      {"second of three", u"b.pkx"},
      {"last of three", u"c.pkx"},
  };
  for (const auto& k : cases) {
    refused = k.refused;
    // Each case starts from a receive folder holding only the old a.pkx and c.pkx. The check below
    // then shows the earlier moves were undone, and that b.pkx, which had no old version, was
    // removed again.
    std::filesystem::remove_all(receive_);
    PutReceived("a.pkx", "old A");
    PutReceived("c.pkx", "old C");
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, {"-F", "f=@" + a.string(), "-F", "f=@" + b.string(),
                                        "-F", "f=@" + c.string()}),
                               &answer),
              kTransferGeneralFailure)
        << k.what;
    EXPECT_EQ(answer.httpCode, 500) << k.what;
    // The 500 body must say the move failed.
    EXPECT_NE(answer.body.find("cannot move"), std::string::npos) << k.what;
    EXPECT_EQ(ReceivedNames(), (std::vector<std::string>{"a.pkx", "c.pkx"})) << k.what;
    EXPECT_EQ(Received("a.pkx"), "old A") << k.what;
    EXPECT_EQ(Received("c.pkx"), "old C") << k.what;
    EXPECT_TRUE(StagingNames().empty()) << k.what;
  }
}

TEST_F(PushTest, MalformedMultipartBodyStoresNothing) {
  Start(clock_);
  // The part has no closing "--XYZ--" delimiter; the body just ends after "abc". The parser must
  // reject it, not store a truncated file.
  const auto body = HostFile(
      "body", "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.pkx\"\r\n\r\nabc");
  CurlResult answer;
  // The Content-Type header is set by hand and the bytes go raw with --data-binary, so curl builds
  // no multipart of its own.
  EXPECT_EQ(PushDuringListen(Curl(1, {"-H", "Content-Type: multipart/form-data; boundary=XYZ",
                                      "--data-binary", "@" + body.string()}),
                             &answer),
            kTransferMalformed);
  EXPECT_EQ(answer.httpCode, 400);
  EXPECT_TRUE(ReceivedNames().empty());
  EXPECT_TRUE(StagingNames().empty());
}

TEST_F(PushTest, RefusesNamesTheTerminalCannotHold) {
  Start(clock_);
  // "sub" exists as a folder, so "/sub" names a directory; it stays the only entry after every
  // refusal.
  std::filesystem::create_directories(receive_ / "sub");
  const auto file = HostFile("f", "data");
  // Escapes here reach the terminal encoded, so it is the decoded name that gets checked. For
  // example, %2F becomes a '/' inside a single segment, and %2E%2E becomes "..".
  const std::string paths[] = {
      "/CON",        "/con.txt", "/LPT1.log", "/Aux",  "/a%2Fb",  "/a%5Cb",
      "/..",         "/%2E%2E",  "/.",        "/C%3A", "/C%3Afoo", "/a%01b",
      "/a%7F",       "/%FF.pkx", "/name.",    "/name%20", "/a%2Ab", "/",
      "/dir/",       "/sub",     "/" + std::string(235, 'n'),
  };
  for (const auto& path : paths) {
    CurlResult answer;
    // --path-as-is stops curl from collapsing "/." and "/.." before sending. -X PUT keeps
    // --data-binary from making a POST.
    EXPECT_EQ(PushDuringListen(Curl(1, {"--path-as-is", "-X", "PUT", "--data-binary",
                                        "@" + file.string()},
                                    path),
                               &answer),
              kTransferNameRefused)
        << path;
    EXPECT_EQ(answer.httpCode, 403) << path;
    EXPECT_FALSE(answer.body.empty()) << path;
    EXPECT_EQ(answer.body.find('\n'), std::string::npos) << path;
    EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"sub"}) << path;
  }
  EXPECT_TRUE(StagingNames().empty());
}

// 86 Japanese characters: within the terminal's 255 units, but 258 bytes in UTF-8, more than
// the host file system holds in one name. Refused before the body, nothing changed.
TEST_F(PushTest, RefusesANameTheHostCannotHoldBeforeTheBody) {
  Start(clock_);
  std::string longName;
  std::string longPath;
  // Builds the raw name and its percent-encoded form together: 86 times 3 bytes gives 258 bytes.
  for (int i = 0; i < 86; ++i) {
    longName += "\xE3\x83\x87";
    longPath += "%E3%83%87";
  }
  const auto file = HostFile("f", std::string(100'000, 'd'));
  const auto a = HostFile("a.pkx", "new A");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string path;
  };
  // "Expect:" with no value makes curl drop its Expect header, so the body follows the headers at
  // once. The refusal must still come with nothing stored.
  const Case cases[] = {
      {"single, waiting for continue", {"-H", "Expect: 100-continue", "-T", file.string()},
       "/" + longPath},
      {"single, body sent at once", {"-H", "Expect:", "-T", file.string()}, "/" + longPath},
      {"second part of a multipart push",
       {"-F", "f=@" + a.string(), "-F", "g=@" + file.string() + ";filename=" + longName}, "/"},
  };
  for (const auto& c : cases) {
    // Restored before each case, so the multipart case shows that its valid first part, a.pkx, did
    // not replace the old one.
    PutReceived("a.pkx", "old A");
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, c.args, c.path), &answer), kTransferNameRefused) << c.what;
    EXPECT_EQ(answer.httpCode, 403) << c.what;
    EXPECT_EQ(answer.body,
              "file name takes 258 bytes in UTF-8; the terminal's drive holds names of at most "
              "255 bytes")
        << c.what;
    EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"a.pkx"}) << c.what;
    EXPECT_EQ(Received("a.pkx"), "old A") << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
}

TEST_F(PushTest, BrokenEscapeInTheNameIsMalformed) {
  Start(clock_);
  const auto file = HostFile("f", "data");
  CurlResult answer;
  // "%zz" is not a valid escape. That makes the request malformed (400), not a refused name (403).
  EXPECT_EQ(PushDuringListen(Curl(1, {"-T", file.string()}, "/a%zz"), &answer),
            kTransferMalformed);
  EXPECT_EQ(answer.httpCode, 400);
}

TEST_F(PushTest, AnswersBeforeTheBodyWhenTheHostWaitsForContinue) {
  Start(clock_);
  const auto file = HostFile("TA_Package1.pkx", "payload");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string path;
    int http;
    std::int32_t result;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"single", {"-T", file.string()}, "/", 201, 0, {"TA_Package1.pkx"}},
      {"single refused", {"-T", file.string()}, "/NUL", 403, kTransferNameRefused, {}},
      {"multipart", {"-F", "f=@" + file.string() + ";filename=m.pkx"}, "/", 201, 0, {"m.pkx"}},
  };
  for (const auto& c : cases) {
    // Cleared per case, so the stored list holds only what that case pushed.
    std::filesystem::remove_all(receive_);
    // The Expect header goes first, and the case's own arguments follow it.
    std::vector<std::string> args = {"-H", "Expect: 100-continue"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, args, c.path), &answer), c.result) << c.what;
    EXPECT_EQ(answer.httpCode, c.http) << c.what;
    EXPECT_EQ(ReceivedNames(), c.stored) << c.what;
  }
}

// curl -C resumes an upload by sending the rest of the file with a Content-Range; the
// terminal keeps no part of a file, so only a resume from the start (the whole file) is a
// push, and the tail alone is never stored as the file.
TEST_F(PushTest, ResumedCurlUploadIsStoredOnlyWhole) {
  Start(clock_);
  // 4096 bytes cycling through 'a' to 'z', so a stored tail would differ from the whole file.
  std::string content(4096, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  const auto file = HostFile("TA_Package7.pkx", content);
  struct Case {
    const char* resumeFrom;
    int httpCode;
    std::int32_t result;
    std::vector<std::string> received;
  };
  const Case cases[] = {
      {"2048", 400, kTransferMalformed, {}},  // Content-Range: bytes 2048-4095/4096
      {"-", 201, 0, {"TA_Package7.pkx"}},     // Content-Range: bytes 0-4095/4096
  };
  for (const auto& c : cases) {
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, {"-C", c.resumeFrom, "-T", file.string()}), &answer), c.result)
        << c.resumeFrom;
    EXPECT_EQ(answer.httpCode, c.httpCode) << c.resumeFrom << ": " << answer.body;
    EXPECT_TRUE(StagingNames().empty()) << c.resumeFrom;
    EXPECT_EQ(ReceivedNames(), c.received) << c.resumeFrom;
  }
  // The file holds the whole content after both cases, so the refused 2048 resume wrote nothing,
  // not even part of the file.
  EXPECT_EQ(Received("TA_Package7.pkx"), content);
}

TEST_F(PushTest, ChecksTheDigestsTheHostSends) {
  Start(clock_);
  const std::string content = "new package";
  const auto file = HostFile("TA_Package1.pkx", content);
  const std::string md5 = EncodeBase64(Md5Of(content));
  const std::string sha = EncodeBase64(Sha256Of(content));
  const std::string otherMd5 = EncodeBase64(Md5Of("x"));
  const std::string otherSha = EncodeBase64(Sha256Of("x"));
  struct Case {
    std::string header;
    int http;
    std::int32_t result;
  };
  // Every push here replaces an existing file, so success is 200 rather than 201. A digest of
  // other content gives 422; a digest that is not well formed, or one whose only algorithm the
  // terminal cannot check, gives 400.
  const Case cases[] = {
      {"Content-MD5: " + md5, 200, 0},  // replaces the existing file
      {"Content-MD5: " + otherMd5, 422, kTransferDigestMismatch},
      {"Digest: sha-256=" + sha, 200, 0},
      {"Digest: sha-256=" + otherSha, 422, kTransferDigestMismatch},
      {"Repr-Digest: sha-256=:" + sha + ":", 200, 0},
      {"Repr-Digest: sha-256=:" + otherSha + ":", 422, kTransferDigestMismatch},
      {"Content-MD5: not-a-digest", 400, kTransferMalformed},
      {"Repr-Digest: sha-512=:" + EncodeBase64(Sha512Of(content)) + ":", 200, 0},
      {"Repr-Digest: sha-512=:" + EncodeBase64(Sha512Of("x")) + ":", 422, kTransferDigestMismatch},
      // Only an algorithm the terminal cannot check: refused, not passed unchecked.
      {"Repr-Digest: crc32c=:AAAAAA==:", 400, kTransferMalformed},
      {"Digest: unixsum=1234", 400, kTransferMalformed},
      {"Digest: unixsum=1234, sha-256=" + sha, 200, 0},
  };
  for (const auto& c : cases) {
    // Reset before each case, so a refused push can be shown to leave "old" in place.
    PutReceived("TA_Package1.pkx", "old");
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, {"-H", c.header, "-T", file.string()}), &answer), c.result)
        << c.header;
    EXPECT_EQ(answer.httpCode, c.http) << c.header;
    // Either the whole new content is there or the old content is untouched; no mix is allowed.
    EXPECT_EQ(Received("TA_Package1.pkx"), c.result == 0 ? content : "old") << c.header;
    EXPECT_EQ(ReceivedNames().size(), 1u) << c.header;
    EXPECT_TRUE(StagingNames().empty()) << c.header;
  }
}

TEST_F(PushTest, DigestOfAMultipartRequestCoversTheWholeBody) {
  Start(clock_);
  const std::string body =
      "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.pkx\"\r\n\r\nnew A"
      "\r\n--XYZ\r\nContent-Disposition: form-data; name=\"g\"; filename=\"b.pkx\"\r\n\r\nnew B"
      "\r\n--XYZ--\r\n";
  const auto file = HostFile("body", body);
  struct Case {
    std::string header;
    int http;
    std::int32_t result;
  };
  // The digest is taken over the whole multipart body. A digest of one part's content ("new A") is
  // therefore a mismatch, and so is the body with an extra "x".
  const Case cases[] = {
      {"Repr-Digest: sha-256=:" + EncodeBase64(Sha256Of(body)) + ":", 200, 0},
      {"Content-Digest: sha-256=:" + EncodeBase64(Sha256Of("new A")) + ":", 422,
       kTransferDigestMismatch},
      {"Content-MD5: " + EncodeBase64(Md5Of(body + "x")), 422, kTransferDigestMismatch},
      {"Content-Digest: crc32c=:AAAAAA==:", 400, kTransferMalformed},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(receive_);
    // With a.pkx already present, success leaves two names (a and b) and new content in a.pkx.
    // Failure leaves a.pkx as it was and no b.pkx.
    PutReceived("a.pkx", "old A");
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, {"-H", "Content-Type: multipart/form-data; boundary=XYZ",
                                        "-H", c.header, "--data-binary", "@" + file.string()}),
                               &answer),
              c.result)
        << c.header;
    EXPECT_EQ(answer.httpCode, c.http) << c.header << ": " << answer.body;
    EXPECT_EQ(Received("a.pkx"), c.result == 0 ? "new A" : "old A") << c.header;
    EXPECT_EQ(ReceivedNames().size(), c.result == 0 ? 2u : 1u) << c.header;
    EXPECT_TRUE(StagingNames().empty()) << c.header;
  }
}

TEST_F(PushTest, ReportsAFullDriveAndKeepsWhatIsThere) {
  // Worked case: 600 bytes already stored plus a 500-byte push is 1100, over the 1000 quota, so
  // 507. Then 600 + 400 = 1000 fits, so the limit is inclusive.
  config_.quotaBytes = 1000;
  Start(clock_);
  PutReceived("old.bin", std::string(600, 'o'));
  const auto big = HostFile("big.bin", std::string(500, 'b'));
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  // The quota must hold whether the length is known from Content-Length, found only while reading
  // a chunked body, or carried inside multipart parts.
  const Case cases[] = {
      {"length known before the body", {"-T", big.string()}},
      {"chunked body", {"-H", "Transfer-Encoding: chunked", "-T", big.string()}},
      {"multipart", {"-F", "f=@" + big.string()}},
  };
  for (const auto& c : cases) {
    CurlResult answer;
    EXPECT_EQ(PushDuringListen(Curl(1, c.args), &answer), kTransferDriveFull) << c.what;
    EXPECT_EQ(answer.httpCode, 507) << c.what;
    EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"old.bin"}) << c.what;
    EXPECT_TRUE(StagingNames().empty()) << c.what;
  }
  const auto fits = HostFile("fits.bin", std::string(400, 'f'));
  CurlResult answer;
  EXPECT_EQ(PushDuringListen(Curl(1, {"-T", fits.string()}), &answer), 0);
  EXPECT_EQ(answer.httpCode, 201);
}

TEST_F(PushTest, StartRemovesOnlyThePartFilesACrashedRunLeftInTheStagingFolder) {
  // A kept old version goes only as a commit journal says (the crash-point matrix covers
  // those); one that no journal names may be the last copy of a file, so it stays.
  std::filesystem::create_directories(config_.stagingFolder);
  // Only the ".part" file goes. The ".keep" file and the unrelated notes.txt must still be there
  // after Start.
  for (const char* name : {"pd-4000000-17.part", "pd-1-3-0.keep", "notes.txt"}) {
    std::ofstream(config_.stagingFolder / name) << "left over";
  }
  Start(clock_);
  EXPECT_EQ(StagingNames(), (std::vector<std::string>{"notes.txt", "pd-1-3-0.keep"}));
}

TEST_F(PushTest, StagingFolderRemovedWhileRunningIsMadeAgain) {
  Start(clock_);
  // The staging folder is deleted after Start, so the push itself must create it again before
  // staging the file.
  std::filesystem::remove_all(config_.stagingFolder);
  const auto file = HostFile("TA_Package1.pkx", "x");
  CurlResult answer;
  EXPECT_EQ(PushDuringListen(Curl(1, {"-T", file.string()}), &answer), 0);
  EXPECT_EQ(answer.httpCode, 201) << answer.body;
  EXPECT_EQ(Received("TA_Package1.pkx"), "x");
  EXPECT_TRUE(std::filesystem::is_directory(config_.stagingFolder));
}

TEST_F(PushTest, ReplacesAFileWhoseNameDiffersOnlyInCase) {
  Start(clock_);
  // Replacing a file whose name differs only in case keeps the stored spelling, TA_PACKAGE1.PKX,
  // and changes only its content (200, not 201).
  PutReceived("TA_PACKAGE1.PKX", "old");
  const auto file = HostFile("TA_Package1.pkx", "new");
  CurlResult answer;
  EXPECT_EQ(PushDuringListen(Curl(1, {"-T", file.string()}), &answer), 0);
  EXPECT_EQ(answer.httpCode, 200);
  EXPECT_EQ(ReceivedNames(), std::vector<std::string>{"TA_PACKAGE1.PKX"});
  EXPECT_EQ(Received("TA_PACKAGE1.PKX"), "new");
}

// Every byte but the unreserved ones percent-encoded, for a name in a request target.
std::string PercentEncoded(const std::string& name) {
  // Percent-encodes every byte that is not alphanumeric or one of . - _ ~.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    // The cast makes bytes of 0x80 and up safe to pass to isalnum, and keeps c >> 4 in the range 0
    // to 15. For example, 0xFF becomes "%FF" and a space becomes "%20".
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

// Each pair of the case table pushed as two files: a second push under the asked name
// replaces the stored file (200) exactly when the terminal takes the two names for the
// same, and a multipart push carrying both is then refused as naming one file twice.
TEST_F(PushTest, NamesDifferingOnlyInCaseAreOneFileAsTheTerminalFoldsThem) {
  Start(clock_);
  const auto oldFile = HostFile("old.bin", "old");
  const auto newFile = HostFile("new.bin", "new");
  for (const auto& c : kNameCasePairs) {
    // Empties the receive folder but keeps the folder itself before each pair.
    for (const auto& e : std::filesystem::directory_iterator(receive_)) {
      std::filesystem::remove_all(e.path());
    }
    const std::string stored = sim::ToUtf8(c.stored);
    const std::string asked = sim::ToUtf8(c.asked);
    CurlResult answer;
    // The first push creates the stored name (201). The second push uses the asked spelling, and
    // its status shows whether the terminal folded the two names together.
    EXPECT_EQ(PushDuringListen(Curl(1, {"-T", oldFile.string()}, "/" + PercentEncoded(stored)),
                               &answer),
              0)
        << c.what;
    EXPECT_EQ(answer.httpCode, 201) << c.what << ": " << answer.body;
    EXPECT_EQ(PushDuringListen(Curl(1, {"-T", newFile.string()}, "/" + PercentEncoded(asked)),
                               &answer),
              0)
        << c.what;
    // When the names fold to one, the stored spelling is kept and only the content changes.
    // Otherwise both files exist with their own content.
    if (c.same) {
      EXPECT_EQ(answer.httpCode, 200) << c.what << ": " << answer.body;
      EXPECT_EQ(ReceivedNames(), std::vector<std::string>{stored}) << c.what;
      EXPECT_EQ(Received(stored), "new") << c.what;
    } else {
      EXPECT_EQ(answer.httpCode, 201) << c.what << ": " << answer.body;
      EXPECT_EQ(Received(stored), "old") << c.what;
      EXPECT_EQ(Received(asked), "new") << c.what;
    }

    for (const auto& e : std::filesystem::directory_iterator(receive_)) {
      std::filesystem::remove_all(e.path());
    }
    // Both names in one multipart push: if they fold to one, the terminal refuses the whole push
    // and stores neither file.
    const std::vector<std::string> both = {"-F", "f=@" + oldFile.string() + ";filename=" + stored,
                                           "-F", "f=@" + newFile.string() + ";filename=" + asked};
    EXPECT_EQ(PushDuringListen(Curl(1, both), &answer), c.same ? kTransferNameRefused : 0)
        << c.what;
    EXPECT_EQ(answer.httpCode, c.same ? 403 : 201) << c.what << ": " << answer.body;
    EXPECT_EQ(ReceivedNames().size(), c.same ? 0u : 2u) << c.what;
  }
}

TEST_F(PushTest, TheTerminalListsReceivedFilesInTheOrderTheyWereStored) {
  Start(clock_);
  SimFileSystem terminal(root_);
  // Lists the terminal's view of the received files through SimFileSystem. A failed FindFirstFile
  // yields an empty list rather than an error.
  const auto listed = [&] {
    std::vector<std::u16string> names;
    FindData data;
    const HFind find = terminal.FindFirstFile(u"\\FlashDisk\\QX_FILES\\drv1\\*", &data);
    if (find == InvalidFind()) return names;
    do {
      names.emplace_back(data.fileName);
    } while (terminal.FindNextFile(find, &data));
    terminal.FindClose(find);
    return names;
  };
  const auto b = HostFile("b.pkx", "B");
  const auto a = HostFile("a.pkx", "A");
  const auto zero = HostFile("0.pkx", "0");
  const auto replacing = HostFile("B.PKX", "new B");
  struct Step {
    std::vector<std::string> curl;
    std::vector<std::u16string> listed;
  };
  // The files of one push are listed in the order their parts were sent, and a later push appends
  // its file. Replacing b.pkx with B.PKX moves it to the end but keeps the stored name b.pkx.
  const Step steps[] = {
      // The files of one transfer in the order the host sent them.
      {{"-F", "f=@" + b.string(), "-F", "g=@" + a.string()}, {u"b.pkx", u"a.pkx"}},
      {{"-T", zero.string()}, {u"b.pkx", u"a.pkx", u"0.pkx"}},
      // A replaced file is a new entry.
      {{"-T", replacing.string()}, {u"a.pkx", u"0.pkx", u"b.pkx"}},
  };
  for (const auto& step : steps) {
    CurlResult answer;
    ASSERT_EQ(PushDuringListen(Curl(1, step.curl), &answer), 0) << answer.body;
    EXPECT_EQ(listed(), step.listed) << answer.body;
  }
  EXPECT_EQ(Received("b.pkx"), "new B");
}

TEST_F(PushTest, StoresALargeFileIntact) {
  Start(clock_, OnlyRoute(0));
  // 8 MiB plus 13 bytes; the index-based formula varies the bytes through the file. The comparison
  // is by SHA-256 of the stored file against the source.
  std::string content(8 * 1024 * 1024 + 13, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  const auto file = HostFile("TA_Package9.pkx", content);
  CurlResult answer;
  EXPECT_EQ(PushDuringListen(Curl(0, {"-T", file.string()}), &answer), 0);
  EXPECT_EQ(answer.httpCode, 201);
  EXPECT_EQ(Sha256Of(Received("TA_Package9.pkx")), Sha256Of(content));
  // bytesReceived must count every byte of the large file.
  EXPECT_EQ(Service().Progress().bytesReceived, content.size());
}

TEST_F(PushTest, StampsTheFileWithTheSimulatedTime) {
  ManualClock clock;
  // A manual clock moves only when advanced, so the stamp can be compared exactly.
  clock.Advance(123'456);
  Start(clock);
  const auto file = HostFile("TA_Package1.pkx", "x");
  // Pushed before the listen, so the listen claims it without letting time pass.
  CurlProcess curl(Curl(1, {"-T", file.string()}));
  // Waits until the terminal holds the push as pending. Listen then takes it immediately, and the
  // clock has no chance to move between the push and the stamp.
  WaitUntil([&] { return Service().Progress().pendingPushes == 1; }, "the push waits");
  EXPECT_EQ(Service().Listen(50, &OnHostConnected), 0);
  EXPECT_EQ(curl.Wait().httpCode, 201);
  struct stat st {};
  ASSERT_EQ(::stat((receive_ / "TA_Package1.pkx").c_str(), &st), 0);
  // Seconds and nanoseconds of the file's modification time combined into one count, which
  // FileTimeFromUnixNanos turns into the terminal's time.
  const std::int64_t nanos = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  EXPECT_EQ(FileTimeFromUnixNanos(nanos), clock.NowUtc());
}

TEST_F(PushTest, AnswersOtherRequestsWithoutTakingTheListen) {
  Start(clock_);
  // With no listen running, a request with no body and no method option gets 200 "not listening".
  // A DELETE gets 405.
  CurlResult status = RunCurl(Curl(1, {}));
  EXPECT_EQ(status.httpCode, 200);
  EXPECT_EQ(status.body, "not listening");
  CurlResult del = RunCurl(Curl(1, {"-X", "DELETE"}, "/TA_Package1.pkx"));
  EXPECT_EQ(del.httpCode, 405);
  // Neither request may be queued as a push or fire the callback.
  EXPECT_EQ(Service().Progress().pendingPushes, 0);
  EXPECT_EQ(Callbacks().calls, 0);
}

}  // namespace
}  // namespace pd::testing
