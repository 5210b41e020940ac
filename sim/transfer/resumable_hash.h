// A sha-256 or sha-512 over a stream of bytes whose state can be saved with a resumable
// upload's durable offset and taken up again after a restart, so that completing the upload
// hashes only the bytes that came after it instead of reading the whole file again.
//
// The saved state is the hash's chaining values after the last whole block, the count of bytes
// they cover and a check value over both. The bytes after that block (fewer than one block) are
// not saved: they are in the upload's file, and Restore() takes them from there. A state whose
// check value, algorithm or count does not fit is refused; the caller then hashes the file from
// its first byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/content_digest.h"

namespace pd::sim {

class ResumableHash {
 public:
  // sha-256 or sha-512; nullopt for any other algorithm.
  static std::optional<ResumableHash> Start(DigestAlgorithm algorithm);
  // The bytes hashed before the block boundary `saved` was taken at: where the caller reads
  // the tail that Restore() needs. nullopt when `saved` is not a state Save() wrote.
  static std::optional<std::uint64_t> SavedCount(std::string_view saved);
  // The state Save() wrote, followed by `tail`: the bytes from SavedCount() to the current
  // end (fewer than one block). nullopt when the state cannot be trusted.
  static std::optional<ResumableHash> Restore(std::string_view saved, std::string_view tail);

  DigestAlgorithm Algorithm() const { return algorithm_; }
  std::uint64_t Count() const { return count_ + pendingSize_; }
  void Update(const char* data, std::size_t size);
  // The digest of every byte so far (raw bytes); the hash goes on unchanged.
  std::string Digest() const;
  // One line of text: algorithm, count, chaining values, check value.
  std::string Save() const;

 private:
  explicit ResumableHash(DigestAlgorithm algorithm);
  std::size_t BlockSize() const { return algorithm_ == DigestAlgorithm::kSha256 ? 64 : 128; }
  void Compress(const unsigned char* blocks, std::size_t size);

  DigestAlgorithm algorithm_;
  std::array<std::uint64_t, 8> state_{};  // chaining values (32-bit ones for sha-256)
  std::uint64_t count_ = 0;                // bytes compressed into state_ (whole blocks)
  std::array<unsigned char, 128> pending_{};
  std::size_t pendingSize_ = 0;
};

}  // namespace pd::sim
