// The receive folder entry a pushed name means: the same answer from one look at the folder
// and from the index kept while a route is open, whether the index learnt the names by
// reading the folder or by following the changes; and the index keeps up with changes made
// by others without reading the folder again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "sim_base/name_case_table.h"
#include "transfer/receive_folder_index.h"

namespace pd::sim {
namespace {

namespace fs = std::filesystem;

class ReceiveFolderIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pd_receive_index_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  // A name ending in '/' is made as a folder.
  void Make(const std::string& name) {
    if (name.ends_with('/')) {
      fs::create_directory(folder_ / name.substr(0, name.size() - 1));
    } else {
      std::ofstream(folder_ / name) << "x";
    }
  }
  void Clear() {
    for (const auto& e : fs::directory_iterator(folder_)) fs::remove_all(e.path());
  }

  fs::path folder_;
};

struct Expected {
  std::optional<std::string> entry;  // host name found; nullopt = none (the name as given)
  bool isFolder = false;
};

void ExpectTarget(const ReceiveTarget& t, const fs::path& folder, const std::u16string& name,
                  const Expected& e, const std::string& what) {
  EXPECT_EQ(t.exists, e.entry.has_value()) << what;
  EXPECT_EQ(t.isFolder, e.isFolder) << what;
  if (e.entry) {
    EXPECT_EQ(t.path, folder / *e.entry) << what;
  } else {
    EXPECT_EQ(t.path, folder / fs::path(name)) << what;
  }
}

TEST_F(ReceiveFolderIndexTest, FindsTheEntryTheTerminalWouldUse) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::u16string name;
    Expected expected;
  };
  const Case cases[] = {
      {"exact name", {"readme.txt"}, u"readme.txt", {"readme.txt"}},
      {"exact name wins over a case variant", {"README.TXT", "readme.txt"}, u"readme.txt",
       {"readme.txt"}},
      {"case variant", {"ReadMe.Txt"}, u"README.txt", {"ReadMe.Txt"}},
      {"of two variants the first in byte order", {"rEADME.txt", "Readme.txt"}, u"README.TXT",
       {"Readme.txt"}},
      {"Latin-1 letters fold", {"caf\u00e9.txt"}, u"CAF\u00c9.TXT", {"caf\u00e9.txt"}},
      {"full-width letters fold", {"\uff41.txt"}, u"\uff21.TXT", {"\uff41.txt"}},
      {"a host name that is not UTF-8 never matches", {"caf\xE9.txt"}, u"caf\uFFFD.txt", {}},
      {"a folder", {"Sub/"}, u"sub", {"Sub", true}},
      {"nothing of that name", {"other.txt"}, u"new.txt", {}},
      {"a longer name with the same start", {"new.txt.bak"}, u"NEW.TXT", {}},
  };
  for (const auto& c : cases) {
    Clear();
    ReceiveFolderIndex followed(folder_);
    followed.Open();  // learns the entries from the changes below
    for (const auto& e : c.entries) Make(e);
    ReceiveFolderIndex read(folder_);
    read.Open();  // learns them by reading the folder
    ExpectTarget(FindReceiveTarget(folder_, c.name), folder_, c.name, c.expected,
                 std::string(c.what) + " (one look)");
    ExpectTarget(read.Find(c.name), folder_, c.name, c.expected,
                 std::string(c.what) + " (index read)");
    ExpectTarget(followed.Find(c.name), folder_, c.name, c.expected,
                 std::string(c.what) + " (index followed)");
    EXPECT_EQ(followed.Reads(), 1) << c.what;
  }
}

// Each pair of the case table: the stored name is the entry the asked name means exactly
// when the terminal takes the two for the same name, by every way of looking.
TEST_F(ReceiveFolderIndexTest, FoldsCaseAsTheTerminalsFileSystemDoes) {
  for (const auto& c : testing::kNameCasePairs) {
    Clear();
    ReceiveFolderIndex followed(folder_);
    followed.Open();
    const std::string stored = ToUtf8(c.stored);
    Make(stored);
    ReceiveFolderIndex read(folder_);
    read.Open();
    const Expected expected = c.same ? Expected{stored} : Expected{};
    ExpectTarget(FindReceiveTarget(folder_, c.asked), folder_, c.asked, expected,
                 std::string(c.what) + " (one look)");
    ExpectTarget(read.Find(c.asked), folder_, c.asked, expected,
                 std::string(c.what) + " (index read)");
    ExpectTarget(followed.Find(c.asked), folder_, c.asked, expected,
                 std::string(c.what) + " (index followed)");
    EXPECT_EQ(FoldedHostName(stored) == FoldedHostName(ToUtf8(c.asked)), c.same) << c.what;
  }
}

TEST_F(ReceiveFolderIndexTest, FollowsChangesWithoutReadingTheFolderAgain) {
  Make("Alpha.pkx");
  Make("beta.pkx");
  ReceiveFolderIndex index(folder_);
  index.Open();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::u16string name;
    Expected expected;
  };
  const Step steps[] = {
      {"as read", [] {}, u"ALPHA.PKX", {"Alpha.pkx"}},
      {"removed", [&] { fs::remove(folder_ / "Alpha.pkx"); }, u"alpha.pkx", {}},
      {"renamed in", [&] { fs::rename(folder_ / "beta.pkx", folder_ / "GAMMA.pkx"); },
       u"gamma.PKX", {"GAMMA.pkx"}},
      {"renamed away", [] {}, u"BETA.pkx", {}},
      {"renamed over another", [&] {
         Make("delta.pkx");
         Make("x.tmp");
         fs::rename(folder_ / "x.tmp", folder_ / "delta.pkx");
       },
       u"DELTA.pkx", {"delta.pkx"}},
      {"a variant added before the first in byte order", [&] { Make("Delta.pkx"); },
       u"DELTA.PKX", {"Delta.pkx"}},
      {"that variant removed again", [&] { fs::remove(folder_ / "Delta.pkx"); }, u"DELTA.PKX",
       {"delta.pkx"}},
      {"a folder made", [&] { Make("Epsilon/"); }, u"epsilon", {"Epsilon", true}},
  };
  for (const auto& s : steps) {
    s.change();
    ExpectTarget(index.Find(s.name), folder_, s.name, s.expected, s.what);
  }
  EXPECT_EQ(index.Reads(), 1);
}

TEST_F(ReceiveFolderIndexTest, ReadsTheFolderAgainWhenItCannotFollowIt) {
  Make("One.pkx");
  ReceiveFolderIndex index(folder_);
  index.Open();
  ASSERT_EQ(index.Reads(), 1);

  // The folder removed and made again: the old one is no longer followed.
  fs::remove_all(folder_);
  fs::create_directory(folder_);
  Make("Two.pkx");
  ExpectTarget(index.Find(u"ONE.pkx"), folder_, u"ONE.pkx", {}, "old entry after a new folder");
  ExpectTarget(index.Find(u"two.PKX"), folder_, u"two.PKX", {"Two.pkx"}, "new folder's entry");
  EXPECT_EQ(index.Reads(), 2);

  // More changes than the kernel queues for one watcher.
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  int limit = 16384;
  limitFile >> limit;
  if (limit > 100'000) GTEST_SKIP() << "the event queue is too long to overflow here";
  for (int i = 0; i <= limit; ++i) Make("f" + std::to_string(i));
  Make("Last.pkx");
  ExpectTarget(index.Find(u"LAST.PKX"), folder_, u"LAST.PKX", {"Last.pkx"}, "after overflow");
  EXPECT_EQ(index.Reads(), 3);

  // Closed: it forgets the folder, and reads it again when a lookup needs it.
  index.Close();
  fs::remove(folder_ / "Last.pkx");
  ExpectTarget(index.Find(u"LAST.PKX"), folder_, u"LAST.PKX", {}, "after close");
  EXPECT_EQ(index.Reads(), 4);
}

}  // namespace
}  // namespace pd::sim
