// Integrity checks a host may ask for with a pushed file: Content-MD5 (base64 MD5),
// Digest: sha-256=<base64> / sha-512=<base64> / md5=<base64>, and Repr-Digest /
// Content-Digest: sha-256=:<base64>: / sha-512=:<base64>:. The bytes are hashed as they are
// stored (the terminal accepts no content coding, so representation and content are the same
// bytes).
//
// Digests of algorithms the terminal does not check are ignored as long as at least one digest
// it does check comes with them; a request that carries only unchecked ones is refused, so a
// host that asked for an integrity check never gets a success that checked nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pd::sim {

enum class DigestAlgorithm { kMd5, kSha256, kSha512 };

struct ExpectedDigest {
  DigestAlgorithm algorithm;
  std::string value;  // raw digest bytes
  std::string header; // the header it came from, for the host's message
};

// Header fields looked at, as (name, value) pairs; names compared without case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct DigestParse {
  bool ok = true;            // false: a digest header is malformed, or names only
                             // algorithms the terminal does not check
  std::string error;         // one line for the host when !ok
  std::vector<ExpectedDigest> expected;
};

// Reads the digest headers among `headers`.
DigestParse ParseDigestHeaders(const HeaderList& headers);

// Standard base64 with optional padding; nullopt on any other character.
std::optional<std::string> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::string_view bytes);

// Hashes a stream of bytes with every algorithm in `expected` and compares at the end.
class DigestChecker {
 public:
  explicit DigestChecker(std::vector<ExpectedDigest> expected);
  ~DigestChecker();
  DigestChecker(const DigestChecker&) = delete;
  DigestChecker& operator=(const DigestChecker&) = delete;

  bool Active() const { return !expected_.empty(); }
  void Update(const char* data, std::size_t size);
  // Empty when every digest matches; else the name of the first header that did not.
  std::string Mismatch();

 private:
  struct Hasher;
  std::vector<ExpectedDigest> expected_;
  std::vector<std::unique_ptr<Hasher>> hashers_;
};

// One-shot digests, for tests and tools.
std::string Md5Of(std::string_view bytes);
std::string Sha256Of(std::string_view bytes);
std::string Sha512Of(std::string_view bytes);

}  // namespace pd::sim
