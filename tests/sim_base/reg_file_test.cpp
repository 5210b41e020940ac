// Reading and writing the registry-export text format.
#include "base/reg_file.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/text.h"

namespace pd::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every value of the tree by "ROOT\Key\Path" and value name, spelled as stored.
using Flat = std::map<std::string, std::map<std::u16string, RegValue>>;

// Gives every key its own entry even when it has no values, which is how empty keys such as
// HKEY_CURRENT_USER\Empty\Key show up. Values are keyed by their stored name rather than the
// folded map key, so comparing trees also compares spelling.
void Collect(const std::string& path, const RegKey& key, Flat* out) {
  auto& values = (*out)[path];
  for (const auto& [folded, value] : key.values) values[value.name] = value;
  for (const auto& [folded, child] : key.subkeys) {
    Collect(path + "\\" + ToUtf8(child->name), *child, out);
  }
}

Flat Flatten(const RegTree& tree) {
  Flat out;
  // The tests use roots[1] as HKEY_CURRENT_USER and roots[2] as HKEY_LOCAL_MACHINE, as the
  // expected text in WritesReadableSortedText shows.
  for (int i = 0; i < kRegRootCount; ++i) {
    Collect(ToUtf8(RegTree::RootName(i)), *tree.roots[i], &out);
  }
  return out;
}

// Writes the low byte, then the high byte, of each unit. With terminate, two zero bytes follow:
// u"ab" gives 61 00 62 00 00 00.
Bytes Utf16Le(std::u16string_view text, bool terminate) {
  Bytes out;
  for (const char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

const RegValue& ValueAt(const Flat& flat, const std::string& key, std::u16string_view name) {
  // A missing key or value returns this entry instead of throwing. Its type matches no expected
  // value, so the comparison fails visibly.
  static const RegValue missing{u"<missing>", 0xFFFFFFFF, {}};
  const auto k = flat.find(key);
  if (k == flat.end()) return missing;
  const auto v = k->second.find(std::u16string(name));
  return v == k->second.end() ? missing : v->second;
}

// Covers every data form, a comment line, a continued hex line, CRLF endings and an empty key.
// "[-...Gone]" removes a key created above along with its child. The last section reopens the
// first key through the HKLM abbreviation and deletes "Short".
constexpr std::string_view kFixture =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; settings of the test terminal\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\FileRecv]\r\n"
    "\"ComRoot\"=dword:00000002\r\n"
    "@=\"default text\"\r\n"
    "\"Path\"=\"C:\\\\Program Files\\\\\\\"quoted\\\"\"\r\n"
    "\"Greeting\"=\"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\"\r\n"
    "\"Blob\"=hex:01,02,ff,\\\r\n"
    "  7f\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Odd\"=hex(b):01,00,00,00,00,00,00,80\r\n"
    "\"Empty\"=hex:\r\n"
    "\"Short\"=dword:1f\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Empty\\Key]\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Gone\\Child]\r\n"
    "\"x\"=dword:00000001\r\n"
    "[-HKEY_LOCAL_MACHINE\\Gone]\r\n"
    "[HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\FileRecv]\r\n"
    "\"Short\"=-\r\n";

TEST(RegFileTest, ReadsEveryDataForm) {
  RegTree tree;
  ASSERT_EQ(ParseRegFile(kFixture, "fixture.reg", tree), "");
  const Flat flat = Flatten(tree);
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\FileRecv";

  struct Expected {
    std::u16string name;
    std::uint32_t type;
    Bytes data;
  };
  // A dword is four little-endian bytes (2 gives {2,0,0,0}). Quoted text becomes terminated
  // UTF-16LE, and hex forms keep their bytes as written.
  const Expected expected[] = {
      {u"ComRoot", 4, {2, 0, 0, 0}},
      {u"", 1, Utf16Le(u"default text", true)},
      {u"Path", 1, Utf16Le(u"C:\\Program Files\\\"quoted\"", true)},
      {u"Greeting", 1, Utf16Le(u"日本語", true)},
      {u"Blob", 3, {0x01, 0x02, 0xFF, 0x7F}},
      {u"Expand", 2, Utf16Le(u"%A%", true)},
      {u"Multi", 7, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {u"Odd", 0xB, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {u"Empty", 3, {}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(ToUtf8(e.name));
    const RegValue& v = ValueAt(flat, key, e.name);
    EXPECT_EQ(v.type, e.type);
    EXPECT_EQ(v.data, e.data);
  }
  // Ten values were written to this key and "Short" was removed, which leaves the nine expected.
  EXPECT_EQ(flat.at(key).size(), std::size(expected)) << "\"Short\"=- removes the value";
  EXPECT_TRUE(flat.count("HKEY_CURRENT_USER\\Empty\\Key"));
  EXPECT_FALSE(flat.count("HKEY_LOCAL_MACHINE\\Gone"));
  EXPECT_FALSE(flat.count("HKEY_LOCAL_MACHINE\\Gone\\Child"));
}

TEST(RegFileTest, WritingThenReadingGivesTheSameTree) {
  RegTree tree;
  ASSERT_EQ(ParseRegFile(kFixture, "fixture.reg", tree), "");
  // Values the text form cannot hold as quoted text must survive too.
  auto key = tree.roots[2]->FindSubkey(u"SOFTWARE");
  key->SetValue({u"Two Lines", 1, Utf16Le(u"a\r\nb", true)});
  key->SetValue({u"NoTerminator", 1, Utf16Le(u"abc", false)});
  key->SetValue({u"OddSize", 1, {0x41}});
  key->SetValue({u"Lone surrogate", 1, Utf16Le(u"\xD800", true)});
  key->SetValue({u"Short dword", 4, {1, 2}});
  key->SetValue({u"Big", 3, Bytes(300, 0xAB)});
  key->SetValue({u"Quote\"and\\slash", 1, Utf16Le(u"\\\"", true)});

  const std::string text = FormatRegFile(tree);
  RegTree again;
  ASSERT_EQ(ParseRegFile(text, "saved.reg", again), "") << text;
  EXPECT_EQ(Flatten(again), Flatten(tree));
  // Formatting the reread tree gives identical text, so the output is stable.
  EXPECT_EQ(FormatRegFile(again), text);
}

TEST(RegFileTest, WritesReadableSortedText) {
  RegTree tree;
  bool created = false;
  // created is overwritten by each call and never checked.
  auto b = CreateKeys(tree.roots[2], {u"SOFTWARE", u"b"}, &created);
  auto a = CreateKeys(tree.roots[2], {u"SOFTWARE", u"A"}, &created);
  b->SetValue({u"zeta", 4, {0x1F, 0, 0, 0}});
  b->SetValue({u"Alpha", 1, Utf16Le(u"x\"y\\z", true)});
  b->SetValue({u"", 3, {0xDE, 0xAD}});
  a->SetValue({u"List", 7, Utf16Le(u"a", true)});
  tree.roots[1]->SetValue({u"AtRoot", 4, {1, 0, 0, 0}});

  // The expected text has LF endings and a section for the value-less SOFTWARE parent. Subkeys and
  // value names are sorted, with the default '@' first. A dword is written as eight lowercase hex
  // digits, and hex(7) keeps the four bytes of the terminated "a".
  EXPECT_EQ(FormatRegFile(tree),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER]\n"
            "\"AtRoot\"=dword:00000001\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n"
            "\"List\"=hex(7):61,00,00,00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\b]\n"
            "@=hex:de,ad\n"
            "\"Alpha\"=\"x\\\"y\\\\z\"\n"
            "\"zeta\"=dword:0000001f\n"
            "\n");
}

TEST(RegFileTest, WrapsLongHexDataAtEightyCharacters) {
  RegTree tree;
  tree.roots[2]->SetValue({u"Blob", 3, Bytes(200, 0x5A)});
  const std::string text = FormatRegFile(tree);
  std::istringstream lines(text);
  std::string line;
  int continued = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 80u) << line;
    if (!line.empty() && line.back() == '\\') ++continued;
  }
  // 200 bytes at three characters ("5a,") each make 600 characters. At 80 per line that needs at
  // least 8 lines, so at least 7 end in a continuation backslash.
  EXPECT_GE(continued, 7);  // 200 bytes of 3 characters each need at least 8 lines
}

TEST(RegFileTest, ReadsUtf16WithBomAndUtf8WithBom) {
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\ユーザー]\r\n\"名前\"=\"値\"\r\n";
  // FF FE marks UTF-16 little-endian; each unit is appended low byte first.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : text) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  const std::string utf8 = "\xEF\xBB\xBF" + ToUtf8(text);
  // Both encodings must yield the same key and value.
  for (const auto& bytes : {utf16, utf8}) {
    RegTree tree;
    ASSERT_EQ(ParseRegFile(bytes, "x.reg", tree), "");
    EXPECT_EQ(ValueAt(Flatten(tree), ToUtf8(u"HKEY_USERS\\ユーザー"), u"名前").data,
              Utf16Le(u"値", true));
  }
}

struct Malformed {
  std::string content;  // after the header line
  int line;
  std::string message;
};

// Lets gtest show a failing parameter by its line and message.
void PrintTo(const Malformed& m, std::ostream* os) { *os << "line " << m.line << " " << m.message; }

class RegFileMalformedTest : public ::testing::TestWithParam<Malformed> {};

TEST_P(RegFileMalformedTest, NamesFileLineAndFault) {
  const Malformed& m = GetParam();
  // Line-1 cases supply the whole content, since their fault is the header. The others get the
  // header prepended, so content line n becomes file line n+1.
  const std::string content =
      m.line == 1 ? m.content : "Windows Registry Editor Version 5.00\n" + m.content;
  RegTree tree;
  const std::string error = ParseRegFile(content, "dir/registry.reg", tree);
  // rfind at position 0 checks that the error starts with "file:line: ".
  EXPECT_EQ(error.rfind("dir/registry.reg:" + std::to_string(m.line) + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(m.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegFileMalformedTest,
    ::testing::Values(
        Malformed{"", 1, "missing header"},
        Malformed{"REGEDIT4\n[HKEY_USERS\\A]\n", 1, "missing header"},
        Malformed{"\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n", 4, "bad dword value \"zz\""},
        Malformed{"[HKLM\\A]\n\"x\"=dword:123456789\n", 3, "bad dword value \"123456789\""},
        Malformed{"[HKLM\\A]\n\"x\"=dword:\n", 3, "bad dword value \"\""},
        Malformed{"[HKEY_NOWHERE\\A]\n", 2, "unknown root key \"HKEY_NOWHERE\""},
        Malformed{"[HKLM\\A\n", 2, "missing ']'"}, Malformed{"[HKLM\\A\\\\B]\n", 2, "bad key path"},
        Malformed{"[HKLM\\A\\]\n", 2, "bad key path"},
        Malformed{"\"x\"=dword:00000001\n", 2, "value outside a key section"},
        Malformed{"[-HKLM\\A]\n\"x\"=dword:00000001\n", 3, "value outside a key section"},
        Malformed{"[HKLM]\n\"x\"=\"abc\n", 3, "missing closing quote of the text"},
        Malformed{"[HKLM]\n\"x=\"abc\"\n", 3, "expected '='"},
        Malformed{"[HKLM]\n\"x\"=\"a\\qb\"\n", 3, "bad escape \"\\q\""},
        Malformed{"[HKLM]\n\"x\"=\"a\" more\n", 3, "unexpected text after the closing quote"},
        Malformed{"[HKLM]\n\"x\"=hex:01,zz\n", 3, "bad hex byte \"zz\""},
        Malformed{"[HKLM]\n\"x\"=hex:01,,02\n", 3, "bad hex byte \"\""},
        Malformed{"[HKLM]\n\"x\"=hex:01,\\\n  02,\\\n  1ff\n", 5, "bad hex byte \"1ff\""},
        Malformed{"[HKLM]\n\"x\"=hex:01,\\", 3, "past the end of the file"},
        Malformed{"[HKLM]\n\"x\"=hex(zz):01\n", 3, "bad value type \"hex(zz)\""},
        Malformed{"[HKLM]\n\"x\"=hex(2)01\n", 3, "expected ':'"},
        Malformed{"[HKLM]\n\"x\"=text\n", 3, "bad value data \"text\""},
        Malformed{"[HKLM]\n\"x\" \"y\"\n", 3, "expected '='"},
        Malformed{"[HKLM]\n\"a\tb\"=dword:1\n", 3, "control character"},
        Malformed{"[HKLM]\ngarbage\n", 3, "unexpected line \"garbage\""},
        Malformed{"[HKLM]\n\"x\"=\"\xC3\x28\"\n", 3, "invalid UTF-8"},
        Malformed{"[-HKEY_LOCAL_MACHINE]\n", 2, "a root key cannot be removed"}));

// A key path of `levels` components of `width` characters each.
std::string NestedKeyFile(std::size_t levels, std::size_t width) {
  std::string path = "HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < levels; ++i) path += "\\" + std::string(width, 'k');
  return "Windows Registry Editor Version 5.00\n[" + path + "]\n\"v\"=dword:00000001\n";
}

TEST(RegFileTest, BoundsKeyDepthAndPathLength) {
  {
    RegTree tree;
    EXPECT_EQ(ParseRegFile(NestedKeyFile(kMaxRegKeyDepth, 1), "deep.reg", tree), "");
    // The deepest tree allowed is written and read back whole.
    RegTree again;
    EXPECT_EQ(ParseRegFile(FormatRegFile(tree), "again.reg", again), "");
    EXPECT_EQ(FormatRegFile(again), FormatRegFile(tree));
  }
  struct Case {
    std::size_t levels;
    std::size_t width;
  };
  for (const Case c : {Case{kMaxRegKeyDepth + 1, 1}, Case{50000, 1}, Case{200, 200}}) {
    RegTree tree;
    const std::string error = ParseRegFile(NestedKeyFile(c.levels, c.width), "deep.reg", tree);
    EXPECT_EQ(error.rfind("deep.reg:2: key nested deeper than", 0), 0u) << error;
    // Nothing of the refused key was created.
    EXPECT_TRUE(tree.roots[2]->subkeys.empty());
  }
}

TEST(RegFileTest, RefusesWholeFileFaults) {
  RegTree tree;
  // FF FE followed by a single byte is UTF-16 with an odd byte count, and FE FF marks big-endian.
  // These whole-file errors name the file without a line.
  EXPECT_EQ(ParseRegFile("\xFF\xFE\x41", "odd.reg", tree),
            "odd.reg: UTF-16 text with an odd number of bytes");
  EXPECT_EQ(ParseRegFile("\xFE\xFF\x00\x41", "be.reg", tree),
            "be.reg: UTF-16 big-endian text is not supported");
}

}  // namespace
}  // namespace pd::sim
