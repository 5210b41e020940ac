// The registry kept in a .reg file: loading, saving after every change, refusing bad files,
// and crash-safe replacement of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/sim_registry.h"
#include "base/text.h"
#include "temp_folder.h"

namespace pd::sim {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;
using Bytes = std::vector<std::uint8_t>;

// Hand-written file with every kind of value the terminal uses.
constexpr std::string_view kFixture =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv]\n"
    "\"ComRoot\"=dword:00000001\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl]\n"
    "@=\"boot list\"\n"
    "\"BootApl1Path\"=\"\\\\FlashDisk\\\\App\\\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.exe\"\n"
    "\"Quoted\"=\"say \\\"hi\\\"\"\n"
    "\"Raw\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
    "  17,18,19,1a,1b,1c,1d,1e,1f\n"
    "\"Expand\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,00,00\n"
    "\"Multi\"=hex(7):61,00,00,00,e5,65,2c,67,00,00,00,00\n";

// One lookup in the fixture: a key path in the short HKLM form and a value name, where the empty
// name stands for the key's default value, written as @ in the file.
struct Probe {
  const char16_t* key;
  const char16_t* name;
};

// The first test reads results by position (0 ComRoot, 2 BootApl1Path, 4 Raw, 5 Expand, 6 Multi),
// so reordering entries changes what those checks read.
constexpr Probe kProbes[] = {
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv", u"ComRoot"},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u""},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u"BootApl1Path"},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u"Quoted"},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u"Raw"},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u"Expand"},
    {u"HKLM\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl", u"Multi"},
};

// Reads every probe from a registry into one vector, so two registries can be compared with a
// single EXPECT_EQ.
std::vector<RegValue> ProbeAll(const SimRegistry& reg) {
  std::vector<RegValue> out;
  for (const auto& p : kProbes) {
    const auto v = reg.GetValue(p.key, p.name);
    // A missing value becomes a sentinel named "<missing>" with type 0xFFFFFFFF instead of being
    // skipped, so a lost value shows up as a mismatch at its own index rather than shifting the
    // others.
    out.push_back(v ? *v : RegValue{u"<missing>", 0xFFFFFFFF, {}});
  }
  return out;
}

// Lists the plain names in one folder without recursing; the tests use it to prove that no
// temporary or stray file is left beside the registry.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator gives no fixed order, so sorting makes the result comparable to a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RegistryPersistenceTest, FixtureLoadsAndSurvivesSaveAndReload) {
  TempFolder dir;
  const auto file = dir.Path() / "registry.reg";
  WriteBytes(file, kFixture);
  auto first = SimRegistry::Open(file);
  ASSERT_TRUE(first) << first.error;
  const auto loaded = ProbeAll(*first.registry);
  // The dword 1 comes back as its four little-endian bytes.
  EXPECT_EQ(loaded[0].data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(loaded[2].type, kRegSz);
  const std::u16string path = u"\\FlashDisk\\App\\日本語.exe";
  // The string is held as UTF-16 with its terminating zero: the path has 22 code units (each of
  // the three CJK characters is one), so 23 units make 46 bytes.
  EXPECT_EQ(loaded[2].data.size(), (path.size() + 1) * 2);
  // Reading the bytes as char16_t up to the first zero unit gives the path back, so the UTF-8 text
  // of the fixture was converted and not copied byte for byte.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(loaded[2].data.data())), path);
  // The hex list runs over two lines joined by a trailing backslash; 0x00 to 0x1f is 32 bytes, so
  // the continuation was joined and not cut off.
  EXPECT_EQ(loaded[4].data.size(), 32u);
  EXPECT_EQ(loaded[5].type, kRegExpandSz);
  EXPECT_EQ(loaded[6].type, kRegMultiSz);

  // A change makes it rewrite the whole file in its own layout.
  ASSERT_EQ(first.registry->PutValue(u"HKLM\\Other", u"n", kRegDword, {5, 0, 0, 0}), 0);
  // One PutValue has already rewritten the file, so the hand-written layout is gone even though
  // every old value is kept.
  EXPECT_NE(ReadBytes(file), kFixture);
  auto second = SimRegistry::Open(file);
  ASSERT_TRUE(second) << second.error;
  // Values read back from the rewritten file equal those parsed from the fixture, for every value
  // kind.
  EXPECT_EQ(ProbeAll(*second.registry), loaded);
  // The file holds exactly what ExportText produces.
  EXPECT_EQ(second.registry->ExportText(), ReadBytes(file));
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"registry.reg"});
}

// A .reg file in UTF-16LE with a byte-order mark and CRLF line ends gives the same values as the
// UTF-8 fixture, and the next save writes it beginning with the plain header.
TEST(RegistryPersistenceTest, Utf16ExportLoadsAndIsSavedAsUtf8WithSameValues) {
  TempFolder dir;
  const auto file = dir.Path() / "export.reg";
  // The fixture as a real export: UTF-16LE with BOM and CRLF line ends.
  std::string utf16 = "\xFF\xFE";
  // Each UTF-16 code unit is written low byte first; every character of the fixture fits in one
  // unit.
  for (const char16_t c : FromUtf8(kFixture)) {
    // The carriage return goes in as its own two-byte unit before the newline unit, so each "\n"
    // becomes the bytes 0D 00 0A 00.
    if (c == u'\n') utf16 += std::string("\r\0", 2);
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  WriteBytes(file, utf16);
  auto reg = SimRegistry::Open(file);
  ASSERT_TRUE(reg) << reg.error;
  auto fromUtf8 = SimRegistry::FromText(kFixture);
  ASSERT_TRUE(fromUtf8) << fromUtf8.error;
  const auto loaded = ProbeAll(*reg.registry);
  EXPECT_EQ(loaded, ProbeAll(*fromUtf8.registry));

  ASSERT_EQ(reg.registry->PutValue(u"HKLM\\X", u"y", kRegDword, {1, 0, 0, 0}), 0);
  // The first seven bytes after the save are the ASCII header, so the rewritten file no longer
  // begins with the FF FE byte-order mark.
  EXPECT_EQ(ReadBytes(file).substr(0, 7), "Windows");
  auto reloaded = SimRegistry::Open(file);
  ASSERT_TRUE(reloaded) << reloaded.error;
  EXPECT_EQ(ProbeAll(*reloaded.registry), loaded);
}

// Opening a path that does not exist gives an empty registry; reads fail and create nothing, and
// the first change creates the file along with its missing parent folders.
TEST(RegistryPersistenceTest, MissingFileIsEmptyAndCreatedByTheFirstChangeOnly) {
  TempFolder dir;
  const auto file = dir.Path() / "sub" / "folder" / "registry.reg";
  auto reg = SimRegistry::Open(file);
  ASSERT_TRUE(reg) << reg.error;
  SimRegistry& r = *reg.registry;
  HKey key = nullptr;
  // A missing key and a missing value both fail with kErrorFileNotFound.
  EXPECT_EQ(r.OpenKeyEx(HkeyLocalMachine(), u"A", 0, 0, &key), kErrorFileNotFound);
  std::uint32_t size = 0;
  EXPECT_EQ(r.QueryValueEx(HkeyLocalMachine(), u"v", nullptr, nullptr, nullptr, &size),
            kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(file));

  std::uint32_t disposition = 0;
  ASSERT_EQ(r.CreateKeyEx(HkeyLocalMachine(), u"A\\B", 0, u"", 0, kKeyAllAccess, nullptr, &key,
                          &disposition),
            kErrorSuccess);
  // Creating A\B also creates A; each key without values is saved as its own section and a blank
  // line, parent before child.
  EXPECT_EQ(ReadBytes(file),
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\n"
            "[HKEY_LOCAL_MACHINE\\A\\B]\n\n");
  r.CloseKey(key);
}

// Each change must be saved before its call returns, checked by opening a second registry on the
// same file after every call.
TEST(RegistryPersistenceTest, EveryChangeIsOnDiskWhenTheCallReturns) {
  TempFolder dir;
  const auto file = dir.Path() / "registry.reg";
  auto reg = SimRegistry::Open(file);
  ASSERT_TRUE(reg);
  SimRegistry& r = *reg.registry;
  // A registry opened fresh from the file sees only what was saved, never the state r holds in
  // memory.
  auto onDisk = [&](std::u16string_view key, std::u16string_view name) {
    auto copy = SimRegistry::Open(file);
    EXPECT_TRUE(copy) << copy.error;
    return copy ? copy.registry->GetValue(key, name) : std::nullopt;
  };
  HKey key = nullptr;
  std::uint32_t disposition = 0;
  ASSERT_EQ(r.CreateKeyEx(HkeyLocalMachine(), u"K\\Sub", 0, u"", 0, 0, nullptr, &key, &disposition),
            kErrorSuccess);
  // The four bytes are taken from v's memory as it lies on the host; the check below expects 04 03
  // 02 01, so it assumes a little-endian host.
  const std::uint32_t v = 0x01020304;
  ASSERT_EQ(r.SetValueEx(key, u"v", 0, kRegDword, reinterpret_cast<const std::uint8_t*>(&v), 4),
            kErrorSuccess);
  ASSERT_TRUE(onDisk(u"HKLM\\K\\Sub", u"v").has_value());
  EXPECT_EQ(onDisk(u"HKLM\\K\\Sub", u"v")->data, (Bytes{4, 3, 2, 1}));
  ASSERT_EQ(r.DeleteValue(key, u"v"), kErrorSuccess);
  EXPECT_FALSE(onDisk(u"HKLM\\K\\Sub", u"v").has_value());
  r.CloseKey(key);
  // Deleting the subkey leaves its parent K, which CreateKeyEx made along the way.
  ASSERT_EQ(r.DeleteKey(HkeyLocalMachine(), u"K\\Sub"), kErrorSuccess);
  auto copy = SimRegistry::Open(file);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy.registry->KeyExists(u"HKLM\\K\\Sub"));
  EXPECT_TRUE(copy.registry->KeyExists(u"HKLM\\K"));
}

// Open must refuse each case with an error of the form path:line: message, with lines counted from
// 1 in the file as written.
TEST(RegistryPersistenceTest, MalformedFileIsRefusedAndLeftUntouched) {
  struct Case {
    std::string content;
    int line;
    std::string what;
  };
  // In the first case the bad dword is on the fifth line (header, blank, section, x, y); in the
  // third the bad byte is on the continuation of a hex value spread over lines three and four, and
  // that later line is the one reported.
  const Case cases[] = {
      {"Windows Registry Editor Version 5.00\n\n[HKLM\\A]\n\"x\"=dword:00000001\n\"y\"=dword:zz\n",
       5, "bad dword value \"zz\""},
      {"not a registry file\n", 1, "missing header \"Windows Registry Editor Version 5.00\""},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n\"b\"=hex:01,\\\n  0g\n", 4,
       "bad hex byte \"0g\""},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const auto file = dir.Path() / "registry.reg";
    WriteBytes(file, c.content);
    const auto result = SimRegistry::Open(file);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, file.string() + ":" + std::to_string(c.line) + ": " + c.what);
    // A refused file is neither rewritten nor replaced, and no other file appears beside it.
    EXPECT_EQ(ReadBytes(file), c.content);
    EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"registry.reg"});
  }
}

// Opening a path that names a folder fails with an error containing "not a regular file".
TEST(RegistryPersistenceTest, FolderInPlaceOfTheFileIsRefused) {
  TempFolder dir;
  const auto result = SimRegistry::Open(dir.Path());
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("not a regular file"), std::string::npos) << result.error;
}

// A failed save returns kErrorRegistryIoFailed and records an error, but the change stays in
// memory and is written by the next save that works.
TEST(RegistryPersistenceTest, FailedSaveReportsAndKeepsTheChangeForTheNextSave) {
  TempFolder dir;
  const auto folder = dir.Path() / "data";
  const auto file = folder / "registry.reg";
  auto reg = SimRegistry::Open(file);
  ASSERT_TRUE(reg);
  SimRegistry& r = *reg.registry;
  ASSERT_EQ(r.PutValue(u"HKLM\\A", u"first", kRegDword, {1, 0, 0, 0}), 0);

  // A plain file where the folder was: nothing can be written there.
  std::filesystem::remove_all(folder);
  // With a plain file named data in place of the folder, the registry file's parent cannot be
  // made, so every save fails.
  WriteBytes(dir.Path() / "data", "in the way");
  // The value second is set in memory; only its save fails, and LastSaveError names the file it
  // tried to write.
  EXPECT_EQ(r.PutValue(u"HKLM\\A", u"second", kRegDword, {2, 0, 0, 0}),
            static_cast<long>(kErrorRegistryIoFailed));
  EXPECT_NE(r.LastSaveError().find(file.string()), std::string::npos) << r.LastSaveError();

  std::filesystem::remove(dir.Path() / "data");
  // With the obstacle gone, this save recreates the folder and writes all three values, second
  // included, and LastSaveError is cleared.
  ASSERT_EQ(r.PutValue(u"HKLM\\A", u"third", kRegDword, {3, 0, 0, 0}), 0);
  EXPECT_EQ(r.LastSaveError(), "");
  auto copy = SimRegistry::Open(file);
  ASSERT_TRUE(copy) << copy.error;
  for (const auto* name : {u"first", u"second", u"third"}) {
    EXPECT_TRUE(copy.registry->GetValue(u"HKLM\\A", name).has_value());
  }
}

// A simulated full disk makes each save fail without touching the existing file; the change is
// marked unsaved until Flush succeeds.
TEST(RegistryPersistenceTest, AFullDiskKeepsTheOldFileWholeAndTheChangeUntilASaveSucceeds) {
  TempFolder dir;
  const auto file = dir.Path() / "registry.reg";
  auto reg = SimRegistry::Open(file);
  ASSERT_TRUE(reg);
  SimRegistry& r = *reg.registry;
  ASSERT_EQ(r.PutValue(u"HKLM\\A", u"route", kRegDword, {0, 0, 0, 0}), 0);
  const std::string before = ReadBytes(file);
  EXPECT_FALSE(r.Unsaved());

  // From here each save stops as if the disk were full, until the fault is set back to kNone.
  r.SetSaveFault(AtomicWriteStop::kDiskFull);
  EXPECT_EQ(r.PutValue(u"HKLM\\A", u"route", kRegDword, {1, 0, 0, 0}),
            static_cast<long>(kErrorRegistryIoFailed));
  EXPECT_NE(r.LastSaveError().find("No space left on device"), std::string::npos)
      << r.LastSaveError();
  EXPECT_TRUE(r.Unsaved());
  // The atomic write failed before replacing anything, so the file still holds route as 0.
  EXPECT_EQ(ReadBytes(file), before) << "the old file stays whole";
  EXPECT_EQ(FolderNames(dir.Path()), std::vector<std::string>{"registry.reg"})
      << "no half-written temporary file stays";
  // Flush retries the pending save and fails again while the fault is set.
  EXPECT_EQ(r.Flush(), static_cast<long>(kErrorRegistryIoFailed)) << "still full";

  r.SetSaveFault(AtomicWriteStop::kNone);
  // Without the fault, Flush writes the change held since the failed PutValue and clears Unsaved
  // and LastSaveError.
  EXPECT_EQ(r.Flush(), 0);
  EXPECT_FALSE(r.Unsaved());
  EXPECT_EQ(r.LastSaveError(), "");
  auto reloaded = SimRegistry::Open(file);
  ASSERT_TRUE(reloaded) << reloaded.error;
  EXPECT_EQ(reloaded.registry->GetValue(u"HKLM\\A", u"route")->data, (Bytes{1, 0, 0, 0}));
}

// A write stopped after a partial write or just before the rename leaves the previous content
// whole and its temporary file behind; the next Open removes that leftover and saving works again.
TEST(AtomicFileTest, CrashDuringSaveLeavesTheOldFileWhole) {
  for (const auto stop : {AtomicWriteStop::kAfterPartialWrite, AtomicWriteStop::kBeforeRename}) {
    TempFolder dir;
    const auto file = dir.Path() / "registry.reg";
    auto reg = SimRegistry::Open(file);
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg.registry->PutValue(u"HKLM\\A", u"old", kRegDword, {1, 0, 0, 0}), 0);
    const std::string before = ReadBytes(file);

    std::string error;
    // Passing a stop point makes WriteFileAtomically halt there as a crash would; none of the 5000
    // bytes reach registry.reg.
    EXPECT_FALSE(WriteFileAtomically(file, std::string(5000, 'x'), &error, stop));
    EXPECT_EQ(ReadBytes(file), before);
    // Two names: registry.reg and the leftover temporary file.
    EXPECT_EQ(FolderNames(dir.Path()).size(), 2u) << "the crash leaves its temporary file";

    // The next start removes the leftover (and nothing else beside the file), and saves.
    WriteBytes(dir.Path() / ".registry.reg.tmp-other", "not a leftover of ours");
    // These decoys have names close to a leftover's; Open must leave both alone.
    WriteBytes(dir.Path() / ".settings.ini.tmp-ABCDEF", "another file's");
    // Open removes only its own leftover, so the folder ends with the two decoys and registry.reg.
    auto again = SimRegistry::Open(file);
    ASSERT_TRUE(again) << again.error;
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::vector<std::string>{".registry.reg.tmp-other", ".settings.ini.tmp-ABCDEF",
                                        "registry.reg"}));
    EXPECT_TRUE(again.registry->GetValue(u"HKLM\\A", u"old").has_value());
    ASSERT_EQ(again.registry->PutValue(u"HKLM\\A", u"new", kRegDword, {2, 0, 0, 0}), 0);
    auto reloaded = SimRegistry::Open(file);
    ASSERT_TRUE(reloaded) << reloaded.error;
    EXPECT_TRUE(reloaded.registry->GetValue(u"HKLM\\A", u"new").has_value());
  }
}

// A new file gets mode 0644, a replaced file keeps a changed mode such as 0600, and a failed
// rename removes the temporary file and reports the target path.
TEST(AtomicFileTest, ReplacesContentKeepsPermissionsAndCleansUpOnFailure) {
  TempFolder dir;
  const auto file = dir.Path() / "data.txt";
  ASSERT_TRUE(WriteFileAtomically(file, "one"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The mode is changed between the writes so that the second write has to carry 0600 over rather
  // than apply its own mode.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileAtomically(file, "two"));
  EXPECT_EQ(ReadBytes(file), "two");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Renaming over a non-empty folder fails: the folder stays and no temporary file remains.
  const auto folder = dir.Path() / "folder";
  // A folder holding a file cannot be replaced by a rename, so the write fails at its last step.
  WriteBytes(folder / "inside", "x");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(folder, "content", &error));
  EXPECT_NE(error.find(folder.string()), std::string::npos) << error;
  // The folder stays, data.txt is untouched and no temporary file remains.
  EXPECT_EQ(FolderNames(dir.Path()), (std::vector<std::string>{"data.txt", "folder"}));
}

}  // namespace
}  // namespace pd::sim
