// The running hash of a resumable upload: saved at any byte, taken up again with the bytes after
// its last whole block, it ends at the one-shot digest of the whole; a saved state that was
// changed or does not fit its tail is refused.
#include "transfer/resumable_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pd::sim {
namespace {

std::string Bytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) % 251));
  return bytes;
}

std::string OneShot(DigestAlgorithm a, const std::string& bytes) {
  return a == DigestAlgorithm::kSha256 ? Sha256Of(bytes) : Sha512Of(bytes);
}

// Hashes bytes [0, cut), saves, restores with the tail the file would give, hashes the rest.
std::optional<std::string> SplitDigest(DigestAlgorithm a, const std::string& bytes, std::size_t cut) {
  auto first = ResumableHash::Start(a);
  // In pieces of odd sizes, as a socket gives them.
  for (std::size_t at = 0; at < cut; at += 37) first->Update(bytes.data() + at, std::min<std::size_t>(37, cut - at));
  EXPECT_EQ(first->Count(), cut);
  const std::string saved = first->Save();
  const auto count = ResumableHash::SavedCount(saved);
  if (!count || *count > cut) return std::nullopt;
  auto again = ResumableHash::Restore(saved, std::string_view(bytes).substr(*count, cut - *count));
  if (!again) return std::nullopt;
  again->Update(bytes.data() + cut, bytes.size() - cut);
  return again->Digest();
}

TEST(ResumableHashTest, SavedAtAnyByteAndRestoredItEndsAtTheWholeDigest) {
  const std::string bytes = Bytes(1000);
  for (const DigestAlgorithm a : {DigestAlgorithm::kSha256, DigestAlgorithm::kSha512}) {
    // Block edges of both algorithms (64 and 128 bytes) and points between them.
    for (const std::size_t cut : {0, 1, 55, 63, 64, 65, 111, 127, 128, 129, 500, 999, 1000}) {
      EXPECT_EQ(SplitDigest(a, bytes, cut), OneShot(a, bytes))
          << (a == DigestAlgorithm::kSha256 ? "sha-256" : "sha-512") << " cut at " << cut;
    }
  }
}

TEST(ResumableHashTest, ADigestOnTheWayLeavesTheHashGoingOn) {
  const std::string bytes = Bytes(300);
  auto hash = ResumableHash::Start(DigestAlgorithm::kSha256);
  hash->Update(bytes.data(), 100);
  EXPECT_EQ(hash->Digest(), Sha256Of(bytes.substr(0, 100)));
  hash->Update(bytes.data() + 100, 200);
  EXPECT_EQ(hash->Digest(), Sha256Of(bytes));
  EXPECT_FALSE(ResumableHash::Start(DigestAlgorithm::kMd5));
}

TEST(ResumableHashTest, AStateThatWasChangedOrDoesNotFitItsTailIsRefused) {
  const std::string bytes = Bytes(200);
  auto hash = ResumableHash::Start(DigestAlgorithm::kSha256);
  hash->Update(bytes.data(), bytes.size());  // 3 blocks and 8 bytes
  const std::string saved = hash->Save();
  ASSERT_EQ(ResumableHash::SavedCount(saved), 192u);
  const std::string tail = bytes.substr(192);
  ASSERT_TRUE(ResumableHash::Restore(saved, tail));

  const auto changed = [&](std::size_t at, char to) {
    std::string s = saved;
    s[at] = to;
    return s;
  };
  const std::size_t words = saved.find(':', saved.find(':') + 1) + 1;
  struct Row {
    const char* what;
    std::string saved;
    std::string tail;
  };
  const std::vector<Row> rows = {
      {"a chaining value changed", changed(words, saved[words] == '0' ? '1' : '0'), tail},
      {"the count changed", "sha-256:128" + saved.substr(saved.find(':', 8)), tail},
      {"another algorithm named", "sha-512" + saved.substr(7), tail},
      {"the check value cut", saved.substr(0, saved.size() - 1), tail},
      {"a whole block of tail", saved, bytes.substr(128)},
      {"empty", "", ""},
      {"not a state", "sha-256:0:x:y", ""},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(ResumableHash::Restore(row.saved, row.tail)) << row.what;
  }
}

}  // namespace
}  // namespace pd::sim
