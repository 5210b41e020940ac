/*
 * Reads every resource from a PE image held in memory. PeImage::Load checks the signatures,
 * records the section table and takes the resource directory's virtual address. Offset then maps
 * virtual addresses to file offsets through those sections. ReadPeResources walks the type, name
 * and language levels of the resource tree with ReadDirectory, and names each entry with ReadName.
 * It returns one entry per leaf with the leaf's bytes copied out, or nullopt with a message in
 * *error.
 */
#include "pe_resources.h"

#include <algorithm>

namespace pd::testing {
namespace {

using sim::ReadDword;
using sim::ReadWord;

// Values read from one 40-byte section header.
struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

class PeImage {
 public:
  explicit PeImage(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Offset 0x3C holds the position of the PE signature, and the COFF header follows its 4 bytes.
  // In the COFF header the section count is at +2 and the optional header's size is at +16. The
  // optional header itself starts at +20.
  bool Load(std::string* error) {
    const std::uint32_t pe = ReadDword(bytes_, 0x3C);
    if (ReadWord(bytes_, 0) != 0x5A4D || ReadDword(bytes_, pe) != 0x00004550) {
      *error = "not a PE image";
      return false;
    }
    const std::size_t coff = pe + 4;
    const std::uint16_t sections = ReadWord(bytes_, coff + 2);
    const std::uint16_t optionalSize = ReadWord(bytes_, coff + 16);
    const std::size_t optional = coff + 20;
    const std::uint16_t magic = ReadWord(bytes_, optional);
    // The data directories follow the optional header's fixed part; the resource
    // directory is the third.
    const std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
    // Each data directory is 8 bytes, an RVA and then a size. Index 2 is the resource directory,
    // and only its RVA is kept.
    resourceRva_ = ReadDword(bytes_, directories + 2 * 8);
    // The section headers start right after the optional header, at its declared size. In each
    // header the virtual size is at +8, the address at +12, the raw size at +16 and the raw offset
    // at +20.
    std::size_t at = optional + optionalSize;
    for (std::uint16_t i = 0; i < sections; ++i, at += 40) {
      sections_.push_back(Section{ReadDword(bytes_, at + 12), ReadDword(bytes_, at + 8),
                                  ReadDword(bytes_, at + 16), ReadDword(bytes_, at + 20)});
    }
    // Fails when the image has no resource RVA, or when the RVA lies in no section with a valid
    // file offset.
    if (resourceRva_ == 0 || !Offset(resourceRva_)) {
      *error = "no resource section";
      return false;
    }
    return true;
  }

  // The file offset of virtual address `rva`.
  std::optional<std::size_t> Offset(std::uint32_t rva) const {
    for (const Section& s : sections_) {
      // The larger of the two sizes is used, so any address inside either span maps. For example,
      // a section at 0x1000 with raw offset 0x400 maps RVA 0x1010 to 0x410. An offset past the end
      // of the image is skipped, and the next section is tried.
      const std::uint32_t size = std::max(s.virtualSize, s.rawSize);
      if (rva >= s.virtualAddress && rva - s.virtualAddress < size) {
        const std::size_t offset = std::size_t{s.rawOffset} + (rva - s.virtualAddress);
        if (offset < bytes_.size()) return offset;
      }
    }
    return std::nullopt;
  }

  // Dereferences without a check, so call it only after Load has succeeded.
  std::size_t ResourceBase() const { return *Offset(resourceRva_); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint32_t resourceRva_ = 0;
  std::vector<Section> sections_;
};

// An entry's name: an ordinal, or (high bit set) a counted UTF-16 string in the section.
sim::ResourceId ReadName(const PeImage& pe, std::uint32_t name) {
  sim::ResourceId id;
  if ((name & 0x80000000u) == 0) {
    id.ordinal = static_cast<std::uint16_t>(name);
    return id;
  }
  // The offset is measured from the resource section's start. The first word there is the length
  // in UTF-16 units, and that many units follow.
  const std::size_t at = pe.ResourceBase() + (name & 0x7FFFFFFFu);
  std::u16string text;
  const std::uint16_t length = ReadWord(pe.bytes(), at);
  for (std::uint16_t i = 0; i < length; ++i) {
    text.push_back(static_cast<char16_t>(ReadWord(pe.bytes(), at + 2 + 2u * i)));
  }
  id.text = std::move(text);
  return id;
}

// The directory at `offset` (from the section's start): its entries as (name, target).
std::vector<std::pair<std::uint32_t, std::uint32_t>> ReadDirectory(const PeImage& pe,
                                                                   std::uint32_t offset) {
  const std::size_t at = pe.ResourceBase() + offset;
  // The count is the named entries plus the ID entries, stored as words at +12 and +14. The 8-byte
  // entries follow the 16-byte header, and the loop stops before an entry that would run past the
  // image.
  const std::size_t count = std::size_t{ReadWord(pe.bytes(), at + 12)} + ReadWord(pe.bytes(), at + 14);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (std::size_t i = 0; i < count && at + 16 + 8 * (i + 1) <= pe.bytes().size(); ++i) {
    entries.emplace_back(ReadDword(pe.bytes(), at + 16 + 8 * i),
                         ReadDword(pe.bytes(), at + 20 + 8 * i));
  }
  return entries;
}

// In a directory entry's target, this bit marks a subdirectory. Clearing it gives the
// subdirectory's offset.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

}  // namespace

std::optional<std::vector<sim::ResourceEntry>> ReadPeResources(
    std::span<const std::uint8_t> image, std::string* error) {
  PeImage pe(image);
  if (!pe.Load(error)) return std::nullopt;
  std::vector<sim::ResourceEntry> out;
  // Three levels: type, name, language; the last points at a data entry (RVA, size).
  for (const auto& [type, names] : ReadDirectory(pe, 0)) {
    // At the type and name levels, a target that is not a subdirectory is skipped.
    if ((names & kSubdirectory) == 0) continue;
    for (const auto& [name, languages] : ReadDirectory(pe, names & ~kSubdirectory)) {
      if ((languages & kSubdirectory) == 0) continue;
      for (const auto& [language, dataEntry] : ReadDirectory(pe, languages & ~kSubdirectory)) {
        // At the language level, the target is taken as the offset of a data entry, a 4-byte RVA
        // followed by a 4-byte size.
        const std::size_t at = pe.ResourceBase() + dataEntry;
        const auto offset = pe.Offset(ReadDword(image, at));
        const std::uint32_t size = ReadDword(image, at + 4);
        // The size is compared with the bytes left after the offset, so offset plus size cannot
        // overflow. One bad entry discards every entry gathered so far.
        if (!offset || size > image.size() - *offset) {
          *error = "resource data outside the image";
          return std::nullopt;
        }
        sim::ResourceEntry entry;
        entry.type = ReadName(pe, type);
        entry.name = ReadName(pe, name);
        // Only the low 16 bits of the language entry's name are kept.
        entry.language = static_cast<std::uint16_t>(language);
        entry.data.assign(image.begin() + static_cast<std::ptrdiff_t>(*offset),
                          image.begin() + static_cast<std::ptrdiff_t>(*offset + size));
        out.push_back(std::move(entry));
      }
    }
  }
  return out;
}

}  // namespace pd::testing
