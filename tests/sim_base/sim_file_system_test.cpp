// The terminal's file system below a host folder.
#include "base/sim_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/directory_order.h"
#include "base/sim_clock.h"
#include "base/text.h"
#include "sim_base/name_case_table.h"
#include "temp_folder.h"

namespace pd::sim {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::WriteBytes;

// Builds a small terminal tree under root_, with files stamped in creation order, plus a file in a
// second folder outside the root that no terminal path may reach.
class SimFileSystemTest : public ::testing::Test {
 protected:
  // fs_ is declared after root_ and outside_, so both folders exist before fs_ is built on root_'s
  // path.
  SimFileSystemTest() : fs_(root_.Path()) {
    Create("FlashDisk/QX_FILES/drv1/TA_Package1.pkx", "12345");
    // Same stem, extension in another case and no content, to check case-blind matching and a zero
    // size.
    Create("FlashDisk/QX_FILES/drv1/ta_package2.PKX", "");
    // A folder whose name ends in .pkx, stamped like the files so that a search for *.pkx lists it
    // among them in creation order.
    fs::create_directories(Host("FlashDisk/QX_FILES/drv1/TA_PackageDir.pkx"));
    StampCreationOrder(Host("FlashDisk/QX_FILES/drv1/TA_PackageDir.pkx"));
    Create("FlashDisk/QX_FILES/drv1/other.txt", "o");
    fs::create_directories(Host("Windows"));
    // Left unstamped; lookups and exact-name searches still find it.
    WriteBytes(Host("Windows/__ForceSupMaintenance__"), "");
    WriteBytes(outside_.Path() / "secret.txt", "secret");
  }

  // Host path of a root-relative name, built on fs_.Root().
  fs::path Host(const std::string& relative) const { return fs_.Root() / relative; }

  // A new file, stamped as the terminal's writers stamp the files they create.
  void Create(const std::string& relative, std::string_view bytes = "x") {
    WriteBytes(Host(relative), bytes);
    // An ASSERT in a void helper ends only the helper; gtest still marks the test as failed.
    ASSERT_TRUE(StampCreationOrder(Host(relative)));
  }

  // Names a search yields, in order; empty when it cannot start.
  std::vector<std::u16string> Search(const std::u16string& pattern) {
    std::vector<std::u16string> names;
    FindData data;
    const HFind find = fs_.FindFirstFile(pattern.c_str(), &data);
    // No search started, so the caller gets an empty list.
    if (find == InvalidFind()) return names;
    // do-while, because FindFirstFile has already filled data with the first match.
    do {
      names.emplace_back(data.fileName);
    } while (fs_.FindNextFile(find, &data));
    // The loop must have ended because the matches ran out and not through another error.
    EXPECT_EQ(fs_.GetLastError(), kErrorNoMoreFiles);
    EXPECT_TRUE(fs_.FindClose(find));
    return names;
  }

  TempFolder root_;
  TempFolder outside_;
  SimFileSystem fs_;
};

// Terminal paths are absolute with backslashes; existing parts take their host spelling, parts
// that do not exist keep the spelling asked for, and anything that could lead above the root or is
// not a plain name is refused.
TEST_F(SimFileSystemTest, MapsTerminalPathsBelowTheRootIgnoringCase) {
  struct Case {
    std::u16string path;
    std::optional<std::string> host;  // relative to the root; nullopt: refused
  };
  // \FLASHDISK\New Name.txt maps to FlashDisk/New Name.txt, the existing folder's spelling then
  // the new name as written; a trailing backslash names the folder itself; a path through the file
  // TA_Package1.pkx is refused.
  const Case cases[] = {
      {u"\\", ""},
      {u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", "FlashDisk/QX_FILES/drv1/TA_Package1.pkx"},
      {u"\\flashdisk\\qx_files\\DRV1\\ta_PACKAGE1.PKX", "FlashDisk/QX_FILES/drv1/TA_Package1.pkx"},
      {u"\\FLASHDISK\\New Name.txt", "FlashDisk/New Name.txt"},
      {u"\\Missing\\Deeper\\y", "Missing/Deeper/y"},
      {u"\\windows\\", "Windows"},
      {u"\\..\\x", std::nullopt},
      {u"\\FlashDisk\\..\\..\\etc", std::nullopt},
      {u"\\FlashDisk\\.", std::nullopt},
      {u"\\FlashDisk\\...", std::nullopt},
      {u"C:\\x", std::nullopt},
      {u"\\FlashDisk/x", std::nullopt},
      {u"\\a\x01"
       u"b",
       std::nullopt},
      {std::u16string(u"\\a\0b", 4), std::nullopt},
      {u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx\\below", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    const auto host = fs_.ToHostPath(c.path);
    if (!c.host) {
      // The message is built only when the check fails, that is when host holds a value, so
      // dereferencing it there is allowed.
      EXPECT_FALSE(host.has_value()) << *host;
    } else {
      ASSERT_TRUE(host.has_value());
      // An empty expectation stands for the root itself, since Root() / "" adds a trailing
      // separator and would compare unequal.
      EXPECT_EQ(*host, c.host->empty() ? fs_.Root() : fs_.Root() / *c.host);
    }
  }
}

// Among several case variants on the host an exact spelling is taken; otherwise the first in byte
// order.
TEST_F(SimFileSystemTest, ExactSpellingWinsAmongCaseVariantsOnTheHost) {
  fs::create_directories(Host("Dup"));
  fs::create_directories(Host("DUP"));
  EXPECT_EQ(fs_.ToHostPath(u"\\Dup"), Host("Dup"));
  EXPECT_EQ(fs_.ToHostPath(u"\\DUP"), Host("DUP"));
  // "DUP" sorts before "Dup" because 'U' is 0x55 and 'u' is 0x75.
  EXPECT_EQ(fs_.ToHostPath(u"\\dup"), Host("DUP"));  // first in byte order
}

// Links leading outside the root, dangling links and a link to itself are refused by every call as
// a missing path; a link to a folder inside the root acts as that folder.
TEST_F(SimFileSystemTest, SymbolicLinksNeverLeadOutOfTheRoot) {
  fs::create_directory_symlink(outside_.Path(), Host("out"));
  fs::create_symlink(outside_.Path() / "secret.txt", Host("secretLink"));
  fs::create_symlink(outside_.Path() / "missing", Host("dangling"));
  fs::create_symlink(Host("loop"), Host("loop"));
  fs::create_directory_symlink(Host("FlashDisk"), Host("inside"));

  const std::u16string refused[] = {u"\\out",      u"\\out\\secret.txt", u"\\secretLink",
                                    u"\\dangling", u"\\dangling\\x",     u"\\loop"};
  for (const auto& path : refused) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_FALSE(fs_.ToHostPath(path).has_value());
    EXPECT_EQ(fs_.GetFileAttributes(path.c_str()), kInvalidFileAttributes);
    EXPECT_EQ(fs_.GetLastError(), kErrorPathNotFound);
    EXPECT_FALSE(fs_.DeleteFile(path.c_str()));
    EXPECT_FALSE(fs_.CreateDirectory((path + u"\\new").c_str()));
    EXPECT_FALSE(fs_.EnsureDirectory(path + u"\\new"));
    EXPECT_FALSE(fs_.SetLastWriteTime(path, FileTime::FromValue(0)));
    FindData data;
    EXPECT_EQ(fs_.FindFirstFile((path + u"\\*").c_str(), &data), InvalidFind());
  }
  // Nothing outside the root was created or removed through the links.
  EXPECT_TRUE(fs::exists(outside_.Path() / "secret.txt"));
  EXPECT_FALSE(fs::exists(outside_.Path() / "new"));
  EXPECT_FALSE(fs::exists(outside_.Path() / "missing"));

  // A link that stays inside works like the folder it leads to.
  EXPECT_EQ(fs_.GetFileAttributes(u"\\inside\\QX_FILES\\drv1\\other.txt"), kFileAttributeArchive);
  // The refused links are left out of the listing; only the inside link remains beside the two
  // folders.
  EXPECT_EQ(Search(u"\\*"), (std::vector<std::u16string>{u"FlashDisk", u"inside", u"Windows"}));
}

TEST_F(SimFileSystemTest, AttributesAndTheirErrors) {
  WriteBytes(Host("ro.txt"), "r");
  // With no write permission for anyone the file reports kFileAttributeReadOnly besides archive.
  ASSERT_EQ(::chmod(Host("ro.txt").c_str(), 0444), 0);
  struct Case {
    std::u16string path;
    std::uint32_t attributes;
    std::uint32_t error;  // checked when attributes is kInvalidFileAttributes
  };
  // A name below a file fails as a missing path; a wildcard or a drive letter is a bad path name.
  const Case cases[] = {
      {u"\\", kFileAttributeDirectory, 0},
      {u"\\FLASHDISK", kFileAttributeDirectory, 0},
      {u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", kFileAttributeArchive, 0},
      {u"\\ro.txt", kFileAttributeArchive | kFileAttributeReadOnly, 0},
      {u"\\windows\\__FORCESUPMAINTENANCE__", kFileAttributeArchive, 0},
      {u"\\Windows\\missing", kInvalidFileAttributes, kErrorFileNotFound},
      {u"\\Missing\\x", kInvalidFileAttributes, kErrorPathNotFound},
      {u"\\ro.txt\\x", kInvalidFileAttributes, kErrorPathNotFound},
      {u"\\Windows\\*", kInvalidFileAttributes, kErrorBadPathname},
      {u"C:\\Windows", kInvalidFileAttributes, kErrorBadPathname},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(fs_.GetFileAttributes(c.path.c_str()), c.attributes);
    if (c.attributes == kInvalidFileAttributes) {
      EXPECT_EQ(fs_.GetLastError(), c.error);
    }
  }
  // A null path gives kErrorInvalidParameter rather than a path error.
  EXPECT_EQ(fs_.GetFileAttributes(nullptr), kInvalidFileAttributes);
  EXPECT_EQ(fs_.GetLastError(), kErrorInvalidParameter);
}

TEST_F(SimFileSystemTest, SearchYieldsMatchesInCreationOrderWithTheirFacts) {
  FindData data;
  // Matches the two stamped files and the stamped folder but not other.txt, in the order the
  // fixture made them.
  const HFind find = fs_.FindFirstFile(u"\\flashdisk\\QX_FILES\\DRV1\\TA_Package*.pkx", &data);
  ASSERT_NE(find, InvalidFind());
  EXPECT_EQ(std::u16string(data.fileName), u"TA_Package1.pkx");
  EXPECT_EQ(data.attributes, kFileAttributeArchive);
  EXPECT_EQ(data.fileSizeLow, 5u);
  EXPECT_EQ(data.fileSizeHigh, 0u);
  ASSERT_TRUE(fs_.FindNextFile(find, &data));
  EXPECT_EQ(std::u16string(data.fileName), u"ta_package2.PKX");
  EXPECT_EQ(data.fileSizeLow, 0u);
  ASSERT_TRUE(fs_.FindNextFile(find, &data));
  EXPECT_EQ(std::u16string(data.fileName), u"TA_PackageDir.pkx");
  EXPECT_EQ(data.attributes, kFileAttributeDirectory);
  EXPECT_FALSE(fs_.FindNextFile(find, &data));
  EXPECT_EQ(fs_.GetLastError(), kErrorNoMoreFiles);
  // Calls after the end keep failing the same way, and the handle stays open until FindClose.
  EXPECT_FALSE(fs_.FindNextFile(find, &data));
  EXPECT_EQ(fs_.GetLastError(), kErrorNoMoreFiles);
  EXPECT_EQ(fs_.OpenFindCount(), 1u);
  EXPECT_TRUE(fs_.FindClose(find));
  EXPECT_EQ(fs_.OpenFindCount(), 0u);

  // Closed and made-up handles fail cleanly.
  for (const HFind bad : {find, InvalidFind(), HFind{}, HandleFromId<HFind>(77)}) {
    EXPECT_FALSE(fs_.FindNextFile(bad, &data));
    EXPECT_EQ(fs_.GetLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(fs_.FindClose(bad));
    EXPECT_EQ(fs_.GetLastError(), kErrorInvalidHandle);
  }
}

TEST_F(SimFileSystemTest, SearchPatternsAndFailures) {
  EXPECT_EQ(Search(u"\\FlashDisk\\QX_FILES\\drv1\\*.*"),
            (std::vector<std::u16string>{u"TA_Package1.pkx", u"ta_package2.PKX",
                                         u"TA_PackageDir.pkx", u"other.txt"}));
  EXPECT_EQ(Search(u"\\FlashDisk\\QX_FILES\\drv1\\?????.txt"),
            std::vector<std::u16string>{u"other.txt"});
  // A name without wildcards finds the file although it was never stamped.
  EXPECT_EQ(Search(u"\\Windows\\__ForceSupMaintenance__"),
            std::vector<std::u16string>{u"__ForceSupMaintenance__"});

  struct Failure {
    std::u16string pattern;
    std::uint32_t error;
  };
  // No match in a folder is kErrorFileNotFound, as is an empty last part after a trailing
  // backslash; a missing folder or a file used as a folder is kErrorPathNotFound; a wildcard in a
  // folder part, a climb above the root or a drive letter is kErrorBadPathname.
  const Failure failures[] = {
      {u"\\FlashDisk\\QX_FILES\\drv1\\*.zip", kErrorFileNotFound},
      {u"\\FlashDisk\\QX_FILES\\drv2\\*.pkx", kErrorPathNotFound},
      {u"\\FlashDisk\\QX_FILES\\drv1\\other.txt\\*", kErrorPathNotFound},
      {u"\\FlashDisk\\", kErrorFileNotFound},
      {u"\\", kErrorFileNotFound},
      {u"\\..\\*", kErrorBadPathname},
      {u"\\Flash*\\*.pkx", kErrorBadPathname},
      {u"C:\\*", kErrorBadPathname},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(ToUtf8(f.pattern));
    FindData data;
    EXPECT_EQ(fs_.FindFirstFile(f.pattern.c_str(), &data), InvalidFind());
    EXPECT_EQ(fs_.GetLastError(), f.error);
  }
  // No failed search left a handle open.
  EXPECT_EQ(fs_.OpenFindCount(), 0u);
}

TEST_F(SimFileSystemTest, HostNamesTheTerminalCannotHoldAreInvisible) {
  // A colon, a tab, a trailing dot, bytes that are not UTF-8 and a backslash each make a host name
  // unusable for the terminal.
  const std::string hidden[] = {"a:b.pkx", "tab\t.pkx", "dot.pkx.", "\xFF\xFE.pkx",
                                "back\\slash.pkx"};
  for (const auto& name : hidden) WriteBytes(Host("odd") / name, "");
  WriteBytes(Host("odd/fine.pkx"), "");
  // A named pipe with a valid name is still hidden, as it is neither a file nor a folder.
  ASSERT_EQ(::mkfifo(Host("odd/fifo.pkx").c_str(), 0644), 0);
  EXPECT_EQ(Search(u"\\odd\\*"), std::vector<std::u16string>{u"fine.pkx"});
  EXPECT_EQ(fs_.GetFileAttributes(u"\\odd\\fifo.pkx"), kInvalidFileAttributes);
}

TEST_F(SimFileSystemTest, NamesBeyondAsciiAreSearchedAndResolvedIgnoringCase) {
  // Valid UTF-8 beyond ASCII is seen; overlong forms and encoded surrogates are not.
  const std::string names[] = {"caf\u00e9.pkx", "\uff41\u00c0.pkx", "\xC0\xAE.pkx",
                               "\xED\xA0\x80.pkx"};
  // Only the first two names are valid UTF-8 and get listed.
  for (const auto& name : names) WriteBytes(Host("intl") / name, "");
  EXPECT_EQ(Search(u"\\INTL\\*"),
            (std::vector<std::u16string>{u"caf\u00e9.pkx", u"\uff41\u00c0.pkx"}));
  EXPECT_EQ(Search(u"\\intl\\CAF\u00c9*"), std::vector<std::u16string>{u"caf\u00e9.pkx"});
  // Every character is asked in the other case, fullwidth A for a and à for À included, yet the
  // stored spelling is returned.
  EXPECT_EQ(fs_.ToHostPath(u"\\intl\\\uff21\u00e0.PKX"), Host("intl") / "\uff41\u00c0.pkx");
}

// Each pair of the case table in a folder of its own: the stored name is found under the
// asked one (attributes, host path, search, wildcard search, delete) exactly when the
// terminal takes them for the same name.
TEST_F(SimFileSystemTest, LooksUpAndSearchesNamesWithTheTerminalsCaseFolding) {
  // Each pair gets its own folder fold0, fold1 and so on, holding only its stored file, so no
  // earlier pair's file can match.
  int folder = 0;
  for (const auto& c : testing::kNameCasePairs) {
    const std::u16string dir = u"\\fold" + FromUtf8(std::to_string(folder++));
    const std::string hostDir = ToUtf8(dir.substr(1));
    Create(hostDir + "/" + ToUtf8(c.stored));
    const fs::path stored = Host(hostDir) / ToUtf8(c.stored);
    const std::u16string asked = dir + u"\\" + c.asked;
    // stem is the asked name up to its last dot, or the whole name when it has none.
    const std::u16string stem = c.asked.substr(0, c.asked.rfind(u'.'));

    EXPECT_EQ(fs_.GetFileAttributes(asked.c_str()) != kInvalidFileAttributes, c.same) << c.what;
    EXPECT_EQ(fs_.ToHostPath(asked) == stored, c.same) << c.what;
    const std::vector<std::u16string> found =
        c.same ? std::vector<std::u16string>{c.stored} : std::vector<std::u16string>{};
    EXPECT_EQ(Search(asked), found) << c.what;
    EXPECT_EQ(Search(dir + u"\\" + stem + u"*"), found) << c.what << " (wildcard)";
    // The folder's one file matches a pattern of * plus the asked extension, or * alone when there
    // is none, for every pair.
    EXPECT_EQ(Search(dir + u"\\*" + c.asked.substr(stem.size())).size(), 1u) << c.what;
    // The delete succeeds exactly when the names count as the same, and then removes the stored
    // file.
    EXPECT_EQ(fs_.DeleteFile(asked.c_str()), c.same) << c.what;
    EXPECT_EQ(fs::exists(stored), !c.same) << c.what;
  }
}

TEST_F(SimFileSystemTest, ReportsSizesAboveFourGigabytes) {
  const auto big = Host("big.bin");
  WriteBytes(big, "");
  // 2^32 + 7 bytes is reported as high half 1 and low half 7.
  fs::resize_file(big, (std::uint64_t{1} << 32) + 7);  // sparse: takes no space
  FindData data;
  const HFind find = fs_.FindFirstFile(u"\\BIG.BIN", &data);
  ASSERT_NE(find, InvalidFind());
  EXPECT_EQ(data.fileSizeHigh, 1u);
  EXPECT_EQ(data.fileSizeLow, 7u);
  fs_.FindClose(find);
}

// SetLastWriteTime takes a UTC file time to 100 ns, the host keeps it exactly, and searches report
// it rounded up to FAT's 2-second steps.
TEST_F(SimFileSystemTest, LastWriteTimeIsSetAndReportedInUtc) {
  SystemTime t;
  t.year = 2024;
  t.month = 2;
  t.day = 29;
  t.hour = 23;
  t.minute = 59;
  t.second = 58;
  // 1234567 ticks is 0.1234567 s after 23:59:58 on the leap day 2024-02-29.
  const FileTime written = FileTime::FromValue(FileTimeFromCivil(t) + 1234567);
  // The lower-case path resolves to the stored file.
  ASSERT_TRUE(fs_.SetLastWriteTime(u"\\flashdisk\\qx_files\\drv1\\ta_package1.pkx", written));
  FindData data;
  const HFind find = fs_.FindFirstFile(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", &data);
  ASSERT_NE(find, InvalidFind());
  fs_.FindClose(find);
  // FAT's next 2-second step: 2024-03-01 00:00:00 UTC.
  EXPECT_EQ(data.lastWriteTime, FileTime::FromValue(FileTimeFromCivil(t) + 20'000'000));

  // The host keeps the exact time: 0.1234567 s is 123456700 ns.
  struct stat st {};
  ASSERT_EQ(::stat(Host("FlashDisk/QX_FILES/drv1/TA_Package1.pkx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1709251198);  // 2024-02-29 23:59:58 UTC
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);

  // Creation and access times come from the host clock: after 2020, not in the far future.
  const std::uint64_t y2020 = FileTimeFromCivil(SystemTime{2020, 1, 3, 1});
  // These two depend on when the test runs, so only a lower bound is checked.
  EXPECT_GT(data.creationTime.Value(), y2020);
  EXPECT_GT(data.lastAccessTime.Value(), y2020);

  // A missing file fails with kErrorFileNotFound.
  EXPECT_FALSE(fs_.SetLastWriteTime(u"\\FlashDisk\\none", written));
  EXPECT_EQ(fs_.GetLastError(), kErrorFileNotFound);
}

// Reported times round up to the next even second, never down, while the host keeps the time as
// set.
TEST_F(SimFileSystemTest, LastWriteTimesAreReportedInFatTwoSecondSteps) {
  constexpr std::int64_t kSecond = 10'000'000;
  // An even second: FAT's steps are counted from midnight.
  SystemTime even;
  even.year = 2025;
  even.month = 6;
  even.day = 5;
  even.hour = 14;
  even.minute = 30;
  even.second = 8;
  // step is the file time of 14:30:08, an even second and so itself a step.
  const auto step = static_cast<std::int64_t>(FileTimeFromCivil(even));
  struct Case {
    std::int64_t written;   // host modification time, from `step`
    std::int64_t reported;  // last-write time the search gives, from `step`
  };
  // From step: 1 tick reports 2 s, exactly 2 s stays, 2 s plus 1 tick reports 4 s; up to 1 s
  // before step reports step, and exactly 2 s before stays there.
  const Case cases[] = {
      {0, 0},
      {1, 2 * kSecond},
      {kSecond, 2 * kSecond},
      {2 * kSecond - 1, 2 * kSecond},
      {2 * kSecond, 2 * kSecond},
      {2 * kSecond + 1, 4 * kSecond},
      {-1, 0},
      {-kSecond, 0},
      {-2 * kSecond, -2 * kSecond},
  };
  const auto host = Host("FlashDisk/QX_FILES/drv1/TA_Package1.pkx");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(fs_.SetLastWriteTime(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx",
                                     FileTime::FromValue(step + c.written)));
    FindData data;
    const HFind find = fs_.FindFirstFile(u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", &data);
    ASSERT_NE(find, InvalidFind());
    fs_.FindClose(find);
    EXPECT_EQ(static_cast<std::int64_t>(data.lastWriteTime.Value()) - step, c.reported);
    // The host keeps the time as it was set.
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    // tv_nsec / 100 is the sub-second part in ticks; the expression brings negative offsets into 0
    // to kSecond - 1, so -1 tick gives 9'999'999.
    EXPECT_EQ(st.st_mtim.tv_nsec / 100,
              ((c.written % kSecond) + kSecond) % kSecond);
  }
}

// Search lists entries in creation order, not name order, even when all are made within one tick
// of the host clock.
TEST_F(SimFileSystemTest, SearchFollowsTheOrderInWhichEntriesWereCreated) {
  // Made one after the other within one tick of the host's clock, in reverse name order.
  std::vector<std::u16string> made;
  // Names run from TA_Package_40 down to TA_Package_1, so name order and creation order disagree.
  for (int i = 40; i > 0; --i) {
    const std::string name = "TA_Package_" + std::to_string(i) + ".pkx";
    Create("many/" + name);
    made.push_back(FromUtf8(name));
  }
  EXPECT_EQ(Search(u"\\many\\TA_Package*.pkx"), made);
}

// Writing a file again in place keeps its position; renaming over a name, deleting and recreating
// it, or making a folder puts the entry last; the order survives a new SimFileSystem on the same
// root.
TEST_F(SimFileSystemTest, WhatKeepsAndWhatLosesAnEntrysPlaceInTheFolder) {
  Create("order/b.pkx");
  Create("order/C.pkx");
  Create("order/a.pkx");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::u16string> listed;
  };
  const Step steps[] = {
      {"new names in the order made", [] {}, {u"b.pkx", u"C.pkx", u"a.pkx"}},
      {"a file written again in place keeps its place",
       [&] { WriteBytes(Host("order/b.pkx"), "longer than before"); },
       {u"b.pkx", u"C.pkx", u"a.pkx"}},
      {"a name replaced by a file renamed over it goes last",
       [&] {
         // The file is stamped in staging and then renamed over C.pkx, which now counts as a new
         // entry.
         Create("staging/C.part");
         fs::rename(Host("staging/C.part"), Host("order/C.pkx"));
       },
       {u"b.pkx", u"a.pkx", u"C.pkx"}},
      {"a name deleted and created again goes last",
       [&] {
         // Deleted through an upper-case path, then created again under the lower-case name.
         ASSERT_TRUE(fs_.DeleteFile(u"\\order\\B.PKX"));
         Create("order/b.pkx");
       },
       {u"a.pkx", u"C.pkx", u"b.pkx"}},
      {"a folder the terminal makes goes last",
       [&] { ASSERT_TRUE(fs_.CreateDirectory(u"\\order\\0.pkx")); },
       {u"a.pkx", u"C.pkx", u"b.pkx", u"0.pkx"}},
      {"and so does one made on the way to a deeper one",
       [&] { ASSERT_TRUE(fs_.EnsureDirectory(u"\\order\\1.pkx\\deeper")); },
       {u"a.pkx", u"C.pkx", u"b.pkx", u"0.pkx", u"1.pkx"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(Search(u"\\order\\*.pkx"), step.listed);
  }
  // The order is kept with the files on the host: the terminal started again sees it too.
  SimFileSystem again(fs_.Root());
  // A second SimFileSystem on the same root lists the whole folder in the order left by the last
  // step, so the order comes from the host and not from the first object's memory.
  FindData data;
  const HFind find = again.FindFirstFile(u"\\order\\*", &data);
  ASSERT_NE(find, InvalidFind());
  std::vector<std::u16string> listed{data.fileName};
  while (again.FindNextFile(find, &data)) listed.emplace_back(data.fileName);
  again.FindClose(find);
  EXPECT_EQ(listed, steps[std::size(steps) - 1].listed);
}

// DeleteFile removes regular files only; a folder, a read-only file and the root each fail with
// kErrorAccessDenied.
TEST_F(SimFileSystemTest, DeleteRemovesFilesOnly) {
  WriteBytes(Host("ro.txt"), "r");
  ASSERT_EQ(::chmod(Host("ro.txt").c_str(), 0444), 0);
  struct Case {
    std::u16string path;
    bool ok;
    std::uint32_t error;
  };
  // The first case deletes the file through an upper-case path, so the second, naming it as
  // stored, finds nothing.
  const Case cases[] = {
      {u"\\FLASHDISK\\QX_FILES\\DRV1\\TA_PACKAGE1.PKX", true, 0},
      {u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package1.pkx", false, kErrorFileNotFound},
      {u"\\FlashDisk\\QX_FILES\\drv1\\TA_PackageDir.pkx", false, kErrorAccessDenied},
      {u"\\ro.txt", false, kErrorAccessDenied},
      {u"\\", false, kErrorAccessDenied},
      {u"\\nowhere\\x", false, kErrorPathNotFound},
      {u"\\FlashDisk\\*.pkx", false, kErrorBadPathname},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    EXPECT_EQ(fs_.DeleteFile(c.path.c_str()), c.ok);
    if (!c.ok) {
      EXPECT_EQ(fs_.GetLastError(), c.error);
    }
  }
  EXPECT_FALSE(fs::exists(Host("FlashDisk/QX_FILES/drv1/TA_Package1.pkx")));
  EXPECT_TRUE(fs::is_directory(Host("FlashDisk/QX_FILES/drv1/TA_PackageDir.pkx")));
  EXPECT_TRUE(fs::exists(Host("ro.txt")));
}

// CreateDirectory makes one folder whose parent exists; EnsureDirectory makes each missing folder
// on the way and succeeds when the folder is already there.
TEST_F(SimFileSystemTest, CreateDirectoryAndEnsureDirectory) {
  EXPECT_TRUE(fs_.CreateDirectory(u"\\flashdisk\\NewFolder"));
  EXPECT_TRUE(fs::is_directory(Host("FlashDisk/NewFolder")));
  // A folder that exists in another case counts as already there, and so does a file of that name.
  EXPECT_FALSE(fs_.CreateDirectory(u"\\FlashDisk\\newfolder"));
  EXPECT_EQ(fs_.GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(fs_.CreateDirectory(u"\\Windows\\__ForceSupMaintenance__"));
  EXPECT_EQ(fs_.GetLastError(), kErrorAlreadyExists);
  // The missing parent a is not created.
  EXPECT_FALSE(fs_.CreateDirectory(u"\\a\\b"));
  EXPECT_EQ(fs_.GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(fs_.CreateDirectory(u"\\"));
  EXPECT_EQ(fs_.GetLastError(), kErrorAlreadyExists);
  EXPECT_FALSE(fs_.CreateDirectory(u"\\bad:name"));
  EXPECT_EQ(fs_.GetLastError(), kErrorBadPathname);

  EXPECT_TRUE(fs_.EnsureDirectory(u"\\FLASHDISK\\qx_files\\Drv9\\Deep"));
  // Existing parts keep their host spelling (FlashDisk, QX_FILES); new parts take the spelling
  // asked for (Drv9, Deep).
  EXPECT_TRUE(fs::is_directory(Host("FlashDisk/QX_FILES/Drv9/Deep")));
  EXPECT_TRUE(fs_.EnsureDirectory(u"\\FlashDisk\\QX_FILES\\drv9\\deep"));
  // A file in the way of the path makes it fail.
  EXPECT_FALSE(fs_.EnsureDirectory(u"\\Windows\\__ForceSupMaintenance__\\x"));
  // A .. part is refused before anything is made, so no folder a appears.
  EXPECT_FALSE(fs_.EnsureDirectory(u"\\a\\..\\b"));
  EXPECT_EQ(fs_.GetLastError(), kErrorBadPathname);
  EXPECT_FALSE(fs::exists(Host("a")));
}

}  // namespace
}  // namespace pd::sim
