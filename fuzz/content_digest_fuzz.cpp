// The digest headers and base64: headers of any bytes parse without a crash into digests of
// their algorithm's length; base64 round-trips; a checker fed the bytes of a digest it was
// made from agrees, however the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "transfer/content_digest.h"

namespace {

// The length of a digest of each algorithm the service checks (every one it accepts).
std::size_t DigestBytes(pd::sim::DigestAlgorithm algorithm) {
  switch (algorithm) {
    case pd::sim::DigestAlgorithm::kMd5: return 16;
    case pd::sim::DigestAlgorithm::kSha256: return 32;
    case pd::sim::DigestAlgorithm::kSha512: return 64;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pd::sim;
  pd::fuzz::FieldReader in(data, size);

  // Header lines "Name: value" separated by "\n" up to the first "\0\0"; the rest is a body.
  HeaderList headers;
  std::string_view block = in.Next();
  const std::string_view body = in.Rest();
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }

  const DigestParse parse = ParseDigestHeaders(headers);
  if (!parse.ok) {
    FUZZ_CHECK(!parse.error.empty(), "a malformed digest header without a reason");
  } else {
    for (const auto& e : parse.expected) {
      FUZZ_CHECK(e.value.size() == DigestBytes(e.algorithm), "a digest of the wrong length was accepted");
    }
  }

  const std::string encoded = EncodeBase64(body);
  const auto decoded = DecodeBase64(encoded);
  FUZZ_CHECK(decoded && *decoded == body, "base64 does not round-trip");
  if (const auto raw = DecodeBase64(body)) {
    const auto again = DecodeBase64(EncodeBase64(*raw));
    FUZZ_CHECK(again && *again == *raw, "decoded base64 does not round-trip");
  }

  // The body's own digests, checked over pieces cut at the body's first byte value.
  std::vector<ExpectedDigest> expected{{DigestAlgorithm::kMd5, Md5Of(body), "Content-MD5"},
                                       {DigestAlgorithm::kSha256, Sha256Of(body), "Digest"},
                                       {DigestAlgorithm::kSha512, Sha512Of(body), "Repr-Digest"}};
  DigestChecker checker(expected);
  const std::size_t step = body.empty() ? 1 : 1 + static_cast<unsigned char>(body[0]) % 64;
  for (std::size_t at = 0; at < body.size(); at += step) {
    checker.Update(body.data() + at, std::min(step, body.size() - at));
  }
  FUZZ_CHECK(checker.Mismatch().empty(), "a body does not match its own digest");
  return 0;
}
