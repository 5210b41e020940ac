// The program's resources as the resource compiler wrote them are what the simulated
// terminal serves as the program's module: the string table (three blocks under language
// 0x0411), dialog template 102, icon 128 (32x32 and 16x16 at 32 bits per pixel) and the
// version block. Checked against the resource file compiled from the script, and against the
// resource section of parceldock.exe when it is built.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/sim_clock.h"
#include "pe_resources.h"
#include "platform/dialog_template_ex.h"
#include "resources/resources.h"
#include "resources/string_table.h"
#include "window/icon_resource.h"
#include "window/module_resources.h"
#include "window/resource_file.h"
#include "window/sim_window_system.h"

namespace pd {
namespace {

using sim::ReadDword;
using sim::ReadWord;
using sim::ResourceEntry;

constexpr std::uint16_t kLangJapaneseResource = 0x0411;

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// Where the compiled resources are read from.
enum class Source { kResourceFile, kExecutable };

class ResourcesTest : public ::testing::TestWithParam<Source> {
 protected:
  void SetUp() override {
    std::string error;
    std::optional<std::vector<ResourceEntry>> entries;
    if (GetParam() == Source::kExecutable) {
      if (!std::filesystem::exists(PD_EXE_FILE)) {
        GTEST_SKIP() << PD_EXE_FILE << " is not built (scripts/build-win32.sh)";
      }
      entries = testing::ReadPeResources(ReadBytes(PD_EXE_FILE), &error);
    } else {
      entries = sim::ParseResourceFile(ReadBytes(PD_RES_FILE), &error);
    }
    ASSERT_TRUE(entries.has_value()) << error;
    entries_ = std::move(*entries);
  }
  std::vector<const ResourceEntry*> OfType(std::uint16_t type) const {
    std::vector<const ResourceEntry*> out;
    for (const auto& e : entries_) {
      if (e.type.Is(type)) out.push_back(&e);
    }
    return out;
  }

  const ResourceEntry* Find(std::uint16_t type, std::uint16_t name) const {
    for (const auto& e : entries_) {
      if (e.type.Is(type) && e.name.Is(name)) return &e;
    }
    return nullptr;
  }

  std::vector<ResourceEntry> entries_;
};

INSTANTIATE_TEST_SUITE_P(Compiled, ResourcesTest,
                         ::testing::Values(Source::kResourceFile, Source::kExecutable),
                         [](const auto& info) {
                           return info.param == Source::kResourceFile ? "ResourceFile"
                                                                      : "Executable";
                         });

// Every string of the string-table bundles: bundle n holds identifiers (n-1)*16 ... +15,
// each a length word followed by that many UTF-16 units.
std::map<std::uint32_t, std::u16string> DecodeStringBundle(const ResourceEntry& bundle) {
  std::map<std::uint32_t, std::u16string> out;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint16_t length = ReadWord(bundle.data, at);
    at += 2;
    std::u16string text;
    for (std::uint16_t k = 0; k < length; ++k, at += 2) {
      text.push_back(static_cast<char16_t>(ReadWord(bundle.data, at)));
    }
    if (length > 0) out[(bundle.name.ordinal - 1u) * 16u + i] = text;
  }
  return out;
}

TEST_P(ResourcesTest, TheSimulatorsStringsAreTheCompiledTable) {
  std::map<std::uint32_t, std::u16string> compiled;
  for (const ResourceEntry* bundle : OfType(sim::kRtString)) {
    EXPECT_EQ(bundle->language, kLangJapaneseResource) << "bundle " << bundle->name.ordinal;
    compiled.merge(DecodeStringBundle(*bundle));
  }
  EXPECT_EQ(sim::ProgramModule().Strings(), compiled);
  // Through the window system's string loader, as the program loads them.
  sim::ManualClock clock;
  sim::SimWindowSystem windows(clock);
  for (const auto& [id, text] : compiled) {
    WString loaded;
    EXPECT_EQ(windows.LoadString(id, &loaded), static_cast<int>(text.size())) << id;
    EXPECT_EQ(loaded, text) << id;
  }
  // Every text the program names, in each of its three languages.
  for (std::int32_t offset :
       {kLanguageOffsetJapanese, kLanguageOffsetEnglish, kLanguageOffsetChinese}) {
    for (StringId id : kStringIds) {
      EXPECT_TRUE(compiled.contains(LocalizedStringNumber(id, offset)))
          << LocalizedStringNumber(id, offset);
    }
  }
}

TEST_P(ResourcesTest, TheSimulatorsTemplate102IsTheCompiledOne) {
  const auto dialogs = OfType(sim::kRtDialog);
  ASSERT_EQ(dialogs.size(), 1u);
  const ResourceEntry* dialog = Find(sim::kRtDialog, kIddStandby);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->language, kLangJapaneseResource);
  const DialogTemplate* loaded = sim::ProgramModule().Dialog(kIddStandby);
  ASSERT_NE(loaded, nullptr);
  // Written back in the compiled form, the simulator's template is the same bytes: nothing
  // of the template was lost or changed in loading it.
  EXPECT_EQ(win32::BuildDialogTemplateEx(*loaded), dialog->data);
  EXPECT_EQ(loaded->items.size(), 7u);
}

TEST_P(ResourcesTest, TheSimulatorsIcon128IsTheCompiledOne) {
  const ResourceEntry* group = Find(sim::kRtGroupIcon, kIdiAppIcon);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, kLangJapaneseResource);
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries ending in the icon's id.
  ASSERT_EQ(ReadWord(group->data, 2), 1);
  const std::uint16_t count = ReadWord(group->data, 4);
  ASSERT_EQ(count, 2);
  const auto& loaded = sim::ProgramModule().IconImages(kIdiAppIcon);
  ASSERT_EQ(loaded.size(), count);
  const int sizes[] = {32, 16};
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 14u * i;
    EXPECT_EQ(group->data[at], sizes[i]);
    EXPECT_EQ(group->data[at + 1], sizes[i]);
    EXPECT_EQ(ReadWord(group->data, at + 6), 32) << "bits per pixel";
    const ResourceEntry* icon = Find(sim::kRtIcon, ReadWord(group->data, at + 12));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(loaded[i].width, sizes[i]);
    EXPECT_EQ(sim::EncodeIconImage(loaded[i]), icon->data) << sizes[i] << "x" << sizes[i];
  }
  // LoadIcon gives the 32x32 image, the system's icon size.
  sim::ManualClock clock;
  sim::SimWindowSystem windows(clock);
  const sim::IconImage* image = windows.IconImageOf(windows.LoadIcon(kIdiAppIcon));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 32);
  EXPECT_EQ(image->pixels, loaded[0].pixels);
}

// One node of a version block: length, value length, type (1 text), key, value, children.
struct VersionNode {
  std::u16string key;
  std::vector<std::uint8_t> value;
  std::u16string text;  // the value of a text node, without its terminator
  std::vector<VersionNode> children;
};

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

VersionNode ParseVersionNode(const std::vector<std::uint8_t>& data, std::size_t at) {
  VersionNode node;
  const std::size_t end = std::min(data.size(), at + ReadWord(data, at));
  const std::uint16_t valueLength = ReadWord(data, at + 2);
  const bool isText = ReadWord(data, at + 4) == 1;
  std::size_t p = at + 6;
  for (; p + 2 <= end && ReadWord(data, p) != 0; p += 2) {
    node.key.push_back(static_cast<char16_t>(ReadWord(data, p)));
  }
  p = Align4(p + 2);
  const std::size_t valueBytes = isText ? valueLength * 2u : valueLength;
  if (p + valueBytes <= end) {
    node.value.assign(data.begin() + static_cast<std::ptrdiff_t>(p),
                      data.begin() + static_cast<std::ptrdiff_t>(p + valueBytes));
    if (isText) {
      for (std::size_t k = 0; k + 2 <= valueBytes && ReadWord(node.value, k) != 0; k += 2) {
        node.text.push_back(static_cast<char16_t>(ReadWord(node.value, k)));
      }
    }
  }
  p = Align4(p + valueBytes);
  while (p + 6 <= end) {
    const std::uint16_t length = ReadWord(data, p);
    if (length == 0) break;
    node.children.push_back(ParseVersionNode(data, p));
    p = Align4(p + length);
  }
  return node;
}

const VersionNode* Child(const VersionNode& node, std::u16string_view key) {
  for (const auto& c : node.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::u16string Utf16(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// The version block agrees with itself: the numbers and their texts, the translation and
// the name of its text block, all Japanese (code page 932), as the program is.
TEST_P(ResourcesTest, TheVersionBlockAgreesWithItself) {
  const ResourceEntry* version = Find(sim::kRtVersion, 1);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->language, kLangJapaneseResource);
  const VersionNode root = ParseVersionNode(version->data, 0);
  ASSERT_EQ(root.key, u"VS_VERSION_INFO");
  // VS_FIXEDFILEINFO: signature, struct version, file version MS/LS, product version MS/LS.
  ASSERT_GE(root.value.size(), 52u);
  EXPECT_EQ(ReadDword(root.value, 0), 0xFEEF04BDu);
  const auto versionText = [&](std::size_t at) {
    const std::uint32_t ms = ReadDword(root.value, at);
    const std::uint32_t ls = ReadDword(root.value, at + 4);
    char text[64];
    std::snprintf(text, sizeof text, "%u, %u, %u, %u", ms >> 16, ms & 0xFFFF, ls >> 16,
                  ls & 0xFFFF);
    return Utf16(text);
  };

  const VersionNode* vars = Child(root, u"VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionNode* translation = Child(*vars, u"Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(ReadWord(translation->value, 0), kLangJapaneseResource);
  EXPECT_EQ(ReadWord(translation->value, 2), 932);

  const VersionNode* strings = Child(root, u"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  EXPECT_EQ(table.key, u"041103a4");
  std::map<std::u16string, std::u16string> values;
  for (const auto& c : table.children) values[c.key] = c.text;
  EXPECT_EQ(values[u"FileVersion"], versionText(8));
  EXPECT_EQ(values[u"ProductVersion"], versionText(16));
  EXPECT_EQ(values[u"ProductName"], u"Parcel Dock");
  EXPECT_EQ(values[u"FileDescription"], u"Parcel Dock");
}

TEST_P(ResourcesTest, NothingElseIsCompiledIn) {
  for (const auto& e : entries_) {
    const bool known = e.type.Is(sim::kRtString) || e.type.Is(sim::kRtDialog) ||
                       e.type.Is(sim::kRtIcon) || e.type.Is(sim::kRtGroupIcon) ||
                       e.type.Is(sim::kRtVersion);
    EXPECT_TRUE(known) << "resource of type " << e.type.ordinal;
    EXPECT_EQ(e.language, kLangJapaneseResource) << "resource of type " << e.type.ordinal;
  }
}

// The resource file reader over every cut of the real file: a whole entry or a clear
// refusal, never a read past the end (the address sanitizer build sees those).
TEST(ResourceFileReader, EveryCutOfTheFileIsRefusedOrReadToItsWholeEntries) {
  const std::vector<std::uint8_t> bytes = ReadBytes(PD_RES_FILE);
  std::string error;
  const auto whole = sim::ParseResourceFile(bytes, &error);
  ASSERT_TRUE(whole.has_value()) << error;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::span<const std::uint8_t> cut(bytes.data(), n);
    std::string why;
    const auto entries = sim::ParseResourceFile(cut, &why);
    if (!entries) {
      EXPECT_FALSE(why.empty()) << n;
      continue;
    }
    // Only a cut at an entry's end (before its padding) reads: then a prefix of the entries.
    ASSERT_LE(entries->size(), whole->size()) << n;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      EXPECT_EQ((*entries)[i].data, (*whole)[i].data) << n << " entry " << i;
    }
  }
  EXPECT_TRUE(sim::ModuleResources::FromResourceFile(bytes, &error).has_value()) << error;
}

// The template decoder refuses every cut of template 102 rather than building part of it.
TEST(DialogTemplateDecoder, EveryCutOfTemplate102IsRefused) {
  const std::vector<std::uint8_t> bytes =
      win32::BuildDialogTemplateEx(*sim::ProgramModule().Dialog(kIddStandby));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::string why;
    EXPECT_FALSE(sim::DecodeDialogTemplateEx(std::span(bytes.data(), n), &why).has_value())
        << n;
  }
  std::string why;
  EXPECT_TRUE(sim::DecodeDialogTemplateEx(bytes, &why).has_value()) << why;
}

}  // namespace
}  // namespace pd
