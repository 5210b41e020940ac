// Reads a compiled resource file (.res, the 32-bit resource file format a resource
// compiler writes): every resource with its type, name, language and bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pd::testing {

// A type or name: an ordinal, or a text when `text` is set.
struct ResId {
  std::uint16_t ordinal = 0;
  std::optional<std::u16string> text;
  bool Is(std::uint16_t n) const { return !text && ordinal == n; }
};

struct ResEntry {
  ResId type;
  ResId name;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

// Resource types.
inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtString = 6;
inline constexpr std::uint16_t kRtDialog = 5;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;

// The resources of the file, without the empty leading entry. Nothing when the file is
// missing or malformed; `error` says why.
std::optional<std::vector<ResEntry>> ReadResFile(const std::filesystem::path& path,
                                                 std::string* error);

std::uint16_t ReadWord(const std::vector<std::uint8_t>& data, std::size_t at);
std::uint32_t ReadDword(const std::vector<std::uint8_t>& data, std::size_t at);

}  // namespace pd::testing
