/*
 * Checks received bytes against the digests a host sends in Content-MD5, Digest, Repr-Digest or
 * Content-Digest headers. ParseDigestHeaders turns those headers into expected digests (algorithm,
 * raw bytes, header name), keeping sha-256, sha-512 and md5, and uses the base64 codec here for
 * the text. A DigestChecker hashes the body in chunks through Update, once per expected digest,
 * and Mismatch compares the finished hashes. OpenSSL's EVP interface computes every digest.
 */
#include "transfer/content_digest.h"

#include <openssl/evp.h>

#include <cctype>

#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Splits at every comma and trims each item, keeping empty ones: "a,,b" gives "a", "", "b", and an
// empty list gives one empty item, which the caller skips.
std::vector<std::string_view> SplitList(std::string_view s) {
  std::vector<std::string_view> items;
  while (true) {
    const auto comma = s.find(',');
    items.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return items;
}

std::size_t DigestSize(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kMd5: return 16;
    case DigestAlgorithm::kSha256: return 32;
    case DigestAlgorithm::kSha512: return 64;
  }
  return 0;
}

const EVP_MD* Md(DigestAlgorithm a) {
  switch (a) {
    case DigestAlgorithm::kMd5: return EVP_md5();
    case DigestAlgorithm::kSha256: return EVP_sha256();
    case DigestAlgorithm::kSha512: return EVP_sha512();
  }
  return nullptr;
}

// Adds one "algorithm=value" entry; `sfBytes` marks the structured-field form (:base64:).
// An algorithm the terminal does not check goes to `unchecked`.
bool AddEntry(std::string_view entry, bool sfBytes, const std::string& header,
              DigestParse* out, std::string* unchecked) {
  const auto eq = entry.find('=');
  if (eq == std::string_view::npos) {
    out->ok = false;
    out->error = header + " entry without '='";
    return false;
  }
  const std::string algo = Lower(Trim(entry.substr(0, eq)));
  std::string_view value = Trim(entry.substr(eq + 1));
  DigestAlgorithm algorithm;
  // md5 counts only in the legacy Digest header; in the structured-field headers it goes to the
  // unchecked branch. An unknown algorithm is no error, and only the first one is remembered.
  if (algo == "sha-256") {
    algorithm = DigestAlgorithm::kSha256;
  } else if (algo == "sha-512") {
    algorithm = DigestAlgorithm::kSha512;
  } else if (algo == "md5" && !sfBytes) {
    algorithm = DigestAlgorithm::kMd5;
  } else {
    if (unchecked->empty()) *unchecked = header + " algorithm " + algo;
    return true;
  }
  if (sfBytes) {
    if (value.size() < 2 || value.front() != ':' || value.back() != ':') {
      out->ok = false;
      out->error = header + " value is not of the form :base64:";
      return false;
    }
    value = value.substr(1, value.size() - 2);
  }
  auto raw = DecodeBase64(value);
  // The decoded length must fit the algorithm, e.g. 32 bytes for sha-256.
  if (!raw || raw->size() != DigestSize(algorithm)) {
    out->ok = false;
    out->error = header + " value is not a base64 " + algo + " digest";
    return false;
  }
  out->expected.push_back({algorithm, std::move(*raw), header});
  return true;
}

std::string OneShot(DigestAlgorithm a, std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, Md(a), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // All trailing '=' are stripped first, and 4n+1 characters cannot encode whole bytes. Each
  // character adds 6 bits and a byte comes out per 8, so a 22-character MD5 gives 132 bits: 16
  // bytes and 4 leftover bits, dropped unchecked.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const auto pos = kAlphabet.find(c);
    // Only the standard alphabet passes: whitespace, '-', '_' or an inner '=' fails.
    if (pos == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte gives two characters and "==", two give three and "="; 16 bytes thus give 5
  // full groups plus 4 characters, 24 in all.
  if (i < bytes.size()) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

DigestParse ParseDigestHeaders(const HeaderList& headers) {
  DigestParse out;
  std::string unchecked;  // the first digest of an algorithm the terminal does not check
  for (const auto& [rawName, value] : headers) {
    // Header names match case-insensitively; every recognized header adds to `expected`, and the
    // first malformed value returns at once with ok false.
    const std::string name = Lower(rawName);
    if (name == "content-md5") {
      auto raw = DecodeBase64(Trim(value));
      if (!raw || raw->size() != 16) {
        out.ok = false;
        out.error = "Content-MD5 value is not a base64 MD5 digest";
        return out;
      }
      out.expected.push_back({DigestAlgorithm::kMd5, std::move(*raw), "Content-MD5"});
    } else if (name == "digest" || name == "repr-digest" || name == "content-digest") {
      const bool sfBytes = name != "digest";
      const std::string header = name == "digest"        ? "Digest"
                                 : name == "repr-digest" ? "Repr-Digest"
                                                         : "Content-Digest";
      for (auto entry : SplitList(value)) {
        if (entry.empty()) continue;
        if (!AddEntry(entry, sfBytes, header, &out, &unchecked)) return out;
      }
    }
  }
  // Headers with only unchecked algorithms are refused; with no digest header at all, `expected`
  // stays empty and no error is set.
  if (out.expected.empty() && !unchecked.empty()) {
    out.ok = false;
    out.error = unchecked + " is not checked by the terminal (it checks sha-256 and sha-512)";
  }
  return out;
}

struct DigestChecker::Hasher {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Hasher() { EVP_MD_CTX_free(ctx); }
};

// One hasher per expected digest, in the same order, so hashers_[i] checks expected_[i].
DigestChecker::DigestChecker(std::vector<ExpectedDigest> expected)
    : expected_(std::move(expected)) {
  for (const auto& e : expected_) {
    auto h = std::make_unique<Hasher>();
    EVP_DigestInit_ex(h->ctx, Md(e.algorithm), nullptr);
    hashers_.push_back(std::move(h));
  }
}

DigestChecker::~DigestChecker() = default;

void DigestChecker::Update(const char* data, std::size_t size) {
  for (auto& h : hashers_) EVP_DigestUpdate(h->ctx, data, size);
}

// Finalizes every hasher, so it belongs after the last Update and runs once; returns the header of
// the first digest that differs, or "" when all match or none are expected.
std::string DigestChecker::Mismatch() {
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(hashers_[i]->ctx, md, &len);
    if (std::string_view(reinterpret_cast<const char*>(md), len) != expected_[i].value) {
      return expected_[i].header;
    }
  }
  return {};
}

// These return raw digest bytes, not base64.
std::string Md5Of(std::string_view bytes) { return OneShot(DigestAlgorithm::kMd5, bytes); }
std::string Sha256Of(std::string_view bytes) { return OneShot(DigestAlgorithm::kSha256, bytes); }
std::string Sha512Of(std::string_view bytes) { return OneShot(DigestAlgorithm::kSha512, bytes); }

}  // namespace pd::sim
