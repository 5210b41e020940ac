// The compiled resource script of parceldock.exe holds exactly the program's portable
// resources: string table (three blocks under language 0x0411), dialog template 102 (the
// same bytes the Win32 adapter builds in memory), icon 128 (32x32 and 16x16 at 32 bits
// per pixel, and the checked-in .ico file) and the version block.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/dialog_template_ex.h"
#include "platform/icon_resource.h"
#include "res_file.h"
#include "resources/resources.h"
#include "resources/string_table.h"

namespace pd {
namespace {

using testing::ReadDword;
using testing::ReadWord;
using testing::ResEntry;

constexpr std::uint16_t kLangJapaneseResource = 0x0411;

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto entries = testing::ReadResFile(PD_RES_FILE, &error);
    ASSERT_TRUE(entries.has_value()) << error;
    entries_ = std::move(*entries);
  }

  std::vector<const ResEntry*> OfType(std::uint16_t type) const {
    std::vector<const ResEntry*> out;
    for (const auto& e : entries_) {
      if (e.type.Is(type)) out.push_back(&e);
    }
    return out;
  }

  const ResEntry* Find(std::uint16_t type, std::uint16_t name) const {
    for (const auto& e : entries_) {
      if (e.type.Is(type) && e.name.Is(name)) return &e;
    }
    return nullptr;
  }

  std::vector<ResEntry> entries_;
};

// Every string of the string-table bundles: bundle n holds identifiers (n-1)*16 ... +15,
// each a length word followed by that many UTF-16 units.
std::map<std::uint32_t, std::u16string> DecodeStringBundle(const ResEntry& bundle) {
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

TEST_F(ResourcesTest, TheStringTableIsThePortableTableUnderJapanese) {
  std::map<std::uint32_t, std::u16string> compiled;
  for (const ResEntry* bundle : OfType(testing::kRtString)) {
    EXPECT_EQ(bundle->language, kLangJapaneseResource) << "bundle " << bundle->name.ordinal;
    compiled.merge(DecodeStringBundle(*bundle));
  }
  std::map<std::uint32_t, std::u16string> portable;
  for (std::int32_t offset :
       {kLanguageOffsetJapanese, kLanguageOffsetEnglish, kLanguageOffsetChinese}) {
    for (StringId id : kStringIds) {
      const std::uint32_t number = LocalizedStringNumber(id, offset);
      const auto entry = FindStringTableEntry(number);
      ASSERT_TRUE(entry.has_value()) << number;
      portable[number] = std::u16string(*entry);
    }
  }
  EXPECT_EQ(compiled, portable);
}

TEST_F(ResourcesTest, Dialog102IsTheTemplateTheAdapterBuilds) {
  const auto dialogs = OfType(testing::kRtDialog);
  ASSERT_EQ(dialogs.size(), 1u);
  const ResEntry* dialog = Find(testing::kRtDialog, kIddStandby);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->language, kLangJapaneseResource);
  EXPECT_EQ(dialog->data, win32::BuildDialogTemplateEx(StandbyDialogTemplate()));
}

TEST_F(ResourcesTest, Icon128HoldsTheAppIconAt32And16Pixels) {
  const ResEntry* group = Find(testing::kRtGroupIcon, kIdiAppIcon);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, kLangJapaneseResource);
  // GRPICONDIR: reserved, type 1, count; then 14-byte entries ending in the icon's id.
  ASSERT_EQ(ReadWord(group->data, 2), 1);
  const std::uint16_t count = ReadWord(group->data, 4);
  ASSERT_EQ(count, 2);
  const int sizes[] = {32, 16};
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + 14u * i;
    EXPECT_EQ(group->data[at], sizes[i]);
    EXPECT_EQ(group->data[at + 1], sizes[i]);
    EXPECT_EQ(ReadWord(group->data, at + 6), 32) << "bits per pixel";
    const ResEntry* icon = Find(testing::kRtIcon, ReadWord(group->data, at + 12));
    ASSERT_NE(icon, nullptr);
    IconImage image;
    ASSERT_TRUE(win32::DecodeIconImage(icon->data.data(), icon->data.size(), &image));
    const IconImage expected = AppIconImage(sizes[i]);
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    EXPECT_EQ(image.pixels, expected.pixels) << sizes[i] << "x" << sizes[i];
  }
}

TEST_F(ResourcesTest, TheIcoFileIsTheEncodedAppIcon) {
  std::ifstream in(PD_ICO_FILE, std::ios::binary);
  ASSERT_TRUE(in) << PD_ICO_FILE;
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> expected =
      win32::EncodeIcoFile({AppIconImage(32), AppIconImage(16)});
  if (file != expected) {
    // The icon to check in, when the portable image has changed on purpose.
    std::ofstream(PD_ICO_EXPECTED, std::ios::binary)
        .write(reinterpret_cast<const char*>(expected.data()),
               static_cast<std::streamsize>(expected.size()));
    ADD_FAILURE() << PD_ICO_FILE << " differs from AppIconImage; the encoded icon is in "
                  << PD_ICO_EXPECTED;
  }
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

TEST_F(ResourcesTest, TheVersionBlockIsTheProgramsVersionInfo) {
  const ResEntry* version = Find(testing::kRtVersion, 1);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->language, kLangJapaneseResource);
  const VersionNode root = ParseVersionNode(version->data, 0);
  ASSERT_EQ(root.key, u"VS_VERSION_INFO");
  // VS_FIXEDFILEINFO: signature, struct version, file version MS/LS, product version MS/LS.
  ASSERT_GE(root.value.size(), 52u);
  EXPECT_EQ(ReadDword(root.value, 0), 0xFEEF04BDu);
  const auto& v = kVersionInfo;
  EXPECT_EQ(ReadDword(root.value, 8), (std::uint32_t{v.fileVersion[0]} << 16) | v.fileVersion[1]);
  EXPECT_EQ(ReadDword(root.value, 12), (std::uint32_t{v.fileVersion[2]} << 16) | v.fileVersion[3]);
  EXPECT_EQ(ReadDword(root.value, 16),
            (std::uint32_t{v.productVersion[0]} << 16) | v.productVersion[1]);
  EXPECT_EQ(ReadDword(root.value, 20),
            (std::uint32_t{v.productVersion[2]} << 16) | v.productVersion[3]);

  const VersionNode* strings = Child(root, u"StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionNode& table = strings->children[0];
  char key[9];
  std::snprintf(key, sizeof key, "%04x%04x", v.translationLanguage, v.translationCodePage);
  EXPECT_EQ(table.key, std::u16string(key, key + 8));
  std::map<std::u16string, std::u16string> values;
  for (const auto& c : table.children) values[c.key] = c.text;
  const std::map<std::u16string, std::u16string> expected = {
      {u"FileDescription", v.fileDescription},
      {u"FileVersion", v.fileVersionText},
      {u"ProductName", v.productName},
      {u"ProductVersion", v.productVersionText}};
  EXPECT_EQ(values, expected);

  const VersionNode* vars = Child(root, u"VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionNode* translation = Child(*vars, u"Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(ReadWord(translation->value, 0), v.translationLanguage);
  EXPECT_EQ(ReadWord(translation->value, 2), v.translationCodePage);
}

TEST_F(ResourcesTest, NothingElseIsCompiledIn) {
  for (const auto& e : entries_) {
    const bool known = e.type.Is(testing::kRtString) || e.type.Is(testing::kRtDialog) ||
                       e.type.Is(testing::kRtIcon) || e.type.Is(testing::kRtGroupIcon) ||
                       e.type.Is(testing::kRtVersion);
    EXPECT_TRUE(known) << "resource of type " << e.type.ordinal;
    EXPECT_EQ(e.language, kLangJapaneseResource) << "resource of type " << e.type.ordinal;
  }
}

}  // namespace
}  // namespace pd
