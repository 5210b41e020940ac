/*
 * Reads a compiled .res file into memory and walks its entries one after another. Each entry has
 * two size dwords, a type id and a name id, fixed fields, and then its data. ReadId moves a shared
 * cursor through the two ids. ReadWord and ReadDword read little-endian values and give zero past
 * the end.
 */
#include "res_file.h"

#include <fstream>
#include <iterator>

namespace pd::testing {

std::uint16_t ReadWord(const std::vector<std::uint8_t>& data, std::size_t at) {
  // A read past the end gives 0 instead of failing. Bytes 0x34, 0x12 give 0x1234.
  if (at + 2 > data.size()) return 0;
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t ReadDword(const std::vector<std::uint8_t>& data, std::size_t at) {
  // The low word comes first.
  return ReadWord(data, at) | (std::uint32_t{ReadWord(data, at + 2)} << 16);
}

namespace {

// An ordinal (0xFFFF, n) or a zero-terminated UTF-16 text at `at`; false past the end.
bool ReadId(const std::vector<std::uint8_t>& data, std::size_t& at, std::size_t end, ResId* id) {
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

}  // namespace

std::optional<std::vector<ResEntry>> ReadResFile(const std::filesystem::path& path,
                                                 std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path.string();
    return std::nullopt;
  }
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  std::vector<ResEntry> entries;
  std::size_t at = 0;
  // The loop stops once fewer than 8 bytes remain, so a short tail is ignored.
  while (at + 8 <= data.size()) {
    const std::uint32_t dataSize = ReadDword(data, at);
    const std::uint32_t headerSize = ReadDword(data, at + 4);
    const std::size_t headerEnd = at + headerSize;
    // A header needs at least 32 bytes: the two sizes (8), two ordinal ids (4 each) and the fixed
    // fields (16). The data size is checked against the bytes left, so the sum cannot wrap.
    if (headerSize < 32 || headerEnd > data.size() || dataSize > data.size() - headerEnd) {
      *error = "malformed resource header at byte " + std::to_string(at);
      return std::nullopt;
    }
    ResEntry entry;
    std::size_t p = at + 8;
    if (!ReadId(data, p, headerEnd, &entry.type) || !ReadId(data, p, headerEnd, &entry.name)) {
      *error = "malformed resource type or name at byte " + std::to_string(at);
      return std::nullopt;
    }
    // The fixed fields start on a 4-byte boundary: p = 21 becomes 24.
    p = (p + 3) & ~std::size_t{3};
    // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
    entry.language = ReadWord(data, p + 6);
    entry.data.assign(data.begin() + static_cast<std::ptrdiff_t>(headerEnd),
                      data.begin() + static_cast<std::ptrdiff_t>(headerEnd + dataSize));
    // Only an empty type-0 entry at the very front is dropped.
    const bool leadingEmpty = entries.empty() && dataSize == 0 && entry.type.Is(0);
    if (!leadingEmpty) entries.push_back(std::move(entry));
    // The next header is 4-aligned: headerEnd 40 plus 5 data bytes gives 48.
    at = (headerEnd + dataSize + 3) & ~std::size_t{3};
  }
  return entries;
}

}  // namespace pd::testing
