// The crash-point matrix of a commit. For each transfer below, a clean run counts the
// file-system calls from the first staged file's creation to the end of the commit; then, for
// every call index k, a child process stores the transfer and
//   - ends at call k (_exit, as a kill would: nothing after it runs), or
//   - sees call k fail and ends at the end of the transfer, or
//   - sees call k fail and ends at the next call (in the middle of putting things back).
// The parent then starts the transfer service on what the child left (start-up recovery) and
// checks: the transfer's files are all old or all new (all new exactly when the child's commit
// had succeeded, all old when it had failed), no file is lost, the bystander file is
// untouched, nothing temporary stands in the receive folder and the staging folder is empty.
// Each transfer runs with hard links and on a file system where link() fails with EPERM, and
// once more with the staging folder unusable (on another file system), so that the temporary
// files stand in the receive folder's private subfolder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "base/sim_clock.h"
#include "transfer/file_ops.h"
#include "transfer/http_transfer_service.h"
#include "transfer/staged_file.h"

namespace pd::testing {
namespace {

namespace fs = std::filesystem;
using sim::file_ops::Call;

constexpr int kCommitted = 10;  // the child's commit succeeded
constexpr int kRefused = 11;    // the child's commit failed (and was undone)
constexpr int kCrashed = 12;    // the child ended at a file-system call
constexpr const char* kBystander = "bystander.txt";

struct Transfer {
  const char* what;
  std::vector<std::string> added;
  std::vector<std::string> replaced;
};

const Transfer kTransfers[] = {
    {"one new file", {"TA_Package1.pkx"}, {}},
    {"one replacement", {}, {"TA_Package1.pkx"}},
    {"three new and three replaced", {"n1.bin", "n2.bin", "n3.bin"}, {"r1.bin", "r2.bin", "r3.bin"}},
};

enum class Crash { kAtCall, kFailThenEnd, kFailThenNextCall };

const char* CrashName(Crash c) {
  switch (c) {
    case Crash::kAtCall: return "crash at call";
    case Crash::kFailThenEnd: return "call fails, crash at the end";
    case Crash::kFailThenNextCall: return "call fails, crash at the next call";
  }
  return "?";
}

// Counts the calls; fails or ends the process as planned. Runs in the child only.
class Plan final : public sim::file_ops::Observer {
 public:
  Plan(bool noLinks, int crashAt, int failAt) : noLinks_(noLinks), crashAt_(crashAt), failAt_(failAt) {}

  int Before(Call call, const fs::path&) override {
    ++calls_;
    if (calls_ == crashAt_) ::_exit(kCrashed);
    if (calls_ == failAt_) return EIO;
    if (noLinks_ && call == Call::kLink) return EPERM;
    return 0;
  }
  int Calls() const { return calls_; }

 private:
  const bool noLinks_;
  const int crashAt_;
  const int failAt_;
  int calls_ = 0;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Figures {
  int crashPoints = 0;
  int mixed = 0;
  int lost = 0;
};

struct Layout {
  bool noLinks;           // link() fails with EPERM
  bool privateSubfolder;  // no staging folder: temporary files in the receive folder's own
};

class CrashMatrixTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pd-crash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    receive_ = root_ / "FlashDisk" / "QX_FILES" / "drv1";
  }
  void TearDown() override { fs::remove_all(root_); }

  sim::TransferConfig Config() const {
    sim::TransferConfig config = sim::TransferConfig::ForTerminal(root_, receive_);
    if (GetParam().privateSubfolder) config.stagingFolder.clear();
    return config;
  }
  // Where the service keeps its temporary files in this layout.
  fs::path TempFolder() const {
    return GetParam().privateSubfolder ? receive_ / sim::kPrivateTempFolder
                                       : Config().stagingFolder;
  }

  // A fresh terminal: the transfer's old files and a bystander.
  void Prepare(const Transfer& t) {
    fs::remove_all(root_ / "FlashDisk");
    fs::remove_all(root_ / ".incoming");
    fs::create_directories(receive_);
    fs::create_directories(TempFolder());
    for (const auto& name : t.replaced) std::ofstream(receive_ / name) << "old " << name;
    std::ofstream(receive_ / kBystander) << "bystander";
  }

  // In the child: stores the transfer the way a push does. Returns its exit status.
  static int StoreTransfer(const Transfer& t, const sim::TransferConfig& config,
                           const fs::path& tempFolder) {
    const std::string prefix = "pd-" + std::to_string(::getpid()) + "-";
    std::vector<std::unique_ptr<sim::StagedFile>> files;
    sim::ReceiveCommit commit(tempFolder, prefix + "1000");
    std::uint64_t serial = 1;
    const auto stage = [&](const std::string& name, bool exists) {
      int error = 0;
      auto file = sim::StagedFile::Create(tempFolder, prefix, serial++, &error);
      if (!file) return false;
      const std::string data = "new " + name;
      if (!file->Write(data.data(), data.size()) || !file->Complete(std::nullopt)) return false;
      commit.Add(*file, sim::ReceiveTarget{config.receiveFolder / name, exists, false});
      files.push_back(std::move(file));
      return true;
    };
    for (const auto& name : t.added) {
      if (!stage(name, false)) return kRefused;
    }
    for (const auto& name : t.replaced) {
      if (!stage(name, true)) return kRefused;
    }
    int error = 0;
    std::size_t failed = 0;
    return commit.Apply(&error, &failed) ? kCommitted : kRefused;
  }

  // Runs the transfer in a child with `plan`; returns its exit status (and its call count
  // through `calls` when it ran to the end).
  int RunChild(const Transfer& t, bool noLinks, int crashAt, int failAt, int* calls = nullptr) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const sim::TransferConfig config = Config();
    const fs::path tempFolder = TempFolder();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      Plan plan(noLinks, crashAt, failAt);
      sim::file_ops::SetObserver(&plan);
      int status = StoreTransfer(t, config, tempFolder);
      sim::file_ops::SetObserver(nullptr);
      if (failAt > 0 && crashAt > 0 && plan.Calls() < crashAt) status = kCrashed;
      const int n = plan.Calls();
      if (::write(pipeFds[1], &n, sizeof n) != sizeof n) status = -1;
      ::_exit(status);
    }
    ::close(pipeFds[1]);
    int n = 0;
    const bool got = ::read(pipeFds[0], &n, sizeof n) == sizeof n;
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (calls && got) *calls = n;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Start-up recovery (the service's constructor), then the invariant.
  void Recover() {
    sim::ManualClock clock;
    sim::HttpTransferService service(clock, Config());
  }

  void Check(const Transfer& t, int status, const std::string& where, Figures* figures) {
    int oldFiles = 0;
    int newFiles = 0;
    for (const auto& name : t.replaced) {
      const fs::path path = receive_ / name;
      if (!fs::exists(path)) {
        ++figures->lost;
        ADD_FAILURE() << where << ": " << name << " is lost";
        continue;
      }
      const std::string content = Read(path);
      if (content == "old " + name) {
        ++oldFiles;
      } else if (content == "new " + name) {
        ++newFiles;
      } else {
        ++figures->lost;
        ADD_FAILURE() << where << ": " << name << " holds \"" << content << "\"";
      }
    }
    for (const auto& name : t.added) {
      const fs::path path = receive_ / name;
      if (!fs::exists(path)) {
        ++oldFiles;
      } else if (Read(path) == "new " + name) {
        ++newFiles;
      } else {
        ++figures->lost;
        ADD_FAILURE() << where << ": " << name << " holds \"" << Read(path) << "\"";
      }
    }
    if (oldFiles > 0 && newFiles > 0) {
      ++figures->mixed;
      ADD_FAILURE() << where << ": " << oldFiles << " old and " << newFiles << " new";
    }
    if (status == kCommitted) {
      EXPECT_EQ(oldFiles, 0) << where << ": committed, yet old files";
    }
    if (status == kRefused) {
      EXPECT_EQ(newFiles, 0) << where << ": refused, yet new files";
    }
    EXPECT_EQ(Read(receive_ / kBystander), "bystander") << where;
    std::vector<std::string> expected{kBystander};
    if (GetParam().privateSubfolder) expected.push_back(sim::kPrivateTempFolder);
    if (newFiles > 0) expected.insert(expected.end(), t.added.begin(), t.added.end());
    expected.insert(expected.end(), t.replaced.begin(), t.replaced.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(receive_), expected) << where;
    EXPECT_EQ(Names(TempFolder()), std::vector<std::string>{}) << where;
  }

  fs::path root_;
  fs::path receive_;
};

TEST_P(CrashMatrixTest, EveryTransferIsAllOldOrAllNewAfterACrashAtAnyCall) {
  const bool noLinks = GetParam().noLinks;
  Figures figures;
  for (const auto& t : kTransfers) {
    Prepare(t);
    int calls = 0;
    ASSERT_EQ(RunChild(t, noLinks, 0, 0, &calls), kCommitted) << t.what;
    Recover();
    Check(t, kCommitted, std::string(t.what) + ", clean run", &figures);
    ASSERT_GT(calls, 0);
    for (const Crash crash : {Crash::kAtCall, Crash::kFailThenEnd, Crash::kFailThenNextCall}) {
      for (int k = 1; k <= calls; ++k) {
        Prepare(t);
        const int status = crash == Crash::kAtCall        ? RunChild(t, noLinks, k, 0)
                           : crash == Crash::kFailThenEnd ? RunChild(t, noLinks, 0, k)
                                                          : RunChild(t, noLinks, k + 1, k);
        ASSERT_TRUE(status == kCommitted || status == kRefused || status == kCrashed)
            << t.what << ", " << CrashName(crash) << " " << k << ": child ended with " << status;
        if (crash == Crash::kAtCall) {
          EXPECT_EQ(status, kCrashed);
        }
        Recover();
        std::ostringstream where;
        where << t.what << (noLinks ? " (no hard links)" : "")
              << (GetParam().privateSubfolder ? " (private subfolder)" : "") << ", " << CrashName(crash)
              << " " << k << " of " << calls;
        Check(t, status, where.str(), &figures);
        ++figures.crashPoints;
      }
    }
  }
  // The README's robustness figures come from these lines.
  std::cout << "crash matrix" << (noLinks ? " without hard links" : " with hard links")
            << (GetParam().privateSubfolder ? ", temporary files in the receive folder's own subfolder" : "")
            << ": crash points tried " << figures.crashPoints << ", sets left mixed "
            << figures.mixed << ", files lost " << figures.lost << "\n";
  EXPECT_EQ(figures.mixed, 0);
  EXPECT_EQ(figures.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CrashMatrixTest,
                         ::testing::Values(Layout{false, false}, Layout{true, false},
                                           Layout{false, true}),
                         [](const auto& info) {
                           return std::string(info.param.noLinks ? "NoHardLinks" : "HardLinks") +
                                  (info.param.privateSubfolder ? "PrivateSubfolder" : "Staging");
                         });

}  // namespace
}  // namespace pd::testing
