/*
 * Decodes the embedded compiled resource file into the dialog templates, string table and icon
 * groups that the simulated window system builds from. ParseResourceFile splits the file into
 * entries. FromResourceFile keeps the ordinal-named entries in kModuleResourceLanguage and passes
 * dialogs to DecodeDialogTemplateEx (which reads through TemplateReader), string bundles to
 * DecodeStringBundle and icon groups to DecodeIconGroup, which finds each image's RT_ICON entry
 * among the same entries. ProgramModule decodes the file once, at first use, and aborts when that
 * fails; the accessors then answer from three maps keyed by identifier.
 */
#include "window/module_resources.h"

#include <cstdio>
#include <cstdlib>

#include "window/resource_file.h"

namespace pd::sim {

// The compiled resource file, embedded by the build (program_module_data.cpp).
extern const std::uint8_t kProgramModuleResourceFile[];
extern const std::size_t kProgramModuleResourceFileSize;

namespace {

// Reads a dialog template's fields in order; any read past the end marks it cut short.
class TemplateReader {
 public:
  // The reader keeps a cursor into `bytes` and a failure flag that is never reset. A failed read
  // returns 0 or an empty text and leaves ok() false, so a caller can read a whole structure and
  // check once at the end.
  explicit TemplateReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::uint16_t Word() {
    // Tests the remaining size rather than computing `at_ + 2`, so nothing can overflow; with one
    // byte left the read fails.
    if (at_ > bytes_.size() || bytes_.size() - at_ < 2) {
      ok_ = false;
      return 0;
    }
    const std::uint16_t v = ReadWord(bytes_, at_);
    at_ += 2;
    return v;
  }
  std::uint32_t Dword() {
    // The low word comes first (little-endian). Both words are read even when the first read
    // fails, and ok_ then stays false.
    const std::uint32_t low = Word();
    return low | (std::uint32_t{Word()} << 16);
  }
  std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
  std::uint8_t Byte() {
    if (at_ >= bytes_.size()) {
      ok_ = false;
      return 0;
    }
    return bytes_[at_++];
  }
  WString Text() {
    WString text;
    // Also consumes the terminating zero. If a read fails, the text gathered so far is returned
    // and ok() is false.
    for (std::uint16_t c = Word(); ok_ && c != 0; c = Word()) text.push_back(static_cast<WChar>(c));
    return text;
  }
  // A name or ordinal field: 0 for none, 0xFFFF followed by an ordinal, or a text.
  // `ordinal` receives the ordinal (0 when the field is a text or empty).
  WString NameOrOrdinal(std::uint16_t* ordinal) {
    *ordinal = 0;
    // Example: the words 0xFFFF 0x0082 give an empty text and ordinal 0x82; the words 'O', 'K', 0
    // give "OK" with ordinal 0.
    const std::uint16_t first = Word();
    if (first == 0) return {};
    if (first == 0xFFFF) {
      *ordinal = Word();
      return {};
    }
    WString text(1, static_cast<WChar>(first));
    return text + Text();
  }
  // Running short moves the cursor to the end, so every later read fails as well.
  void Skip(std::size_t n) {
    if (bytes_.size() - at_ < n) {
      ok_ = false;
      at_ = bytes_.size();
      return;
    }
    at_ += n;
  }
  // Rounds the cursor up to a multiple of 4, counted from the start of `bytes`: at 5 it skips 3
  // bytes, at 8 it skips none.
  void AlignDword() { Skip(((at_ + 3) & ~std::size_t{3}) - at_); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The predefined control classes a resource compiler writes as atoms, by the names the
// simulated window system registers them under.
std::optional<WString> ClassOfAtom(std::uint16_t atom) {
  // Only these five atoms are mapped; any other atom makes the dialog fail to decode.
  switch (atom) {
    case 0x0080: return WString(kClassButton);
    case 0x0081: return WString(kClassEdit);
    case 0x0082: return WString(kClassStatic);
    case 0x0083: return WString(kClassListBox);
    case 0x0085: return WString(kClassComboBox);
    default: return std::nullopt;
  }
}

constexpr std::uint16_t kDialogExSignature = 0xFFFF;

bool Fail(std::string* error, std::string why) {
  *error = std::move(why);
  return false;
}

// RT_STRING bundle `bundle` holds identifiers (bundle-1)*16 ... +15, each a length word and
// that many UTF-16 units; an empty entry is no entry.
bool DecodeStringBundle(const ResourceEntry& entry,
                        std::map<std::uint32_t, std::u16string>* strings, std::string* error) {
  const std::span<const std::uint8_t> data(entry.data);
  std::size_t at = 0;
  // Bundle 1 covers identifiers 0..15, and bundle 3 covers 32..47.
  const std::uint32_t first = (entry.name.ordinal - 1u) * 16u;
  for (std::uint32_t i = 0; i < 16; ++i) {
    // All 16 length words must be present, even for empty entries.
    if (at > data.size() || data.size() - at < 2) {
      return Fail(error, "string bundle " + std::to_string(entry.name.ordinal) + " cut short");
    }
    const std::uint16_t length = ReadWord(data, at);
    at += 2;
    // Compares whole 16-bit units, so nothing can overflow: with 5 bytes left, 5/2 gives 2 units,
    // and a length of 3 fails.
    if ((data.size() - at) / 2 < length) {
      return Fail(error, "string " + std::to_string(first + i) + " cut short");
    }
    std::u16string text;
    for (std::uint16_t k = 0; k < length; ++k, at += 2) {
      text.push_back(static_cast<char16_t>(ReadWord(data, at)));
    }
    // Entries of length 0 are left out, so String() reports nothing for them rather than an empty
    // text.
    if (length > 0) (*strings)[first + i] = std::move(text);
  }
  return true;
}

const ResourceEntry* FindEntry(const std::vector<ResourceEntry>& entries, std::uint16_t type,
                               std::uint16_t name) {
  for (const auto& e : entries) {
    // Returns the first entry with that ordinal type and name in the module language. Text-named
    // entries never match, because Is requires that no text is set.
    if (e.type.Is(type) && e.name.Is(name) && e.language == kModuleResourceLanguage) return &e;
  }
  return nullptr;
}

// GRPICONDIR (reserved, type 1, count) and its 14-byte entries, the last word of each the
// RT_ICON resource holding that image.
bool DecodeIconGroup(const ResourceEntry& group, const std::vector<ResourceEntry>& entries,
                     std::vector<IconImage>* images, std::string* error) {
  const std::span<const std::uint8_t> data(group.data);
  const std::string name = "icon group " + std::to_string(group.name.ordinal);
  // Requires the 6-byte header and a type word of 1 at offset 2.
  if (data.size() < 6 || ReadWord(data, 2) != 1) return Fail(error, name + " is no icon group");
  const std::uint16_t count = ReadWord(data, 4);
  // Example: a count of 2 needs 6 + 28 = 34 bytes. The second image's identifier is then the word
  // at 6 + 14 + 12 = 32.
  if (data.size() < 6 + 14u * count) return Fail(error, name + " cut short");
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint16_t iconId = ReadWord(data, 6 + 14u * i + 12);
    const ResourceEntry* icon = FindEntry(entries, kRtIcon, iconId);
    IconImage image;
    // One missing or undecodable image fails the whole group, and with it FromResourceFile.
    if (icon == nullptr || !DecodeIconImage(icon->data.data(), icon->data.size(), &image)) {
      return Fail(error, name + ": image " + std::to_string(iconId) +
                             " missing or not a 32-bit icon image");
    }
    images->push_back(std::move(image));
  }
  return true;
}

}  // namespace

std::optional<DialogTemplate> DecodeDialogTemplateEx(std::span<const std::uint8_t> bytes,
                                                     std::string* error) {
  TemplateReader r(bytes);
  DialogTemplate t;
  const std::uint16_t version = r.Word();
  // The signature word is read only when the version is 1, because || stops at the first true
  // test.
  if (!r.ok() || version != 1 || r.Word() != kDialogExSignature) {
    Fail(error, "not an extended dialog template");
    return std::nullopt;
  }
  r.Dword();  // help context
  t.exStyle = r.Dword();
  t.style = r.Dword();
  const std::uint16_t count = r.Word();
  t.x = r.Short();
  t.y = r.Short();
  t.cx = r.Short();
  t.cy = r.Short();
  std::uint16_t ordinal = 0;
  // The menu field and the class field must each be a single zero word; an ordinal or a text in
  // either one rejects the template.
  if (!r.NameOrOrdinal(&ordinal).empty() || ordinal != 0) {
    Fail(error, "dialog template with a menu");
    return std::nullopt;
  }
  if (!r.NameOrOrdinal(&ordinal).empty() || ordinal != 0) {
    Fail(error, "dialog template with a dialog class of its own");
    return std::nullopt;
  }
  t.caption = r.Text();
  // The font fields are present only when the style has kDsSetFont; reading them otherwise would
  // shift every later field.
  if ((t.style & kDsSetFont) != 0) {
    t.pointSize = r.Word();
    r.Word();  // weight
    r.Byte();  // italic
    r.Byte();  // character set
    t.faceName = r.Text();
  }
  // The loop stops once a read fails, and the check after the loop then reports the template as
  // cut short.
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    // Each item starts on a 4-byte boundary, counted from the start of the template.
    r.AlignDword();
    DialogItemTemplate item;
    r.Dword();  // help context
    item.exStyle = r.Dword();
    item.style = r.Dword();
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    const std::uint32_t id = r.Dword();
    // The identifier is stored as 32 bits, but only its low 16 bits are kept.
    item.id = static_cast<std::uint16_t>(id);
    // A predefined class arrives as an atom and is replaced by the simulated system's class name.
    // A text class name is kept as it is.
    item.className = r.NameOrOrdinal(&ordinal);
    if (ordinal != 0) {
      const auto name = ClassOfAtom(ordinal);
      if (!name) {
        Fail(error, "control " + std::to_string(id) + " of an unknown predefined class");
        return std::nullopt;
      }
      item.className = *name;
    }
    item.text = r.NameOrOrdinal(&ordinal);
    if (ordinal != 0) {
      Fail(error, "control " + std::to_string(id) + " titled by a resource ordinal");
      return std::nullopt;
    }
    // A length word is followed by that many bytes of creation data, which are skipped unread.
    r.Skip(r.Word());  // creation data
    t.items.push_back(std::move(item));
  }
  if (!r.ok()) {
    Fail(error, "dialog template cut short");
    return std::nullopt;
  }
  return t;
}

std::optional<ModuleResources> ModuleResources::FromResourceFile(
    std::span<const std::uint8_t> bytes, std::string* error) {
  const auto entries = ParseResourceFile(bytes, error);
  if (!entries) return std::nullopt;
  ModuleResources module;
  for (const ResourceEntry& e : *entries) {
    // Entries in other languages or with text names are ignored. So are types other than the three
    // decoded below; icon images are reached through their groups.
    if (e.language != kModuleResourceLanguage || e.name.text) continue;
    const std::uint32_t id = e.name.ordinal;
    if (e.type.Is(kRtDialog)) {
      std::string why;
      // The reason goes into a local string first, so that it can be prefixed with the dialog's
      // identifier.
      auto tmpl = DecodeDialogTemplateEx(e.data, &why);
      if (!tmpl) {
        *error = "dialog " + std::to_string(id) + ": " + why;
        return std::nullopt;
      }
      // A later dialog with the same identifier replaces an earlier one.
      module.dialogs_[id] = std::move(*tmpl);
    } else if (e.type.Is(kRtString)) {
      if (!DecodeStringBundle(e, &module.strings_, error)) return std::nullopt;
    } else if (e.type.Is(kRtGroupIcon)) {
      // Images are appended to the group's slot, which operator[] creates here.
      if (!DecodeIconGroup(e, *entries, &module.icons_[id], error)) return std::nullopt;
    }
  }
  return module;
}

const DialogTemplate* ModuleResources::Dialog(std::uint32_t id) const {
  const auto it = dialogs_.find(id);
  return it == dialogs_.end() ? nullptr : &it->second;
}

std::optional<std::u16string_view> ModuleResources::String(std::uint32_t id) const {
  const auto it = strings_.find(id);
  if (it == strings_.end()) return std::nullopt;
  // The view points into strings_, so it stays valid as long as this object lives; for
  // ProgramModule, that is until exit.
  return std::u16string_view(it->second);
}

const std::vector<IconImage>& ModuleResources::IconImages(std::uint32_t id) const {
  // A shared empty vector lets the lookup return a reference even for an unknown group.
  static const std::vector<IconImage> kNone;
  const auto it = icons_.find(id);
  return it == icons_.end() ? kNone : it->second;
}

std::span<const std::uint8_t> ProgramModuleResourceFile() {
  return {kProgramModuleResourceFile, kProgramModuleResourceFileSize};
}

const ModuleResources& ProgramModule() {
  // The lambda runs only once, on the first call. C++ makes this initialization thread-safe, so
  // concurrent first callers wait for it.
  static const ModuleResources module = [] {
    std::string error;
    auto decoded = ModuleResources::FromResourceFile(ProgramModuleResourceFile(), &error);
    if (!decoded) {
      std::fprintf(stderr, "the program's compiled resources cannot be read: %s\n",
                   error.c_str());
      std::abort();
    }
    return std::move(*decoded);
  }();
  return module;
}

}  // namespace pd::sim
