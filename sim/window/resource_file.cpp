/*
 * Splits a compiled resource file into its entries by walking one header after another. Each
 * header's sizes are checked against the bytes, its type and name are read with ReadId, and its
 * language is read from the aligned tail. ReadWord and ReadDword read little-endian values and
 * return 0 rather than read past the end.
 */
#include "window/resource_file.h"

#include <algorithm>

namespace pd::sim {

std::uint16_t ReadWord(std::span<const std::uint8_t> data, std::size_t at) {
  // With one byte left, this returns 0.
  if (at > data.size() || data.size() - at < 2) return 0;
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t ReadDword(std::span<const std::uint8_t> data, std::size_t at) {
  return ReadWord(data, at) | (std::uint32_t{ReadWord(data, at + 2)} << 16);
}

namespace {

// An ordinal (0xFFFF, n) or a zero-terminated UTF-16 text at `at`; false past `end`.
bool ReadId(std::span<const std::uint8_t> data, std::size_t& at, std::size_t end,
            ResourceId* id) {
  // Bounds are checked against the header's end, not the file's end. On success, `at` ends past
  // the ordinal, or past the text's zero terminator.
  if (at + 2 > end) return false;
  if (ReadWord(data, at) == 0xFFFF) {
    if (at + 4 > end) return false;
    id->ordinal = ReadWord(data, at + 2);
    at += 4;
    return true;
  }
  std::u16string text;
  for (;; at += 2) {
    if (at + 2 > end) return false;
    const std::uint16_t c = ReadWord(data, at);
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
  }
  at += 2;
  id->text = std::move(text);
  return true;
}

// Header fields after the type and name (DWORD-aligned): DataVersion (4), MemoryFlags (2),
// LanguageId (2), Version (4), Characteristics (4).
constexpr std::size_t kHeaderTailSize = 16;
// DataVersion (4 bytes) plus MemoryFlags (2 bytes) puts LanguageId at offset 6 of the tail.
constexpr std::size_t kLanguageInTail = 6;

}  // namespace

std::optional<std::vector<ResourceEntry>> ParseResourceFile(std::span<const std::uint8_t> data,
                                                            std::string* error) {
  std::vector<ResourceEntry> entries;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 8) {
      *error = "resource header cut short at byte " + std::to_string(at);
      return std::nullopt;
    }
    const std::uint32_t dataSize = ReadDword(data, at);
    const std::uint32_t headerSize = ReadDword(data, at + 4);
    // The smallest header is 32 bytes: 8 for the sizes, 4 each for an ordinal type and name, and
    // 16 for the tail. Each test subtracts only what the earlier tests have proved fits, so no
    // subtraction wraps.
    if (headerSize < 32 || headerSize > data.size() - at ||
        dataSize > data.size() - at - headerSize) {
      *error = "malformed resource header at byte " + std::to_string(at);
      return std::nullopt;
    }
    const std::size_t headerEnd = at + headerSize;
    ResourceEntry entry;
    std::size_t p = at + 8;
    if (!ReadId(data, p, headerEnd, &entry.type) || !ReadId(data, p, headerEnd, &entry.name)) {
      *error = "malformed resource type or name at byte " + std::to_string(at);
      return std::nullopt;
    }
    p = (p + 3) & ~std::size_t{3};
    if (p + kHeaderTailSize > headerEnd) {
      *error = "resource header too short at byte " + std::to_string(at);
      return std::nullopt;
    }
    entry.language = ReadWord(data, p + kLanguageInTail);
    const auto body = data.subspan(headerEnd, dataSize);
    entry.data.assign(body.begin(), body.end());
    // Identifies the leading empty entry: at offset 0, with no data and type ordinal 0.
    const bool leadingEmpty = at == 0 && dataSize == 0 && entry.type.Is(0);
    if (!leadingEmpty) entries.push_back(std::move(entry));
    // The next entry starts DWORD-aligned; the padding may be missing after the last one.
    const std::size_t next = (headerEnd + dataSize + 3) & ~std::size_t{3};
    // Example: a header ending at 32 with 5 data bytes puts the next entry at 40. Clamping to the
    // file size ends the loop when the last padding is missing.
    at = std::min(next, data.size());
  }
  return entries;
}

}  // namespace pd::sim
