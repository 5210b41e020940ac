// The service's temporary files never stand in the receive folder under a name a host may
// push: a host's file named like one is stored, listed and kept across a restart, with the
// staging folder on the receive folder's file system and without one (then the temporary
// files go into a subfolder of the receive folder whose name no host can push).
#include <filesystem>
#include <fstream>

#include "transfer/transfer_fixture.h"

namespace pd::testing {
namespace {

namespace fs = std::filesystem;

// Names the service uses or used for its own files (staged parts, kept old versions,
// journals), in both the staging folder's and the old in-folder spelling.
const char* const kLookAlikes[] = {".pd-1-1.part", ".pd-x.keep", "pd-1-2.part", "pd-1-3-0.keep",
                                   "pd-1-4.journal", "pd-1-5.done"};

class TemporaryNamesTest : public TransferFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    if (!GetParam()) config_.stagingFolder.clear();
  }

  std::int32_t Push(const std::vector<std::string>& curlArgs, CurlResult* answer) {
    auto listen = ListenAsync();
    *answer = RunCurl(curlArgs);
    return listen.get();
  }

  // Files of the receive folder, and the folders beside them.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& name : ReceivedNames()) {
      if (fs::is_regular_file(receive_ / name)) names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> Folders() const {
    std::vector<std::string> names;
    for (const auto& name : ReceivedNames()) {
      if (fs::is_directory(receive_ / name)) names.push_back(name);
    }
    return names;
  }

  sim::ScaledClock clock_{10.0};
};

TEST_P(TemporaryNamesTest, AHostsFileNamedLikeATemporaryFileIsStoredListedAndKept) {
  Start(clock_);
  std::vector<std::string> expected;
  for (const char* name : kLookAlikes) {
    const auto file = HostFile("body", std::string("host file ") + name);
    CurlResult answer;
    EXPECT_EQ(Push(Curl(1, {"-T", file.string()}, std::string("/") + name), &answer), 0) << name;
    EXPECT_EQ(answer.httpCode, 201) << name << ": " << answer.body;
    expected.push_back(name);
  }
  // Replacing one of them goes through the commit's kept copy and journal too.
  const auto again = HostFile("again", "replaced .pd-x.keep");
  CurlResult answer;
  EXPECT_EQ(Push(Curl(1, {"-T", again.string()}, "/.pd-x.keep"), &answer), 0);
  EXPECT_EQ(answer.httpCode, 200) << answer.body;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  const std::vector<std::string> privateFolder =
      GetParam() ? std::vector<std::string>{} : std::vector<std::string>{sim::kPrivateTempFolder};
  EXPECT_EQ(Folders(), privateFolder);
  if (!GetParam()) {
    const fs::path own = receive_ / sim::kPrivateTempFolder;
    EXPECT_TRUE(fs::is_directory(own) && fs::is_empty(own));
  }

  // A restart (which clears what crashed runs left) keeps every one of them.
  Stop();
  Start(clock_);
  EXPECT_EQ(Files(), expected);
  for (const char* name : kLookAlikes) {
    EXPECT_EQ(Received(name), std::string(name) == ".pd-x.keep" ? "replaced .pd-x.keep"
                                                                : std::string("host file ") + name)
        << name;
  }
}

TEST_P(TemporaryNamesTest, TheServicesOwnFolderCannotBePushedOver) {
  Start(clock_);
  const auto file = HostFile("body", "x");
  CurlResult answer;
  EXPECT_EQ(Push(Curl(1, {"-T", file.string()}, std::string("/") + sim::kPrivateTempFolder),
                 &answer),
            sim::kTransferNameRefused);
  EXPECT_EQ(answer.httpCode, 403) << answer.body;
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Staging, TemporaryNamesTest, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "InStagingFolder" : "InReceiveSubfolder";
                         });

}  // namespace
}  // namespace pd::testing
