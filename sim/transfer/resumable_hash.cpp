/*
 * Keeps a sha-256 or sha-512 whose chaining values live in plain fields and borrows OpenSSL's
 * block functions only inside each call: the constructor, Compress and Digest each build a fresh
 * local context, load state_ into it, run the library and copy the values back out. Update holds
 * back bytes until a whole block is ready, so count_ always sits on a block boundary and pending_
 * holds the rest. Save writes the state as colon-separated text with a check value; SavedCount
 * reads its count back, and Restore rebuilds the state and replays the sub-block tail the caller
 * reads from the file.
 */
#include "transfer/resumable_hash.h"

// The block functions of OpenSSL's sha.h are the only ones whose state is plain data that can be
// read out and put back (the EVP interface keeps it opaque). They are deprecated in OpenSSL 3
// for new code, not removed; this file is their one user.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>
#include <vector>

#include "base/text.h"

namespace pd::sim {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Writes the low `digits` hex digits of value, most significant first, zero-padded, and drops any
// higher digits: Hex(0x1a, 4) fills "0000" from the right with 'a', then '1', giving "001a".
std::string Hex(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kHexDigits[value & 15];
  return text;
}

// Accepts only the lowercase digits Hex writes, and at most 16 of them, so the shifts never lose
// bits: "001a" gives 26, while "" or "001A" give nullopt.
std::optional<std::uint64_t> FromHex(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto at = kHexDigits.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    value = value << 4 | at;
  }
  return value;
}

// Every value other than kSha256 is named sha-512; Start keeps other algorithms from reaching an
// object.
const char* NameOf(DigestAlgorithm a) { return a == DigestAlgorithm::kSha256 ? "sha-256" : "sha-512"; }

// The check value of a saved state: the first 8 bytes of the sha-256 of its other fields.
std::string CheckOf(std::string_view fields) {
  const std::string digest = Sha256Of(fields);
  std::string text;
  // Each byte goes through unsigned char first, so a byte 0xff gives "ff" instead of a
  // sign-extended value; eight bytes make a 16-character check value.
  for (int i = 0; i < 8; ++i) text += Hex(static_cast<unsigned char>(digest[static_cast<std::size_t>(i)]), 2);
  return text;
}

// Empty parts are kept, so "a::b" gives three parts and a trailing separator gives an empty last
// part; the parts view `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string_view::npos ? text.npos : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

}  // namespace

// Takes the initial chaining values from the library's own init, so a new hash starts exactly as
// the library would; count_ and pendingSize_ start at zero.
ResumableHash::ResumableHash(DigestAlgorithm algorithm) : algorithm_(algorithm) {
  if (algorithm == DigestAlgorithm::kSha256) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; ++i) state_[static_cast<std::size_t>(i)] = ctx.h[i];
  } else {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    for (int i = 0; i < 8; ++i) state_[static_cast<std::size_t>(i)] = ctx.h[i];
  }
}

// The only public way in for an arbitrary algorithm value: the constructor would treat anything
// but sha-256 as sha-512.
std::optional<ResumableHash> ResumableHash::Start(DigestAlgorithm algorithm) {
  if (algorithm != DigestAlgorithm::kSha256 && algorithm != DigestAlgorithm::kSha512) {
    return std::nullopt;
  }
  return ResumableHash(algorithm);
}

void ResumableHash::Compress(const unsigned char* blocks, std::size_t size) {
  // `size` is a multiple of the block size, so the context never holds a partial block and its
  // chaining values are the whole state.
  if (algorithm_ == DigestAlgorithm::kSha256) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    // Sha-256 words are 32 bits: state_ keeps them in the low half of each entry, and the cast
    // drops the empty high half.
    for (int i = 0; i < 8; ++i) ctx.h[i] = static_cast<SHA_LONG>(state_[static_cast<std::size_t>(i)]);
    SHA256_Update(&ctx, blocks, size);
    for (int i = 0; i < 8; ++i) state_[static_cast<std::size_t>(i)] = ctx.h[i];
  } else {
    SHA512_CTX ctx;
    SHA512_Init(&ctx);
    for (int i = 0; i < 8; ++i) ctx.h[i] = state_[static_cast<std::size_t>(i)];
    SHA512_Update(&ctx, blocks, size);
    for (int i = 0; i < 8; ++i) state_[static_cast<std::size_t>(i)] = ctx.h[i];
  }
  // count_ grows only here and only by whole blocks, which is what lets Save and Restore treat it
  // as a block boundary.
  count_ += size;
}

// Fills pending_ first and compresses it only once it holds a whole block, then compresses the
// remaining whole blocks in one call and keeps the remainder. Sha-256 with 60 bytes pending and
// 100 new: 4 complete the pending block, 64 of the other 96 are compressed, 32 stay pending.
void ResumableHash::Update(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t block = BlockSize();
  if (pendingSize_ > 0) {
    const std::size_t take = std::min(size, block - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, take);
    pendingSize_ += take;
    bytes += take;
    size -= take;
    // The new bytes did not complete a block: they are already copied into pending_, and nothing
    // may be compressed.
    if (pendingSize_ < block) return;
    Compress(pending_.data(), block);
    pendingSize_ = 0;
  }
  const std::size_t whole = size - size % block;
  if (whole > 0) Compress(bytes, whole);
  std::memcpy(pending_.data(), bytes + whole, size - whole);
  pendingSize_ = size - whole;
}

std::string ResumableHash::Digest() const {
  unsigned char md[SHA512_DIGEST_LENGTH];
  // The library's counters are in bits: count_ * 8 split into a low and a high word.
  if (algorithm_ == DigestAlgorithm::kSha256) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; ++i) ctx.h[i] = static_cast<SHA_LONG>(state_[static_cast<std::size_t>(i)]);
    // Nl gets the low 32 bits of count_ * 8, Nh the bits above them (count_ >> 29 is count_ * 8 >>
    // 32): 2^29 bytes give Nl 0 and Nh 1.
    ctx.Nl = static_cast<SHA_LONG>(count_ << 3);
    ctx.Nh = static_cast<SHA_LONG>(count_ >> 29);
    // The pending bytes join a copy of the state before padding, so the object itself keeps
    // hashing unchanged afterwards.
    SHA256_Update(&ctx, pending_.data(), pendingSize_);
    SHA256_Final(md, &ctx);
    return std::string(reinterpret_cast<const char*>(md), SHA256_DIGEST_LENGTH);
  }
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  for (int i = 0; i < 8; ++i) ctx.h[i] = state_[static_cast<std::size_t>(i)];
  ctx.Nl = count_ << 3;
  // Sha-512's bit counters are 64 bits each, so the high word holds what count_ * 8 overflows,
  // count_ >> 61.
  ctx.Nh = count_ >> 61;
  SHA512_Update(&ctx, pending_.data(), pendingSize_);
  SHA512_Final(md, &ctx);
  return std::string(reinterpret_cast<const char*>(md), SHA512_DIGEST_LENGTH);
}

// Writes "sha-256:<count>:<eight words, comma-separated>:<check>", each word as 8 hex digits for
// sha-256 and 16 for sha-512; count_ excludes the pending bytes, which Restore takes from `tail`.
std::string ResumableHash::Save() const {
  const int digits = algorithm_ == DigestAlgorithm::kSha256 ? 8 : 16;
  std::string fields = std::string(NameOf(algorithm_)) + ":" + std::to_string(count_) + ":";
  for (std::size_t i = 0; i < state_.size(); ++i) fields += Hex(state_[i], digits) + (i + 1 < state_.size() ? "," : "");
  return fields + ":" + CheckOf(fields);
}

std::optional<std::uint64_t> ResumableHash::SavedCount(std::string_view saved) {
  const auto parts = Split(saved, ':');
  // A Save() line has exactly four colon-separated parts; the check is recomputed over everything
  // before the last colon, the three parts exactly as Save hashed them.
  if (parts.size() != 4) return std::nullopt;
  const std::string_view fields = saved.substr(0, saved.rfind(':'));
  if (CheckOf(fields) != parts[3]) return std::nullopt;
  return ParseDecimal(parts[1]);
}

// Checks in this order: the check value and count (through SavedCount), the algorithm name, the
// number of words, the count on a block boundary, the tail under one block, and each word's exact
// width; any failure gives nullopt.
std::optional<ResumableHash> ResumableHash::Restore(std::string_view saved, std::string_view tail) {
  const auto count = SavedCount(saved);
  if (!count) return std::nullopt;
  const auto parts = Split(saved, ':');
  DigestAlgorithm algorithm;
  if (parts[0] == "sha-256") {
    algorithm = DigestAlgorithm::kSha256;
  } else if (parts[0] == "sha-512") {
    algorithm = DigestAlgorithm::kSha512;
  } else {
    return std::nullopt;
  }
  ResumableHash hash(algorithm);
  const std::size_t digits = algorithm == DigestAlgorithm::kSha256 ? 8 : 16;
  const auto words = Split(parts[2], ',');
  // A count off a block boundary would break Compress's rule that the context holds no partial
  // block, and a tail of a block or more cannot follow the last saved boundary.
  if (words.size() != hash.state_.size() || *count % hash.BlockSize() != 0 ||
      tail.size() >= hash.BlockSize()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto word = words[i].size() == digits ? FromHex(words[i]) : std::nullopt;
    if (!word) return std::nullopt;
    hash.state_[i] = *word;
  }
  hash.count_ = *count;
  // The tail goes through Update and stays pending, being under a block, so Count() becomes the
  // saved count plus the tail's size.
  hash.Update(tail.data(), tail.size());
  return hash;
}

}  // namespace pd::sim
