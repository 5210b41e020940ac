// Reads a compiled resource file (.res, the 32-bit resource file format a resource compiler
// writes): every resource with its type, name, language and bytes. A pure function over the
// file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pd::sim {

// A type or name: an ordinal, or a text when `text` is set.
struct ResourceId {
  std::uint16_t ordinal = 0;
  std::optional<std::u16string> text;
  bool Is(std::uint16_t n) const { return !text && ordinal == n; }
};

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

// Resource types.
inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtDialog = 5;
inline constexpr std::uint16_t kRtString = 6;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;

// The resources of the file in file order, without the empty entry a resource file starts
// with. Nothing when the bytes are not a whole resource file; `error` says why.
std::optional<std::vector<ResourceEntry>> ParseResourceFile(std::span<const std::uint8_t> bytes,
                                                            std::string* error);

// Little-endian words of `data`; 0 past its end.
std::uint16_t ReadWord(std::span<const std::uint8_t> data, std::size_t at);
std::uint32_t ReadDword(std::span<const std::uint8_t> data, std::size_t at);

}  // namespace pd::sim
