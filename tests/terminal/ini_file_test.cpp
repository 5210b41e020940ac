/*
 * Tests of the INI helpers, both WriteIniString and ReadIniString on a file on disk and
 * SetIniString and FindIniString on a file's bytes in memory. Each fixture test gets its own
 * temporary folder, which is cleared before and after the test. The tests compare the raw bytes
 * written with the expected text, which uses CRLF line ends and a blank line between sections.
 * Section and key names match regardless of case, and a refused write must leave the file
 * unchanged.
 */
#include "terminal/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace pd::sim {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // The folder name joins the run's random seed and the test's name, so two tests never share a
  // folder; removing it first clears leftovers from an earlier run with the same seed.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("pd-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "req.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The file is read in binary mode so CRLF comes back exactly as written and the expected strings
  // can check line ends byte for byte.
  std::string Content() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir;
  std::filesystem::path file;
};

TEST_F(IniFileTest, WritesEntriesInOrderUnderOneSection) {
  ASSERT_TRUE(WriteIniString(file, u"Maintenance", u"FileName", u"\\FlashDisk\\a.pkx"));
  ASSERT_TRUE(WriteIniString(file, u"Maintenance", u"PkxDelete", u"1"));
  ASSERT_TRUE(WriteIniString(file, u"Maintenance", u"NoDispEnd", u"1"));
  EXPECT_EQ(Content(),
            "[Maintenance]\r\nFileName=\\FlashDisk\\a.pkx\r\nPkxDelete=1\r\nNoDispEnd=1\r\n");
  // Lookup ignores case: "maintenance" and "FILENAME" find what was written as "Maintenance" and
  // "FileName".
  EXPECT_EQ(ReadIniString(file, u"maintenance", u"FILENAME"), u"\\FlashDisk\\a.pkx");
}

TEST_F(IniFileTest, ReplacesAKeyAndKeepsOtherSections) {
  ASSERT_TRUE(WriteIniString(file, u"A", u"x", u"1"));
  ASSERT_TRUE(WriteIniString(file, u"B", u"y", u"2"));
  // Writing "a"/"X" replaces A's x, and the key takes the new spelling "X=3" while the header
  // keeps "[A]"; the next new key z then goes into A before the blank line that precedes [B].
  ASSERT_TRUE(WriteIniString(file, u"a", u"X", u"3"));
  ASSERT_TRUE(WriteIniString(file, u"A", u"z", u"日本"));
  EXPECT_EQ(Content(), "[A]\r\nX=3\r\nz=日本\r\n\r\n[B]\r\ny=2\r\n");
}

TEST_F(IniFileTest, AByteOrderMarkStaysAndAWriteRepeatedChangesNothing) {
  const std::string bom = "\xEF\xBB\xBF";
  // This runs once with one mark and once with two, rewriting the file each round, and the second
  // identical write must reproduce the first result byte for byte.
  for (const std::string& marks : {bom, bom + bom}) {
    SCOPED_TRACE(marks.size());
    { std::ofstream(file, std::ios::binary) << marks << "[A]\r\nx=1\r\n"; }
    ASSERT_TRUE(WriteIniString(file, u"B", u"y", u"2"));
    const std::string once = Content();
    // rfind with position 0 can only match at the start, so this checks that the content still
    // begins with the marks followed by "[A]".
    EXPECT_EQ(once.rfind(marks + "[A]", 0), 0u) << once;
    ASSERT_TRUE(WriteIniString(file, u"B", u"y", u"2"));
    EXPECT_EQ(Content(), once);
  }
  EXPECT_EQ(ReadIniString(file, u"B", u"y"), u"2");
}

TEST_F(IniFileTest, RefusesTextThatWouldBreakTheFormat) {
  ASSERT_TRUE(WriteIniString(file, u"S", u"k", u"v"));
  const std::string before = Content();
  struct Case {
    std::u16string section, key, value;
  };
  // The cases put a CR or LF in a value, '=' in a key, ']' in a section, an empty name, a leading
  // '[' in a key, or a NUL inside a key (the three-argument constructor keeps it), and add blanks
  // around names.
  const Case cases[] = {
      {u"S", u"k", u"line\r\nInjected=1"}, {u"S", u"k", u"a\nb"},  {u"S", u"k=x", u"v"},
      {u"S]", u"k", u"v"},                 {u"", u"k", u"v"},       {u"S", u"", u"v"},
      {u"S", u"[k", u"v"},                 {u"S", std::u16string(u"k\0x", 3), u"v"},
      // Names are read back trimmed: blanks around one would not find it again.
      {u" S", u"k", u"v"},                 {u"S\t", u"k", u"v"},    {u"S", u"k ", u"v"},
      {u"S", u"\tk", u"v"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(WriteIniString(file, c.section, c.key, c.value));
  }
  // Every refusal must leave the file exactly as the single valid write left it.
  EXPECT_EQ(Content(), before);
}

TEST_F(IniFileTest, MissingFolderFailsWithoutCreatingAnything) {
  // The writer does not create missing parent folders, so the folder must still be absent
  // afterwards.
  EXPECT_FALSE(WriteIniString(dir / "missing" / "x.ini", u"S", u"k", u"v"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// The writer over a file's bytes, as the file wrapper and the fuzz target use it: how lines
// are cut (CRLF, LF, a last line without its end), where a new key or section goes, and
// which bytes it keeps.
TEST_F(IniFileTest, AFolderInTheFilesPlaceFailsTheWriteAndTheRead) {
  // A directory sits at the file's path, so the write returns false, the read gives nullopt, and
  // the directory must still be there afterwards.
  const auto file = dir / "__mainteapi.tmp";
  std::filesystem::create_directory(file);
  EXPECT_FALSE(WriteIniString(file, u"Maintenance", u"FileName", u"x"));
  EXPECT_EQ(ReadIniString(file, u"Maintenance", u"FileName"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(IniBytesTest, SetsAValueInTheFilesBytes) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::u16string section, key;
    std::string after;
  };
  // Each case gives the prior bytes (nullopt for no file at all, "" for an empty one), the section
  // and key to set to "v", and the exact bytes expected afterwards.
  const Case cases[] = {
      {"no file", std::nullopt, u"S", u"k", "[S]\r\nk=v\r\n"},
      {"empty file", "", u"S", u"k", "[S]\r\nk=v\r\n"},
      {"LF lines, the last without its end; the key as now spelt", "[S]\nk=old", u"s", u"K",
       "[S]\r\nK=v\r\n"},
      {"a lone CR stays inside its line", "[S]\nk=a\rb\n", u"S", u"x",
       "[S]\r\nk=a\rb\r\nx=v\r\n"},
      {"a new key after the section's last non-blank line", "[A]\r\nx=1\r\n\r\n[B]\r\n",
       u"A", u"k", "[A]\r\nx=1\r\nk=v\r\n\r\n[B]\r\n"},
      {"a new section after a blank line", "[A]\r\nx=1", u"B", u"k",
       "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"the first of two equal keys", "[S]\r\nk=1\r\nK=2\r\n", u"S", u"k",
       "[S]\r\nk=v\r\nK=2\r\n"},
      {"a byte-order mark stays", "\xEF\xBB\xBF[S]\r\nk=old\r\n", u"S", u"k",
       "\xEF\xBB\xBF[S]\r\nk=v\r\n"},
      {"sections compare as names do", "[\xCE\xB1]\r\nk=old\r\n", u"\u0391", u"k",
       "[\xCE\xB1]\r\nk=v\r\n"},
  };
  for (const auto& c : cases) {
    const auto before =
        c.before ? std::optional<std::string_view>(*c.before) : std::optional<std::string_view>();
    const auto after = SetIniString(before, c.section, c.key, u"v");
    ASSERT_TRUE(after.has_value()) << c.what;
    EXPECT_EQ(*after, c.after) << c.what;
    // Each result is read back through FindIniString, so the writer and the reader must agree on
    // how names match.
    EXPECT_EQ(FindIniString(*after, c.section, c.key), u"v") << c.what;
  }
  // The byte-level setter refuses a newline in the value by returning nullopt, just as the file
  // writer refuses it.
  EXPECT_EQ(SetIniString(std::string_view("[S]\r\n"), u"S", u"k", u"a\nb"), std::nullopt);
  EXPECT_EQ(FindIniString("[S]\r\nk=v\r\n", u"T", u"k"), std::nullopt);
  // A key under [S] is not found through the empty [T] that follows it, because lookup stays
  // inside the named section.
  EXPECT_EQ(FindIniString("[S]\r\nk=v\r\n[T]\r\n", u"T", u"k"), std::nullopt);
}

}  // namespace
}  // namespace pd::sim
