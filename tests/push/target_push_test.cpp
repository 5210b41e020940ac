/*
 * Drives TargetPush against scripted or simulated terminals on a ManualClock, so waits and
 * timeouts become exact numbers. The tests cover the PUT, HEAD and multipart POST traffic, listen
 * waits, cuts, rules for existing names, the check after storing, fleet isolation and resumption
 * from the terminal's offset. Host files are written to a per-instance temporary folder and read
 * back through ReadHostFile before each push.
 */
#include "push/target_push.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "push/fleet.h"
#include "push/report.h"
#include "scripted_transport.h"
#include "upload_terminal.h"

namespace pd::push {
namespace {

using testing::Answer;
using testing::Cut;
using testing::Refused;
using testing::ScriptedTransport;
using testing::Step;

class HostFiles {
 public:
  // The process id and a counter keep folders apart across test processes and across fixtures in
  // one process.
  HostFiles() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pd-push-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
  }
  ~HostFiles() { std::filesystem::remove_all(dir_); }
  HostFile Add(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The temporary stream is flushed and closed at the end of the statement, before ReadHostFile
    // opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    std::string error;
    HostFile f = ReadHostFile(path.string(), &error);
    EXPECT_EQ(error, "");
    return f;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

// Dereferences the parsed target directly, so the URL must parse.
Target Lan() { return *ParseTarget("http://127.0.0.1:50080/", [](auto&) { return false; }).target; }

// What a terminal that describes stored names answers to HEAD for `bytes` bytes.
Step Described(std::uint64_t bytes, const std::string& etag = "\"e1\"") {
  // The default tag equals the ETag that the scripted PUTs answer with, so size and tag both match
  // a 3-byte file.
  return Answer(200, {{"ETag", etag}, {"Content-Length", std::to_string(bytes)}});
}

class TargetPushTest : public ::testing::Test {
 protected:
  // Records a phase only when it differs from the previous one, so repeated reports collapse into
  // the phase sequence that the tests compare.
  TargetResult Push(const std::vector<HostFile>& files) {
    return TargetPush(target_, files, options_, transport_, clock_,
                      [this](const TargetProgress& p) {
                        if (phases_.empty() || phases_.back() != p.phase) phases_.push_back(p.phase);
                      })
        .Run();
  }
  HostFiles host_;
  Target target_ = Lan();
  PushOptions options_;
  // Declared before transport_, which holds a reference to it, so it is constructed first.
  ManualClock clock_;
  ScriptedTransport transport_{clock_};
  std::vector<std::string> phases_;
};

TEST_F(TargetPushTest, SendsTheDigestAndNameAndChecksTheStoredNameWithHead) {
  const HostFile abc = host_.Add("TA_Package1.pkx", "abc");
  transport_.Script("PUT", {Answer(201, {{"ETag", "\"e1\""}}, "stored 1 file\n")});
  transport_.Script("HEAD", {Described(3)});
  const TargetResult r = Push({abc});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(transport_.Trace(), (std::vector<std::string>{"PUT /TA_Package1.pkx",
                                                          "HEAD /TA_Package1.pkx"}));
  const HttpRequest put = transport_.Requests()[0].request;
  // sha-256 of "abc".
  EXPECT_EQ(FieldValue(put.fields, "Repr-Digest"),
            "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:");
  // "*" is what the default rule for existing names sends: the terminal must not already hold the
  // name.
  EXPECT_EQ(FieldValue(put.fields, "If-None-Match"), "*");
  EXPECT_EQ(put.body.offset, 0u);
  EXPECT_EQ(put.body.length, 3u);
  EXPECT_EQ(r.files[0].state, FileState::kStored);
  EXPECT_EQ(r.files[0].verified, "head");
  EXPECT_EQ(phases_, (std::vector<std::string>{"waiting for a listen", "pushing", "verifying",
                                               "done"}));
}

TEST_F(TargetPushTest, WaitsForAListenWithGrowingWaitsAndHonoursRetryAfter) {
  const HostFile f = host_.Add("a.bin", "0123456789");
  transport_.Script("PUT", {Refused(), Refused(), Refused(),
                            Answer(503, {{"Retry-After", "1"}}, "no listen\n"), Answer(201)});
  transport_.Script("HEAD", {Described(10)});
  const TargetResult r = Push({f});
  ASSERT_TRUE(r.ok) << r.reason;
  // 100 + 200 + 400 ms between the refusals, then the second that Retry-After asked for.
  EXPECT_EQ(r.elapsedMs, 100 + 200 + 400 + 1000);
  EXPECT_EQ(transport_.Trace().size(), 6u);
}

TEST_F(TargetPushTest, GivesUpWhenNoListenComesWithinTheTimeout) {
  const HostFile f = host_.Add("a.bin", "x");
  options_.timeoutMs = 5000;
  transport_.Fallback("PUT", Refused());
  // Every PUT is refused, so the push can only end at the 5000 ms timeout.
  const TargetResult r = Push({f});
  EXPECT_FALSE(r.ok);
  EXPECT_LE(r.elapsedMs, 5000);
  EXPECT_GE(r.elapsedMs, 5000 - 2000);  // no wait longer than the cap is left unused
  EXPECT_NE(r.reason.find("no listen"), std::string::npos) << r.reason;
  // The reason carries both the last failure and the timeout, given in seconds.
  EXPECT_NE(r.reason.find("no progress within 5 s"), std::string::npos) << r.reason;
  EXPECT_EQ(r.files[0].state, FileState::kFailed);
}

TEST_F(TargetPushTest, StartsAgainAfterAnInterruptionWhileEachTryGetsFurther) {
  const HostFile f = host_.Add("a.bin", std::string(10000, 'z'));
  options_.timeoutMs = 3000;
  // Each cut gets further (2000, then 6000 bytes), so the 3000 ms timeout does not end the push.
  transport_.Script("PUT", {Cut(2000), Cut(6000), Answer(201)});
  transport_.Script("HEAD", {Described(10000)});
  const TargetResult r = Push({f});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.files[0].restarts, 2);
  // An offset of 0 in every PUT shows that each retry sent the file from its first byte.
  for (const auto& sent : transport_.Requests()) {
    if (sent.request.method == "PUT") {
      EXPECT_EQ(sent.request.body.offset, 0u);
    }
  }
}

TEST_F(TargetPushTest, AnInterruptionThatRepeatsWithoutProgressEndsAtTheTimeout) {
  const HostFile f = host_.Add("a.bin", std::string(10000, 'z'));
  options_.timeoutMs = 3000;
  // Every try breaks after the same 10 bytes and takes 100 ms, so there is no progress and the
  // timeout must end it.
  Step cut = Cut(10);
  cut.takesMs = 100;
  transport_.Fallback("PUT", cut);
  const TargetResult r = Push({f});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.reason.find("Connection reset"), std::string::npos) << r.reason;
  // The bound allows the 100 ms of the try that was running when the timeout came.
  EXPECT_LE(r.elapsedMs, 3000 + 100);
}

// What each choice about a name already on the terminal sends and makes of a 412.
TEST_F(TargetPushTest, ExistingNamesFollowTheChosenRule) {
  // "" in `ifNoneMatch` is the expected header value when no precondition is sent.
  struct Case {
    Existing existing;
    const char* ifNoneMatch;
    bool ok;
    FileState state;
  };
  const Case cases[] = {
      {Existing::kRefuse, "*", false, FileState::kFailed},
      {Existing::kKeep, "*", true, FileState::kKept},
      {Existing::kReplace, "", true, FileState::kReplaced},
  };
  const HostFile f = host_.Add("a.bin", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.existing));
    // A fresh transport per case gives empty queues and an empty request log; only the clock is
    // shared.
    ScriptedTransport transport(clock_);
    // A terminal that honours the precondition: 412 when it is sent, else 200 (replaced).
    Step put;
    put.make = [](const HttpRequest& req) {
      HttpResponse r;
      r.status = FieldValue(req.fields, "If-None-Match") == "*" ? 412 : 200;
      r.body = r.status == 412 ? "a file of that name is already on the terminal\n" : "";
      return r;
    };
    transport.Script("PUT", {put});
    transport.Script("HEAD", {Described(3)});
    // options_ is shared across cases, so each case sets the rule before its run.
    options_.existing = c.existing;
    const TargetResult r = TargetPush(target_, {f}, options_, transport, clock_).Run();
    EXPECT_EQ(FieldValue(transport.Requests()[0].request.fields, "If-None-Match"), c.ifNoneMatch);
    EXPECT_EQ(r.ok, c.ok) << r.reason;
    EXPECT_EQ(r.files[0].state, c.state);
    if (!c.ok) {
      EXPECT_NE(r.reason.find("412"), std::string::npos) << r.reason;
    }
  }
}

// What HEAD after a stored push can say, and what the tool makes of it.
TEST_F(TargetPushTest, HeadAfterThePushConfirmsOrFailsTheFile) {
  struct Case {
    const char* what;
    Step put;
    Step head;
    bool ok;
    const char* verified;
    const char* reason;
  };
  // An expected `reason` of "" always matches, because find("") returns 0. The ok cases therefore
  // check only `ok` and `verified`.
  const Case cases[] = {
      {"described, same size and tag", Answer(201, {{"ETag", "\"e1\""}}), Described(3), true,
       "head", ""},
      {"terminal that does not describe names", Answer(201), Answer(200, {}, "listening\n"),
       true, "digest", ""},
      {"other size", Answer(201), Described(2), false, "head", "2 bytes"},
      {"changed since", Answer(201, {{"ETag", "\"e1\""}}), Described(3, "\"e2\""), false, "head",
       "changed"},
      {"other digest", Answer(201),
       Answer(200, {{"ETag", "\"e1\""}, {"Repr-Digest", "sha-256=:AAAA:"}}), false, "head",
       "sha-256"},
      {"same digest", Answer(201),
       Answer(200, {{"ETag", "\"e1\""},
                    {"Repr-Digest", "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:"}}),
       true, "head", ""},
      {"gone", Answer(201), Answer(404), false, "digest", "no such file"},
  };
  const HostFile f = host_.Add("a.bin", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedTransport transport(clock_);
    transport.Script("PUT", {c.put});
    transport.Script("HEAD", {c.head});
    // The target run has no progress callback here, so phases_ is not touched.
    const TargetResult r = TargetPush(target_, {f}, options_, transport, clock_).Run();
    EXPECT_EQ(r.ok, c.ok) << r.reason;
    if (c.ok) {
      EXPECT_EQ(r.files[0].verified, c.verified);
    }
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

TEST_F(TargetPushTest, ARefusedFileStopsTheTargetWithTheTerminalsReason) {
  const HostFile a = host_.Add("a.bin", "a");
  const HostFile bad = host_.Add("b.bin", "b");
  const HostFile c = host_.Add("c.bin", "c");
  transport_.Script("PUT", {Answer(201), Answer(403, {}, "refused file name: b.bin\n")});
  // The fallback answers every HEAD. Only a.bin gets one, because verification follows a stored
  // PUT only.
  transport_.Fallback("HEAD", Described(1));
  const TargetResult r = Push({a, bad, c});
  EXPECT_FALSE(r.ok);
  // The reason is the file name, the status and the terminal's body text, with the trailing
  // newline removed.
  EXPECT_EQ(r.reason, "b.bin: HTTP 403, refused file name: b.bin");
  EXPECT_EQ(r.Stored(), 1);
  // c.bin is never sent after the refusal, so it stays pending.
  EXPECT_EQ(r.files[2].state, FileState::kPending);
  EXPECT_EQ(transport_.Trace(),
            (std::vector<std::string>{"PUT /a.bin", "HEAD /a.bin", "PUT /b.bin"}));
}

TEST_F(TargetPushTest, TogetherSendsOneMultipartPushAndChecksEveryName) {
  const HostFile a = host_.Add("notes.txt", "abc");
  const HostFile b = host_.Add("TA_Package3.pkx", "0123456789");
  options_.together = true;
  // The first multipart POST is cut after 5 bytes and the second one is stored. The retry is
  // counted on the first file, as the last check expects.
  transport_.Script("POST", {Cut(5), Answer(201)});
  transport_.Script("HEAD", {Described(3), Described(10)});
  const TargetResult r = Push({a, b});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(transport_.Trace(), (std::vector<std::string>{"POST /", "POST /", "HEAD /notes.txt",
                                                          "HEAD /TA_Package3.pkx"}));
  const HttpRequest post = transport_.Requests()[1].request;
  ASSERT_EQ(post.parts.size(), 2u);
  EXPECT_EQ(post.parts[0].name, "notes.txt");
  EXPECT_EQ(post.parts[1].path, b.path);
  // Each part carries its own digest, while If-None-Match is sent once on the whole POST.
  EXPECT_EQ(FieldValue(post.parts[0].fields, "Repr-Digest"),
            "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:");
  EXPECT_EQ(FieldValue(post.fields, "If-None-Match"), "*");
  EXPECT_EQ(r.Stored(), 2);
  EXPECT_EQ(r.files[0].restarts, 1);
}

TEST_F(TargetPushTest, TogetherRefusedLeavesEveryFileFailed) {
  const HostFile a = host_.Add("notes.txt", "abc");
  const HostFile b = host_.Add("TA_Package3.pkx", "0123456789");
  options_.together = true;
  transport_.Script("POST", {Answer(403, {}, "refused file name: x\n")});
  const TargetResult r = Push({a, b});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.Stored(), 0);
  EXPECT_NE(r.reason.find("HTTP 403"), std::string::npos) << r.reason;
  EXPECT_NE(r.reason.find("nothing was stored"), std::string::npos) << r.reason;
  for (const auto& f : r.files) EXPECT_EQ(f.state, FileState::kFailed);
  // A refused multipart push ends the target at once: no retry and no HEAD.
  EXPECT_EQ(transport_.Trace(), (std::vector<std::string>{"POST /"}));
}

TEST(FleetTest, ATargetThatFailsDoesNotStopTheOthers) {
  ManualClock clock;
  ScriptedTransport transport(clock);
  HostFiles host;
  const HostFile f = host.Add("a.bin", "abc");
  std::vector<Target> targets;
  for (int port : {1001, 1002, 1003, 1004}) {
    targets.push_back(*ParseTarget("http://127.0.0.1:" + std::to_string(port) + "/").target);
  }
  // Every PUT is refused for the target on port 1003, stored elsewhere.
  struct Terminal : Transport {
    HttpResponse Perform(const Target& t, const HttpRequest& req, const SendProgress&) override {
      HttpResponse r;
      if (t.origin.find(":1003") != std::string::npos) {
        r.error = TransportError::kRefused;
        r.errorText = "Couldn't connect to server";
      } else {
        r.status = req.method == "PUT" ? 201 : 200;
      }
      return r;
    }
  } terminal;
  PushOptions options;
  // Keeps the refused target's waiting short; the clock is manual, so no real time passes.
  options.timeoutMs = 2000;
  const auto results = PushFleet(targets, {f}, options, terminal, clock, 3);
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Results come back in the order of the targets given, whatever order they finish in.
    EXPECT_EQ(results[i].target, targets[i].text);
    EXPECT_EQ(results[i].ok, i != 2) << results[i].reason;
  }
  EXPECT_EQ(ExitStatus(results), 1);
  EXPECT_EQ(ExitStatus({results[0], results[1], results[3]}), 0);
}

}  // namespace
}  // namespace pd::push

namespace pd::push {
namespace {

// Bytes change with position, so data resent from a wrong offset would not match the stored file.
std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

class ResumeTest : public ::testing::Test {
 protected:
  TargetResult Push(const HostFile& f) {
    return TargetPush(target_, {f}, options_, terminal_, clock_).Run();
  }
  HostFiles host_;
  Target target_ = Lan();
  PushOptions options_;
  ManualClock clock_;
  testing::UploadTerminal terminal_;
};

// Cut points and what the terminal keeps of them; the file must arrive whole and no byte may
// travel twice except those the terminal had not kept.
TEST_F(ResumeTest, GoesOnFromTheTerminalsOffsetAfterEachCut) {
  struct Case {
    const char* what;
    std::deque<std::uint64_t> cuts;
    std::uint64_t block;
    int resumes;
    std::uint64_t bytesSent;  // over the whole push
  };
  const std::uint64_t n = 100000;
  // In the 4 KiB case the cut at 10000 leaves two whole blocks (8192 bytes), so bytes 8192 to 9999
  // are sent again: 100000 + 1808 = 101808. A cut after 0 bytes of the last request adds a resume
  // but no bytes.
  const Case cases[] = {
      {"one cut, every byte kept", {40000}, 1, 1, n},
      {"three cuts", {10000, 20000, 30000}, 1, 3, n},
      {"kept in 4 KiB blocks: the unkept tail again", {10000}, 4096, 1, n + 10000 - 8192},
      {"cut in the last request again", {99999, 0}, 1, 2, n},
  };
  const HostFile f = host_.Add("TA_Package2.pkx", Pattern(n));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new terminal for each case resets its cuts, stored files and counters.
    terminal_ = testing::UploadTerminal();
    terminal_.CutAfter(c.cuts);
    terminal_.KeepBlocks(c.block);
    const TargetResult r = Push(f);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(terminal_.stored["TA_Package2.pkx"], Pattern(n));
    EXPECT_EQ(r.files[0].resumes, c.resumes);
    EXPECT_EQ(r.files[0].restarts, 0);
    EXPECT_EQ(terminal_.bodyBytesReceived, c.bytesSent);
    // One creation: every resume continued the same upload instead of starting a new one.
    EXPECT_EQ(terminal_.creations, 1);
    EXPECT_EQ(r.files[0].verified, "head");
  }
}

TEST_F(ResumeTest, WaitsForTheTerminalToComeBackBeforeAskingForTheOffset) {
  const HostFile f = host_.Add("a.bin", Pattern(5000));
  terminal_.CutAfter({2500});
  terminal_.RefuseHeads(4);  // the link is down for a while after the cut
  const TargetResult r = Push(f);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(terminal_.stored["a.bin"], Pattern(5000));
  // Exactly 5000 bytes arrived, so the refused HEADs delayed the push but caused no resend.
  EXPECT_EQ(terminal_.bodyBytesReceived, 5000u);
  EXPECT_EQ(r.files[0].resumes, 1);
}

TEST_F(ResumeTest, AnOffsetQuestionLeftUnansweredIsCorrectedByTheTerminalsConflict) {
  const HostFile f = host_.Add("a.bin", Pattern(5000));
  terminal_.CutAfter({2500});
  terminal_.DropHeads(1);
  const TargetResult r = Push(f);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(terminal_.stored["a.bin"], Pattern(5000));
  EXPECT_EQ(terminal_.bodyBytesReceived, 5000u);  // the 409 said where to go on
  EXPECT_EQ(r.files[0].resumes, 1);
  // The terminal's 409 gave the offset, so the unanswered HEAD caused neither a restart nor a
  // resend.
  EXPECT_EQ(r.files[0].restarts, 0);
}

TEST_F(ResumeTest, StartsAgainWhenTheTerminalNoLongerHasTheUpload) {
  const HostFile f = host_.Add("a.bin", Pattern(5000));
  terminal_.CutAfter({2500});
  terminal_.ForgetUploads();
  const TargetResult r = Push(f);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(terminal_.stored["a.bin"], Pattern(5000));
  EXPECT_EQ(r.files[0].restarts, 1);
  // The terminal forgot the upload, so a second one had to be created and the file was sent from
  // the start.
  EXPECT_EQ(terminal_.creations, 2);
}

TEST_F(ResumeTest, WithoutResumptionEveryCutStartsAgainFromTheFirstByte) {
  const HostFile f = host_.Add("a.bin", Pattern(5000));
  options_.resume = false;
  terminal_.CutAfter({2500, 4000});
  const TargetResult r = Push(f);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(terminal_.stored["a.bin"], Pattern(5000));
  EXPECT_EQ(r.files[0].restarts, 2);
  // With resumption off, each cut loses what was sent: 2500 + 4000 + 5000 = 11500 bytes in all.
  EXPECT_EQ(terminal_.bodyBytesReceived, 2500u + 4000u + 5000u);
}

}  // namespace
}  // namespace pd::push
