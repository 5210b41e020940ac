// Resumable uploads (docs/resumable-uploads.md) with curl and raw sockets: creation, offset,
// parts, cancel, the answers the draft asks for, the Listen they take or leave, and the
// bounds on what stays in the staging folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "transfer/content_digest.h"
#include "transfer/file_ops.h"
#include "transfer/resumable_request.h"
#include "transfer/transfer_fixture.h"
#include "transfer/upload_store.h"

namespace pd::testing {

using namespace sim;  // the simulated terminal under test
namespace {

using namespace std::chrono_literals;

// The final answer of `curl -i`: status, fields (lower-case names) and body.
struct Answer {
  // Stays 0 when no head ends in the text, or when the status line is 12 characters or shorter.
  int status = 0;
  // A field named twice keeps only its last value, because each line assigns into the map.
  std::map<std::string, std::string> fields;
  std::string body;
  // An absent field reads as the empty string, so a check for a missing field compares against "".
  std::string Field(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? "" : it->second;
  }
};

// Walks the heads one blank line at a time and keeps the first whose status is 200 or more; the
// rest of the text is the body. For "HTTP/1.1 104 ...\r\n...\r\n\r\nHTTP/1.1 201
// Created\r\n...\r\n\r\nok", the status is 201 and the body is "ok".
Answer ParseAnswer(std::string text) {
  // RunCurl drops the last line end, which of a bodiless answer ends its head.
  if (text.ends_with("\r\n\r")) text += '\n';
  Answer a;
  std::size_t pos = 0;
  // Skip interim answers (1xx): each ends with a blank line.
  for (;;) {
    // With no blank line left, the answer holds only what was read so far: the last head seen, or
    // status 0.
    const std::size_t headEnd = text.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return a;
    std::istringstream head(text.substr(pos, headEnd - pos));
    std::string line;
    std::getline(head, line);
    // The three digits after "HTTP/1.1 ", which is nine characters. For "HTTP/1.1 204 No
    // Content\r", substr(9, 3) gives "204". The status line keeps its '\r' because only field
    // lines drop it.
    a.status = line.size() > 12 ? std::stoi(line.substr(9, 3)) : 0;
    // Clearing here stops an interim head's fields from showing up in the final answer.
    a.fields.clear();
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      // A line without a colon cannot be a field and is passed over.
      if (colon == std::string::npos) continue;
      std::string name = Lower(line.substr(0, colon));
      // Names are stored in lower case and values trimmed, so lookups use names such as
      // "upload-offset".
      a.fields[name] = std::string(Trim(std::string_view(line).substr(colon + 1)));
    }
    // The 4 skips the "\r\n\r\n" that ends this head.
    pos = headEnd + 4;
    // A 1xx status, or a 0 from a short status line, leaves the loop looking for the next head.
    if (a.status >= 200) break;
  }
  a.body = text.substr(pos);
  while (!a.body.empty() && (a.body.back() == '\n' || a.body.back() == '\r')) a.body.pop_back();
  return a;
}

// Holds the route, the clock and the curl and raw-socket helpers that every upload test below
// uses.
class ResumableUploadTest : public TransferFixture {
 protected:
  // The route must be set before Start, because Curl and Raw read route_ to reach the same
  // listener.
  void StartOn(int route) {
    route_ = route;
    Start(clock_, OnlyRoute(route));
  }
  // The "-i" puts the head into curl's output so that ParseAnswer can read the status and fields
  // from it.
  Answer Curl(std::vector<std::string> args, const std::string& path) {
    args.insert(args.begin(), "-i");
    return ParseAnswer(RunCurl(TransferFixture::Curl(route_, args, path)).body);
  }
  // A careful creation: no bytes yet. Returns the upload's path.
  std::string Create(const std::string& name, std::vector<std::string> extra = {}) {
    // Upload-Complete ?0 with an empty body asks only for the upload to be made; the server is
    // expected to answer 201 with a Location.
    std::vector<std::string> args = {"-X", "POST", "-H", "Upload-Complete: ?0", "--data-binary", ""};
    args.insert(args.end(), extra.begin(), extra.end());
    const Answer a = Curl(args, "/" + name);
    EXPECT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.Field("upload-complete"), "?0");
    // The upload's path, or "" when the answer has no Location.
    return a.Field("location");
  }
  Answer Patch(const std::string& upload, std::uint64_t offset, bool complete,
               const std::string& bytes, std::vector<std::string> extra = {}) {
    // The bytes go through a host file and "@file", so an empty part sends an empty body and
    // binary bytes pass unchanged.
    const auto file = HostFile("part", bytes);
    std::vector<std::string> args = {"-X", "PATCH", "-H", "Content-Type: application/partial-upload",
                                     "-H", "Upload-Offset: " + std::to_string(offset), "-H",
                                     std::string("Upload-Complete: ") + (complete ? "?1" : "?0"),
                                     "--data-binary", "@" + file.string()};
    // Extra arguments follow the fixed ones, so a caller can add fields such as Content-Digest or
    // Upload-Length.
    args.insert(args.end(), extra.begin(), extra.end());
    return Curl(args, upload);
  }
  // "-I" makes curl send HEAD, so the answer has a head and no body.
  Answer Head(const std::string& upload) { return Curl({"-I"}, upload); }
  // The error_code form of the iterator gives an empty list when the uploads folder does not
  // exist, instead of throwing.
  std::vector<std::string> UploadFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(config_.stagingFolder / "uploads", ec), end;
         !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Uses the last path segment as the token: for "/.uploads/abc" it checks for "abc.meta" in the
  // staging uploads folder.
  bool Find(const std::string& upload) const {
    return std::filesystem::exists(config_.stagingFolder / "uploads" /
                                   (upload.substr(upload.rfind('/') + 1) + ".meta"));
  }
  // Route 0 is the Unix socket at config_.socketPath; any other route is TCP on the port the
  // service bound for that route.
  RawClient Raw() {
    return route_ == 0 ? RawClient::Unix(config_.socketPath)
                       : RawClient::Tcp(Service().BoundPort(route_));
  }

  ScaledClock clock_{10.0};
  // Used by Curl and Raw until StartOn sets another route.
  int route_ = 1;
};

// Runs the same upload checks once for each route value passed in below.
class ResumableOnRouteTest : public ResumableUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(ResumableOnRouteTest, PartsLeaveTheListenWaitingAndOnlyTheCompletingOneEndsIt) {
  StartOn(GetParam());
  // The Listen is started before the upload is made, so the test can see that the parts leave it
  // waiting.
  auto listen = ListenAsync();
  const std::string upload = Create("TA_Package3.pkx", {"-H", "Upload-Length: 10"});
  // "/.uploads/" is ten characters, which is why the first ten characters of the location are
  // compared.
  ASSERT_EQ(upload.substr(0, 10), "/.uploads/");

  // Five of the ten declared bytes, not complete: 204 with the offset now 5.
  const Answer part = Patch(upload, 0, false, "01234");
  EXPECT_EQ(part.status, 204);
  EXPECT_EQ(part.Field("upload-offset"), "5");
  EXPECT_EQ(part.Field("upload-complete"), "?0");

  const Answer head = Head(upload);
  EXPECT_EQ(head.status, 204);
  EXPECT_EQ(head.Field("upload-offset"), "5");
  EXPECT_EQ(head.Field("upload-complete"), "?0");
  EXPECT_EQ(head.Field("upload-length"), "10");
  EXPECT_EQ(head.Field("cache-control"), "no-store");
  // Only the presence of max-size is checked here; OptionsAnnouncesPartialUploads checks the full
  // value.
  EXPECT_NE(head.Field("upload-limit").find("max-size="), std::string::npos);
  // Nothing of it stands in the receive folder, and the Listen still waits for a transfer.
  EXPECT_TRUE(ReceivedNames().empty());
  // wait_for(0s) checks whether the future is ready without blocking; timeout means the Listen has
  // not ended.
  EXPECT_EQ(listen.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(Callbacks().calls, 0);

  // Bytes 5 to 9 reach the declared length of 10 with ?1, so this part alone stores the file and
  // ends the Listen.
  const Answer last = Patch(upload, 5, true, "56789");
  EXPECT_EQ(last.status, 201) << last.body;
  EXPECT_EQ(last.Field("upload-complete"), "?1");
  EXPECT_EQ(last.body, "stored 1 file: \"TA_Package3.pkx\"");
  EXPECT_EQ(listen.get(), 0);
  EXPECT_EQ(Callbacks().calls, 1);
  EXPECT_EQ(Received("TA_Package3.pkx"), "0123456789");

  // The completed upload still answers its offset; a further part is refused.
  auto second = ListenAsync();
  const Answer done = Head(upload);
  EXPECT_EQ(done.Field("upload-complete"), "?1");
  EXPECT_EQ(done.Field("upload-offset"), "10");
  // With all 10 bytes held, an empty completing part gets 410, while one more byte goes past the
  // length and gets 400.
  EXPECT_EQ(Patch(upload, 10, true, "").status, 410);
  EXPECT_EQ(Patch(upload, 10, true, "x").status, 400);
  // Nothing else will complete the second Listen, so it is cancelled and must report
  // kTransferCancelled.
  Service().Cancel();
  EXPECT_EQ(second.get(), kTransferCancelled);
}

// Routes 0, 1 and 2; for route 0, Raw uses the Unix socket.
INSTANTIATE_TEST_SUITE_P(Routes, ResumableOnRouteTest, ::testing::Values(0, 1, 2));

TEST_F(ResumableUploadTest, AnInterruptedCreationIsKeptAndResumedFromItsOffset) {
  StartOn(1);
  const std::string whole = "resumable package bytes, the first half and the second half";
  auto listen = ListenAsync();
  std::string location;
  {
    RawClient host = Raw();
    // Announces the whole length with Upload-Complete ?1 and interop version 8, but only the first
    // 20 bytes are ever sent.
    host.Send("PUT /TA_Package4.pkx HTTP/1.1\r\nHost: t\r\nUpload-Complete: ?1\r\n"
              "Upload-Draft-Interop-Version: 8\r\nContent-Length: " +
              std::to_string(whole.size()) + "\r\n\r\n");
    std::string interim;
    // Reads in 20 ms turns, up to 100 times, until the interim head ends with a blank line.
    for (int i = 0; i < 100 && interim.find("\r\n\r\n") == std::string::npos; ++i) {
      interim += host.ReadAll(20ms);
    }
    // 42 is the length of the 104 status line together with its "\r\n".
    ASSERT_EQ(interim.substr(0, 42), "HTTP/1.1 104 Upload Resumption Supported\r\n");
    const std::size_t at = interim.find("Location: ");
    ASSERT_NE(at, std::string::npos);
    // The 10 skips "Location: "; the value runs up to the next line end.
    location = interim.substr(at + 10, interim.find("\r\n", at) - at - 10);
    EXPECT_NE(interim.find("Upload-Draft-Interop-Version: 8"), std::string::npos);
    EXPECT_NE(interim.find("Upload-Limit: max-size="), std::string::npos);
    host.Send(whole.substr(0, 20));
    // Waiting until 20 bytes are counted before closing makes the kept offset exactly 20 and not a
    // race.
    WaitUntil([&] { return Service().Progress().bytesReceived == 20; }, "20 bytes arrived");
    host.Close();
  }
  // A host that closes before the announced length ends the first Listen with
  // kTransferHostBrokeOff and stores nothing.
  EXPECT_EQ(listen.get(), kTransferHostBrokeOff);
  EXPECT_TRUE(ReceivedNames().empty());

  auto second = ListenAsync();
  EXPECT_EQ(Head(location).Field("upload-offset"), "20");
  EXPECT_EQ(Head(location).Field("upload-length"), std::to_string(whole.size()));
  // Starting again from 0 conflicts with the 20 bytes held: 409, and the answer tells the host
  // where to go on.
  const Answer wrong = Patch(location, 0, true, whole);
  EXPECT_EQ(wrong.status, 409);
  EXPECT_EQ(wrong.Field("upload-offset"), "20");
  const Answer rest = Patch(location, 20, true, whole.substr(20));
  EXPECT_EQ(rest.status, 201) << rest.body;
  EXPECT_EQ(second.get(), 0);
  EXPECT_EQ(Received("TA_Package4.pkx"), whole);
}

// Refusals answered from the head alone: none takes the Listen, none changes the upload.
TEST_F(ResumableUploadTest, RefusedPartsLeaveTheUploadAndTheListenAlone) {
  StartOn(1);
  auto listen = ListenAsync();
  // Declared length 6 with 3 bytes held, so each row below is judged against offset 3 and length
  // 6.
  const std::string upload = Create("a.bin", {"-H", "Upload-Length: 6"});
  ASSERT_EQ(Patch(upload, 0, false, "abc").status, 204);
  struct Row {
    const char* what;
    std::string path;
    std::vector<std::string> args;
    int status;
  };
  const std::string ct = "Content-Type: application/partial-upload";
  // "past the length" is 3 + 4 = 7 > 6, and "completing short" is 3 + 2 = 5 < 6 with ?1; both are
  // 400. "not a token" carries an encoded slash.
  const std::vector<Row> rows = {
      {"offset behind", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 1", "-H", "Upload-Complete: ?1", "--data-binary", "bcdef"}, 409},
      {"offset ahead", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 4", "-H", "Upload-Complete: ?0", "--data-binary", "x"}, 409},
      {"no Upload-Offset", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Complete: ?0", "--data-binary", "d"}, 400},
      {"Upload-Offset not an integer", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3.0", "-H", "Upload-Complete: ?0", "--data-binary", "d"}, 400},
      {"Upload-Complete not a boolean", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3", "-H", "Upload-Complete: 1", "--data-binary", "d"}, 400},
      {"wrong media type", upload, {"-X", "PATCH", "-H", "Content-Type: application/octet-stream", "-H", "Upload-Offset: 3", "-H", "Upload-Complete: ?0", "--data-binary", "d"}, 415},
      {"past the length", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3", "-H", "Upload-Complete: ?0", "--data-binary", "defg"}, 400},
      {"other length", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3", "-H", "Upload-Length: 7", "-H", "Upload-Complete: ?0", "--data-binary", "d"}, 400},
      {"completing short of the length", upload, {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3", "-H", "Upload-Complete: ?1", "--data-binary", "de"}, 400},
      {"unknown upload", "/.uploads/0123456789abcdef0123456789abcdef", {"-X", "PATCH", "-H", ct, "-H", "Upload-Offset: 3", "-H", "Upload-Complete: ?0", "--data-binary", "d"}, 404},
      {"not a token", "/.uploads/..%2Fx", {"-I"}, 404},
      {"PUT on an upload", upload, {"-T", HostFile("p", "p").string()}, 405},
      {"GET on an upload", upload, {}, 405},
  };
  for (const Row& row : rows) {
    const Answer a = Curl(row.args, row.path);
    EXPECT_EQ(a.status, row.status) << row.what << ": " << a.body;
    // Each 409 has to tell the host the offset it should resume from.
    if (row.status == 409) {
      EXPECT_EQ(a.Field("upload-offset"), "3") << row.what;
    }
    // After every refusal the upload must still stand at 3, so no refused part wrote any bytes.
    EXPECT_EQ(Head(upload).Field("upload-offset"), "3") << row.what;
  }
  EXPECT_EQ(listen.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(Callbacks().calls, 0);
  // Only this part, the right offset with the last 3 bytes and ?1, completes the upload and ends
  // the Listen.
  EXPECT_EQ(Patch(upload, 3, true, "def").status, 201);
  EXPECT_EQ(listen.get(), 0);
  EXPECT_EQ(Received("a.bin"), "abcdef");
}

TEST_F(ResumableUploadTest, DeleteCancelsAndRemovesTheBytes) {
  StartOn(1);
  auto listen = ListenAsync();
  const std::string upload = Create("gone.bin");
  ASSERT_EQ(Patch(upload, 0, false, "some bytes").status, 204);
  EXPECT_EQ(UploadFiles().size(), 3u);  // its bytes, its meta file, its progress record
  // After the first DELETE the upload is gone for HEAD, PATCH and a second DELETE, each of which
  // answers 404.
  EXPECT_EQ(Curl({"-X", "DELETE"}, upload).status, 204);
  EXPECT_EQ(Head(upload).status, 404);
  EXPECT_EQ(Patch(upload, 10, true, "").status, 404);
  EXPECT_EQ(Curl({"-X", "DELETE"}, upload).status, 404);
  // Delete removes the upload's bytes, its meta file and its progress record from the staging
  // folder.
  EXPECT_TRUE(UploadFiles().empty());
  EXPECT_TRUE(ReceivedNames().empty());
  // The deleted upload never completes the Listen, so it is cancelled.
  Service().Cancel();
  EXPECT_EQ(listen.get(), kTransferCancelled);
}

TEST_F(ResumableUploadTest, TheWholeFileIsCheckedAgainstTheCreationsReprDigest) {
  StartOn(1);
  const std::string body = "the whole representation";
  // Repr-Digest is written as algorithm=:base64:, taken here over the whole body.
  const std::string good = "sha-256=:" + EncodeBase64(Sha256Of(body)) + ":";
  // A digest of the body with "!" added, so it cannot match the bytes that are sent.
  const std::string bad = "sha-512=:" + EncodeBase64(Sha512Of(body + "!")) + ":";
  // The bad digest goes first; its failed upload is removed, so the good round makes a new upload
  // under the same name.
  for (const auto& [digest, status] : std::vector<std::pair<std::string, int>>{{bad, 422}, {good, 201}}) {
    auto listen = ListenAsync();
    const std::string upload = Create("d.bin", {"-H", "Repr-Digest: " + digest});
    // The body is sent in two parts split at byte 9, so the digest check must cover the whole file
    // and not only the last part.
    ASSERT_EQ(Patch(upload, 0, false, body.substr(0, 9)).status, 204);
    const Answer last = Patch(upload, 9, true, body.substr(9));
    EXPECT_EQ(last.status, status) << last.body;
    // A 422 ends the Listen with kTransferDigestMismatch; a 201 ends it with 0.
    EXPECT_EQ(listen.get(), status == 201 ? 0 : kTransferDigestMismatch);
    // "<missing>" is what Received gives here when no file is stored.
    EXPECT_EQ(Received("d.bin"), status == 201 ? body : "<missing>");
    if (status == 422) {
      EXPECT_EQ(Find(upload), false) << "a failed upload is removed";
    }
  }
}

TEST_F(ResumableUploadTest, TheCreationsPreconditionHoldsWhenAPartCompletesIt) {
  StartOn(1);
  auto listen = ListenAsync();
  // If-None-Match: * is given when the upload is made and checked only when it completes.
  const std::string upload = Create("p.bin", {"-H", "If-None-Match: *"});
  ASSERT_EQ(Patch(upload, 0, false, "new ").status, 204);
  // A file of the same name appears in the receive folder between the two parts.
  PutReceived("p.bin", "stored meanwhile");
  const Answer last = Patch(upload, 4, true, "bytes");
  // The precondition now fails, so completing gets 412 and the file stored meanwhile is left as it
  // was.
  EXPECT_EQ(last.status, 412) << last.body;
  EXPECT_NE(listen.get(), 0);
  EXPECT_EQ(Received("p.bin"), "stored meanwhile");
}

TEST_F(ResumableUploadTest, AContentDigestMismatchDropsOnlyThatPart) {
  StartOn(1);
  auto listen = ListenAsync();
  const std::string upload = Create("c.bin");
  ASSERT_EQ(Patch(upload, 0, false, "abc").status, 204);
  // The Content-Digest is of "xyz" while the part is "def": 422, and the offset stays at 3.
  const Answer bad = Patch(upload, 3, false, "def", {"-H", "Content-Digest: sha-256=:" + EncodeBase64(Sha256Of("xyz")) + ":"});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.Field("upload-offset"), "3");
  EXPECT_EQ(Head(upload).Field("upload-offset"), "3");
  // The same bytes with their right digest are then accepted and complete the upload.
  EXPECT_EQ(Patch(upload, 3, true, "def", {"-H", "Content-Digest: sha-256=:" + EncodeBase64(Sha256Of("def")) + ":"}).status, 201);
  EXPECT_EQ(listen.get(), 0);
  EXPECT_EQ(Received("c.bin"), "abcdef");
}

TEST_F(ResumableUploadTest, RequestsWithoutAListenAreRefused) {
  config_.pendingPushMs = 50;
  StartOn(1);
  auto listen = ListenAsync();
  const std::string upload = Create("x.bin");
  // Once the Listen ends, HEAD, PATCH and DELETE on the upload all get 503.
  Service().Cancel();
  listen.get();
  EXPECT_EQ(Head(upload).status, 503);
  EXPECT_EQ(Patch(upload, 0, false, "x").status, 503);
  EXPECT_EQ(Curl({"-X", "DELETE"}, upload).status, 503);
  // A new Listen finds the upload at offset 0: the refused requests did not remove it or change
  // it.
  auto again = ListenAsync();
  EXPECT_EQ(Head(upload).Field("upload-offset"), "0");
  Service().Cancel();
  again.get();
}

TEST_F(ResumableUploadTest, OptionsAnnouncesPartialUploads) {
  StartOn(1);
  const Answer a = Curl({"-X", "OPTIONS"}, "/");
  EXPECT_EQ(a.status, 204);
  EXPECT_EQ(a.Field("accept-patch"), "application/partial-upload");
  // The same max-size shows in the store test with an otherwise untouched UploadLimits.
  EXPECT_EQ(a.Field("upload-limit"), "max-size=4294967296, max-age=86400");
}

// ---- The store alone: limits, expiry, what a restart finds ----

class UploadStoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a string
  // literal.
  void SetUp() override {
    char pattern[] = "/tmp/pd-uploads-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Each call opens a new store on the same folder, clock and limits; opening again is how these
  // tests act out a restart.
  std::unique_ptr<UploadStore> Open() { return std::make_unique<UploadStore>(folder_, clock_, limits_); }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // Makes an upload named f.bin with an optional declared length and appends the bytes; returns
  // its token, or "" if refused.
  std::string Make(UploadStore& store, const std::string& bytes, std::optional<std::uint64_t> length = {}) {
    UploadStore::Refusal why;
    int error = 0;
    auto lease = store.Create(u"f.bin", length, "", nullptr, &why, &error);
    EXPECT_TRUE(lease) << static_cast<int>(why);
    if (!lease) return {};
    EXPECT_TRUE(lease->Append(bytes.data(), bytes.size()));
    return lease->Info().token;
  }

  std::filesystem::path folder_;
  ManualClock clock_;
  UploadLimits limits_;
};

TEST_F(UploadStoreTest, UntouchedUploadsExpireOnTheSimulatedClock) {
  // Sixty seconds, while clock_.Advance counts milliseconds: after Advance(30'000) the old upload
  // has max-age=30 left.
  limits_.maxAgeSeconds = 60;
  auto store = Open();
  const std::string old = Make(*store, "old");
  clock_.Advance(30'000);
  const std::string young = Make(*store, "young");
  const UploadInfo oldInfo = *store->Find(old);
  EXPECT_EQ(store->LimitField(&oldInfo), "max-size=4294967296, max-age=30");
  clock_.Advance(30'000);
  // At 60 s the old upload has reached maxAgeSeconds and goes; the young one is only 30 s old and
  // stays.
  store->Expire();
  EXPECT_FALSE(store->Find(old));
  EXPECT_TRUE(store->Find(young));
  // Expiry removes the data file too, not only the record in memory.
  EXPECT_FALSE(std::filesystem::exists(folder_ / (old + ".data")));
  // A restart long after finds nothing.
  store.reset();
  // The young upload is now 61 s old, so the store that opens next removes it and the folder ends
  // up empty.
  clock_.Advance(31'000);
  store = Open();
  EXPECT_EQ(store->Count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(UploadStoreTest, CountAndBytesAreBoundedOldestFirst) {
  // At most two uploads and ten bytes in all; the oldest upload is pushed out first.
  limits_.maxUploads = 2;
  limits_.maxTotalBytes = 10;
  auto store = Open();
  const std::string a = Make(*store, "aaaa");
  clock_.Advance(1000);
  const std::string b = Make(*store, "bbbb");
  clock_.Advance(1000);
  const std::string c = Make(*store, "cc");  // a third: the oldest goes
  EXPECT_FALSE(store->Find(a));
  EXPECT_TRUE(store->Find(b));
  clock_.Advance(1000);
  // Its 9 declared bytes beside b (4) and c (2) make 15 > 10; without b it is still 2 + 9 = 11 >
  // 10, so c goes too.
  const std::string d = Make(*store, "", 9);  // 9 more bytes than fit beside b and c
  EXPECT_FALSE(store->Find(b));
  EXPECT_FALSE(store->Find(c));
  EXPECT_TRUE(store->Find(d));
  // Zero because d has no bytes appended yet.
  EXPECT_EQ(store->TotalBytes(), 0u);
  // An upload can never pass the byte bound: the append is refused and nothing counted.
  auto lease = store->Acquire(d, nullptr);
  const std::string eleven(11, 'x');
  // Eleven bytes pass the bound of ten on their own, so the append fails with ENOSPC.
  EXPECT_FALSE(lease->Append(eleven.data(), eleven.size()));
  EXPECT_EQ(lease->Error(), ENOSPC);
  lease.reset();
  // The refused append left no bytes counted: the offset is still 0 after the lease ends.
  EXPECT_EQ(store->Find(d)->offset, 0u);
  UploadStore::Refusal why;
  int error = 0;
  // A declared length one byte over maxUploadBytes is refused at creation with kTooLarge.
  EXPECT_FALSE(store->Create(u"big", limits_.maxUploadBytes + 1, "", nullptr, &why, &error));
  EXPECT_EQ(why, UploadStore::Refusal::kTooLarge);
}

TEST_F(UploadStoreTest, ARestartFindsOnlyTheBytesThatWereMadeDurable) {
  // A checkpoint every 4 bytes, so the 6-byte append below records one.
  limits_.checkpointBytes = 4;
  auto store = Open();
  std::string token;
  // What the "killed" process held: kept, untouched, until the test ends (declared so that
  // the lease goes before its store).
  std::unique_ptr<UploadStore> deadStore;
  std::unique_ptr<UploadStore::Lease> deadLease;
  {
    UploadStore::Refusal why;
    int error = 0;
    auto lease = store->Create(u"f.bin", std::nullopt, "", nullptr, &why, &error);
    token = lease->Info().token;
    bool checkpointed = false;
    // The out-argument reports whether this append wrote a checkpoint.
    ASSERT_TRUE(lease->Append("abcdef", 6, &checkpointed));
    EXPECT_TRUE(checkpointed);
    EXPECT_EQ(lease->Info().offset, 6u);
    // A kill now: the lease never records what follows (its destructor would). The tail
    // reaches the file without a checkpoint, as a write the kill cut short would.
    std::ofstream(folder_ / (token + ".data"), std::ios::app) << "gh";
    deadLease = std::move(lease);  // the process "died" here: no destructor runs yet
  }
  // The old store stays alive, as a killed process's store would never close, while a new one
  // opens on the same folder.
  deadStore = std::move(store);
  auto again = Open();
  const auto info = again->Find(token);
  ASSERT_TRUE(info);
  // Only the checkpointed 6 bytes count; the new store also cuts the data file back to 6, dropping
  // "gh".
  EXPECT_EQ(info->offset, 6u);
  EXPECT_EQ(std::filesystem::file_size(folder_ / (token + ".data")), 6u);
  // Meta without its bytes, and strays: removed.
  std::filesystem::remove(folder_ / (token + ".data"));
  std::ofstream(folder_ / "0123456789abcdef0123456789abcdef.data") << "stray";
  std::ofstream(folder_ / "junk.tmp") << "stray";
  // Reopening is when the meta without its data, the stray data file and the .tmp file are
  // removed.
  again.reset();
  again = Open();
  EXPECT_EQ(again->Count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

// A kill at any file-system call of an upload's life (its creation, the appends, each
// checkpoint), or a call that fails and the process ending after: the next start finds the
// upload at an offset whose bytes are exactly the first bytes sent, the host sends the rest from
// there, and the running hashes taken up from the saved state end at the digests of the whole.
TEST_F(UploadStoreTest, AKillAtAnyCallLeavesAnUploadThatCompletesToTheSentBytes) {
  // A checkpoint per 1000 bytes, so the 4500 bytes get several checkpoints and a kill can fall
  // between them.
  limits_.checkpointBytes = 1000;
  std::string sent;
  for (int i = 0; i < 4500; ++i) sent.push_back(static_cast<char>((i * 131 + i / 9) % 251));
  // Both algorithms are named in the Repr-Digest, so both running hashes must be taken up after a
  // restart.
  const std::string repr = "sha-256=:" + EncodeBase64(Sha256Of(sent)) + ":, sha-512=:" +
                           EncodeBase64(Sha512Of(sent)) + ":";
  // A child that returns from firstTry exits with kEnded, and one killed by Plan exits with kEnded
  // + 1; any other ending fails the check below.
  constexpr int kEnded = 20;
  // Counts each file-system call. At crashAt_ it exits at once, with no destructors and no flush;
  // at failAt_ it makes that call fail with EIO. A value of 0 never matches, because calls_ is at
  // least 1 when compared.
  class Plan final : public file_ops::Observer {
   public:
    Plan(int crashAt, int failAt) : crashAt_(crashAt), failAt_(failAt) {}
    int Before(file_ops::Call, const std::filesystem::path&) override {
      ++calls_;
      if (calls_ == crashAt_) ::_exit(kEnded + 1);
      return calls_ == failAt_ ? EIO : 0;
    }
    int calls_ = 0;

   private:
    const int crashAt_, failAt_;
  };
  // The host's first try: the whole file in pieces of 700 bytes, until the store refuses.
  const auto firstTry = [&](Plan& plan) {
    file_ops::SetObserver(&plan);
    {
      UploadStore store(folder_, clock_, limits_);
      UploadStore::Refusal why;
      int error = 0;
      auto lease = store.Create(u"f.bin", sent.size(), repr, nullptr, &why, &error);
      for (std::size_t at = 0; lease && at < sent.size(); at += 700) {
        if (!lease->Append(sent.data() + at, std::min<std::size_t>(700, sent.size() - at))) break;
      }
    }
    file_ops::SetObserver(nullptr);
  };
  // A run with no kill and no failure counts the calls an upload makes, which sets the range of k
  // below.
  Plan clean(0, 0);
  firstTry(clean);
  const int calls = clean.calls_;
  ASSERT_GT(calls, 20);

  int resumedMidway = 0;
  // Every call k is tried twice: once killing the process there, once failing that call and
  // letting the child finish.
  for (int k = 1; k <= calls; ++k) {
    for (const bool failFirst : {false, true}) {
      std::filesystem::remove_all(folder_);
      // The kill is an _exit, so it runs in a forked child and the test process goes on.
      const pid_t child = ::fork();
      if (child == 0) {
        Plan plan(failFirst ? 0 : k, failFirst ? k : 0);
        firstTry(plan);
        ::_exit(kEnded);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) >= kEnded) << "call " << k;
      const std::string at = "call " + std::to_string(k) + (failFirst ? " failed" : " killed");

      // Opening a new store in the parent is the next start after the child ended.
      auto store = Open();
      std::string token;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".meta") token = it->path().stem().string();
      }
      if (token.empty()) {
        // Nothing of the upload was recorded: the host starts again, nothing is left behind.
        EXPECT_EQ(store->Count(), 0u) << at;
        // A kill before the folder was made leaves no folder at all, which counts as nothing left
        // behind.
        EXPECT_TRUE(!std::filesystem::exists(folder_) || std::filesystem::is_empty(folder_)) << at;
        continue;
      }
      const auto info = store->Find(token);
      ASSERT_TRUE(info) << at;
      ASSERT_LE(info->offset, sent.size()) << at;
      const std::string kept = ReadFile(folder_ / (token + ".data"));
      // Whatever offset is found, the data file must hold exactly that many of the first bytes
      // sent.
      EXPECT_EQ(kept, sent.substr(0, info->offset)) << at;
      resumedMidway += info->offset > 0 && info->offset < sent.size();
      auto lease = store->Acquire(token, nullptr);
      ASSERT_TRUE(lease) << at;
      // The host sends the rest from the offset the store reports, as after a HEAD.
      ASSERT_TRUE(lease->Append(sent.data() + info->offset, sent.size() - info->offset)) << at;
      ASSERT_TRUE(lease->Checkpoint()) << at;
      EXPECT_EQ(ReadFile(folder_ / (token + ".data")), sent) << at;
      // WholeDigest has to equal the one-shot digest even though the hash went on from a saved
      // state.
      EXPECT_EQ(lease->WholeDigest(DigestAlgorithm::kSha256), Sha256Of(sent)) << at;
      EXPECT_EQ(lease->WholeDigest(DigestAlgorithm::kSha512), Sha512Of(sent)) << at;
    }
  }
  // More than half of the runs must resume midway, so the checks above do not pass only on empty
  // or finished uploads.
  EXPECT_GT(resumedMidway, calls / 2);

  // A call that fails while the service goes on: the host asks for the offset and sends the
  // rest to the same store, without a restart. Pieces as large as a socket read, so that a
  // write fails in the middle of one.
  limits_.checkpointBytes = 300'000;
  sent.clear();
  for (int i = 0; i < 900'000; ++i) sent.push_back(static_cast<char>((i * 131 + i / 9) % 251));
  const std::size_t piece = 100'000;
  // k reuses the call count of the small upload; a k beyond the calls this run makes never fails
  // anything.
  for (int k = 1; k <= calls; ++k) {
    std::filesystem::remove_all(folder_);
    const std::string at = "call " + std::to_string(k) + " failed, no restart";
    auto store = Open();
    // Failure only, no kill: the same store keeps running after the failed call.
    Plan plan(0, k);
    file_ops::SetObserver(&plan);
    std::string token;
    {
      UploadStore::Refusal why;
      int error = 0;
      auto lease = store->Create(u"f.bin", sent.size(), "sha-256=:" + EncodeBase64(Sha256Of(sent)) + ":",
                                 nullptr, &why, &error);
      if (lease) token = lease->Info().token;
      for (std::size_t from = 0; lease && from < sent.size(); from += piece) {
        if (!lease->Append(sent.data() + from, std::min(piece, sent.size() - from))) break;
      }
    }
    file_ops::SetObserver(nullptr);
    // When creation itself failed there is no token, and the host would simply start over.
    const auto info = token.empty() ? std::nullopt : store->Find(token);
    if (!info) continue;
    // The same store gives a new lease after the failed one has ended.
    auto lease = store->Acquire(token, nullptr);
    ASSERT_TRUE(lease) << at;
    ASSERT_TRUE(lease->Append(sent.data() + info->offset, sent.size() - info->offset)) << at;
    ASSERT_TRUE(lease->Checkpoint()) << at;
    // Comparing with == keeps 900'000 bytes out of the failure message.
    EXPECT_TRUE(ReadFile(folder_ / (token + ".data")) == sent) << at << ": the kept bytes differ";
    EXPECT_EQ(lease->WholeDigest(DigestAlgorithm::kSha256), Sha256Of(sent)) << at;
  }
}

// The progress record after a crash: a slot torn half-way leaves the one before it (one
// checkpoint older) standing, and a hash state that fails its own check is not taken up, the
// completion then hashing the file. Slots are written here as the store writes them:
// "seq=S offset=O touched=T hash=H check=C", C the first 8 bytes of the sha-256 of the text
// before " check=", padded to 511 bytes and a line end.
TEST_F(UploadStoreTest, ATornProgressSlotOrAChangedHashStateFallsBackSafely) {
  const std::string sent = "bytes whose hash is kept with the offset, longer than one block of sha-256: "
                           "this upload gets two checkpoints before the terminal stops";
  const std::string repr = "sha-256=:" + EncodeBase64(Sha256Of(sent)) + ":";
  // Writes a slot in the store's own layout: seq, offset, touched and hash, then a check of 16 hex
  // characters from the first 8 bytes of the sha-256 of those fields.
  const auto slot = [](std::uint64_t seq, std::uint64_t offset, const std::string& touched,
                       const std::string& hash) {
    const std::string fields = "seq=" + std::to_string(seq) + " offset=" + std::to_string(offset) +
                               " touched=" + touched + " hash=" + hash;
    std::string check;
    for (int i = 0; i < 8; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(Sha256Of(fields)[i]));
      check += two;
    }
    std::string text = fields + " check=" + check;
    // 511 bytes padded with spaces plus "\n" make each slot 512 bytes, two to a 1024-byte record.
    text.resize(511, ' ');
    return text + "\n";
  };
  struct Row {
    const char* what;
    bool tear;           // the newest slot torn half-way
    bool changeState;    // the newest slot whole, its hash state changed
    std::uint64_t offset;
    bool hashKept;
  };
  const std::vector<Row> rows = {
      {"nothing changed", false, false, 100, true},
      {"newest slot torn", true, false, 70, true},
      {"hash state changed", false, true, 100, false},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(folder_);
    auto store = Open();
    std::string token;
    {
      UploadStore::Refusal why;
      int error = 0;
      // No declared length; the Repr-Digest is sha-256 only.
      auto lease = store->Create(u"f.bin", std::nullopt, repr, nullptr, &why, &error);
      ASSERT_TRUE(lease);
      token = lease->Info().token;
      // The first checkpoint is at 70 bytes; the 30 bytes after it are recorded only when the
      // lease closes at the end of the block.
      ASSERT_TRUE(lease->Append(sent.data(), 70));
      ASSERT_TRUE(lease->Checkpoint());
      ASSERT_TRUE(lease->Append(sent.data() + 70, 30));
    }  // the second checkpoint
    store.reset();
    const auto progress = folder_ / (token + ".offset");
    std::string record = ReadFile(progress);
    ASSERT_EQ(record.size(), 1024u) << row.what;
    // The newest slot, seq 2 at offset 100, sits in whichever half does not hold the older one.
    const std::size_t newest = record.find("seq=2 ") == 0 ? 0 : 512;
    // Zeroing bytes 100 to 511 of the newest slot breaks its check, so the older slot at offset 70
    // is the one read.
    if (row.tear) std::fill_n(record.begin() + newest + 100, 412, '\0');
    // The slot is rebuilt with a check that passes, but its hash state's own check fails: offset
    // 100 stands and no digest is taken up.
    if (row.changeState) {
      std::string state = record.substr(newest, 511);
      std::string touched = state.substr(state.find("touched=") + 8);
      touched = touched.substr(0, touched.find(' '));
      state = state.substr(state.find("hash=") + 5);
      state = state.substr(0, state.find(' '));
      // "sha-256:" ends at index 7, so searching from 8 finds the colon after the count; the next
      // character starts the first chaining value.
      const std::size_t at = state.find(':', 8) + 1;  // the first chaining value
      // Swapping 'a' and 'b' keeps the state readable hex, so only its own check can notice the
      // change.
      state[at] = state[at] == 'a' ? 'b' : 'a';
      // The same seq, offset and touched values are kept, so the hash state is the only thing that
      // differs.
      record.replace(newest, 512, slot(2, 100, touched, state));
    }
    std::ofstream(progress, std::ios::binary | std::ios::trunc) << record;

    store = Open();
    auto lease = store->Acquire(token, nullptr);
    ASSERT_TRUE(lease) << row.what;
    // A torn slot takes the upload back to 70; the other rows keep 100, and the data file is cut
    // to match.
    EXPECT_EQ(lease->Info().offset, row.offset) << row.what;
    EXPECT_EQ(ReadFile(folder_ / (token + ".data")), sent.substr(0, row.offset)) << row.what;
    ASSERT_TRUE(lease->Append(sent.data() + row.offset, sent.size() - row.offset));
    ASSERT_TRUE(lease->Checkpoint());
    EXPECT_EQ(ReadFile(folder_ / (token + ".data")), sent) << row.what;
    // With the changed state, WholeDigest gives nothing rather than a digest built on a state that
    // failed its check.
    EXPECT_EQ(lease->WholeDigest(DigestAlgorithm::kSha256),
              row.hashKept ? std::optional<std::string>(Sha256Of(sent)) : std::nullopt)
        << row.what;
  }
}

// ReadUploadFields gives a field only when its value is a well-formed structured value, and
// nothing otherwise.
TEST(UploadFieldsTest, StructuredValuesOrNothing) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<bool> complete;
    std::optional<std::uint64_t> offset;
    bool interop;
  };
  // A repeated Upload-Complete, "true" for a boolean, -1, a 16-digit offset and "1e3" all give
  // nothing; 15 digits parse. Interop holds only for version 8.
  const std::vector<Row> rows = {
      {{{"Upload-Complete", "?1"}, {"Upload-Offset", "0"}}, true, 0, false},
      {{{"Upload-Complete", "?0"}, {"Upload-Offset", "123456789012345"}}, false, 123456789012345ull, false},
      {{{"Upload-Complete", "?1"}, {"Upload-Complete", "?1"}}, std::nullopt, std::nullopt, false},
      {{{"Upload-Complete", "true"}, {"Upload-Offset", "-1"}}, std::nullopt, std::nullopt, false},
      {{{"Upload-Offset", "1234567890123456"}}, std::nullopt, std::nullopt, false},
      {{{"Upload-Offset", "1e3"}, {"Upload-Draft-Interop-Version", "8"}}, std::nullopt, std::nullopt, true},
      {{{"Upload-Draft-Interop-Version", "7"}}, std::nullopt, std::nullopt, false},
  };
  for (const Row& row : rows) {
    httplib::Headers h;
    for (const auto& [n, v] : row.headers) h.emplace(n, v);
    const UploadFields f = ReadUploadFields(h);
    EXPECT_EQ(f.complete, row.complete);
    EXPECT_EQ(f.offset, row.offset);
    EXPECT_EQ(f.interop, row.interop);
  }
}

}  // namespace
}  // namespace pd::testing
