/*
 * Tests content_digest. MD5, SHA-256 and SHA-512 of a fixed text are compared with known base64
 * values, and base64 is checked for round trips and rejected input. ParseDigestHeaders turns
 * Content-MD5, Digest, Repr-Digest and Content-Digest headers into expected digests, or fails with
 * an error. A DigestChecker built from those digests is fed the body in pieces, and Mismatch stays
 * empty only when every expected digest matches.
 */
#include "transfer/content_digest.h"

#include <gtest/gtest.h>

namespace pd::sim {
namespace {

// Known digests of "hello world".
const std::string kData = "hello world";
// Base64 of the raw digest bytes, the form the headers carry.
const std::string kMd5 = "XrY7u+Ae7tCTyyK7j1rNww==";
const std::string kSha256 = "uU0nuZNNPgilLlLX2n2r+sSE7+N6U4DukIj3rOLvzek=";

TEST(ContentDigestTest, KnowsTheDigestsOfAKnownText) {
  EXPECT_EQ(EncodeBase64(Md5Of(kData)), kMd5);
  EXPECT_EQ(EncodeBase64(Sha256Of(kData)), kSha256);
  EXPECT_EQ(EncodeBase64(Sha512Of(kData)),
            "MJ7MSJwS1utMxA9QyQLytNDtd+5RGnx6m808qG1M2G+YndNbxf9JlnDaNCVbRbDP2DDoH2Bdz33FVC6TrpzXbw==");
}

TEST(ContentDigestTest, Base64RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 19 cover each remainder modulo 3. The wrapping n * 37 + 200 also produces bytes
  // with the high bit set.
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes)), bytes) << n;
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
  EXPECT_EQ(DecodeBase64("aGk"), "hi");  // padding may be left out
  // An invalid character is refused, and so is a single character, which cannot hold even one
  // byte.
  EXPECT_EQ(DecodeBase64("a*=="), std::nullopt);
  EXPECT_EQ(DecodeBase64("a"), std::nullopt);
}

struct HeaderCase {
  const char* what;
  HeaderList headers;
  // Whether ParseDigestHeaders succeeds for this header set.
  bool parses;
  std::size_t expected;  // digests to check
  bool matches;          // against kData
};

TEST(ContentDigestTest, ReadsEveryHeaderFormAndChecksTheData) {
  const std::string wrongSha = EncodeBase64(Sha256Of("other"));
  const std::string wrongMd5 = EncodeBase64(Md5Of("other"));
  const std::string kSha512 = EncodeBase64(Sha512Of(kData));
  const std::string wrongSha512 = EncodeBase64(Sha512Of("other"));
  // Header names are matched without regard to case, and values are trimmed. Repr-Digest and
  // Content-Digest values must sit between colons. Unchecked algorithms are skipped beside a
  // checked one, but a set holding only unchecked ones is refused, as is a digest of the wrong
  // length.
  const HeaderCase cases[] = {
      {"no digest", {{"Content-Type", "x"}}, true, 0, true},
      {"Content-MD5", {{"Content-MD5", kMd5}}, true, 1, true},
      {"content-md5 lower case", {{"content-md5", " " + kMd5 + " "}}, true, 1, true},
      {"Content-MD5 wrong", {{"Content-MD5", wrongMd5}}, true, 1, false},
      {"Digest sha-256", {{"Digest", "sha-256=" + kSha256}}, true, 1, true},
      {"Digest SHA-256 and md5", {{"Digest", "SHA-256=" + kSha256 + ", md5=" + kMd5}}, true, 2,
       true},
      {"Digest one of two wrong", {{"Digest", "sha-256=" + kSha256 + ",md5=" + wrongMd5}}, true,
       2, false},
      // Only digests the terminal does not check: refused rather than passed unchecked.
      {"Digest unchecked algorithm only", {{"Digest", "unixsum=1234"}}, false, 0, true},
      {"Repr-Digest md5 only", {{"Repr-Digest", "md5=:" + kMd5 + ":"}}, false, 0, true},
      {"unchecked beside a checked one",
       {{"Repr-Digest", "crc32c=:yZRlqg==:"}, {"Content-MD5", kMd5}}, true, 1, true},
      {"Digest sha-512", {{"Digest", "sha-512=" + kSha512}}, true, 1, true},
      {"Repr-Digest sha-512 wrong", {{"Repr-Digest", "sha-512=:" + wrongSha512 + ":"}}, true, 1,
       false},
      {"Repr-Digest", {{"Repr-Digest", "sha-256=:" + kSha256 + ":"}}, true, 1, true},
      {"Repr-Digest wrong", {{"Repr-Digest", "sha-256=:" + wrongSha + ":"}}, true, 1, false},
      {"Content-Digest", {{"Content-Digest", "crc32c=:AAAA:, sha-256=:" + kSha256 + ":"}}, true,
       1, true},
      {"Content-MD5 not base64", {{"Content-MD5", "not*base64"}}, false, 0, true},
      {"Content-MD5 too short", {{"Content-MD5", "AAAA"}}, false, 0, true},
      {"Repr-Digest without colons", {{"Repr-Digest", "sha-256=" + kSha256}}, false, 0, true},
      {"Digest without '='", {{"Digest", "sha-256"}}, false, 0, true},
      {"Digest holding an MD5-sized sha-256", {{"Digest", "sha-256=" + kMd5}}, false, 0, true},
  };
  for (const auto& c : cases) {
    DigestParse parsed = ParseDigestHeaders(c.headers);
    EXPECT_EQ(parsed.ok, c.parses) << c.what;
    if (!parsed.ok) {
      // A refused parse must always explain itself.
      EXPECT_FALSE(parsed.error.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(parsed.expected.size(), c.expected) << c.what;
    DigestChecker checker(parsed.expected);
    // Fed in two pieces, as the body arrives.
    checker.Update(kData.data(), 4);
    checker.Update(kData.data() + 4, kData.size() - 4);
    EXPECT_EQ(checker.Mismatch().empty(), c.matches) << c.what;
  }
}

}  // namespace
}  // namespace pd::sim
