/*
 * Tests TransferLog on files in a temporary folder made for each test. One test fills a log under
 * a small size bound and checks what is left after rotation. The other appends a cut-off line by
 * hand and checks that a reopened log skips it. The folder name joins the process id and the test
 * name, so no two tests share a file. The constructor clears the folder and the destructor removes
 * it.
 */
#include "transfer/transfer_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pd::sim {
namespace {

class TransferLogTest : public ::testing::Test {
 protected:
  TransferLogTest() {
    dir_ = std::filesystem::temp_directory_path() /
           ("pd-log-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~TransferLogTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path File() const { return dir_ / TransferLog::kFileName; }
  // Builds an "end" entry of 10 bytes whose http code follows from result: 0 gives 201 and any
  // other value gives 403, as the reopen test checks for -259.
  static TransferLogEntry End(const std::string& file, std::int32_t result) {
    TransferLogEntry e;
    e.event = "end";
    e.file = file;
    e.result = result;
    e.http = result == 0 ? 201 : 403;
    e.bytes = 10;
    return e;
  }
  std::filesystem::path dir_;
};

// Fifty lines cannot fit in 400 bytes, so rotation must happen. Every kept line must parse, and
// the text must stay within 800 bytes.
TEST_F(TransferLogTest, RotatesKeepingWholeLinesWithinTwiceTheBound) {
  const std::uint64_t bound = 400;
  TransferLog log(File(), bound);
  for (int i = 0; i < 50; ++i) log.Append(End("f" + std::to_string(i) + ".bin", 0));
  const std::string text = log.Text();
  EXPECT_LE(text.size(), 2 * bound);
  std::istringstream lines(text);
  std::vector<std::string> files;
  for (std::string line; std::getline(lines, line);) {
    const auto e = TransferLog::Parse(line);
    ASSERT_TRUE(e.has_value()) << line;
    files.push_back(e->file);
  }
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.back(), "f49.bin");
  // The newest lines, in order, with none missing between the oldest kept and the newest.
  const int first = std::stoi(files.front().substr(1));
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i], "f" + std::to_string(first + static_cast<int>(i)) + ".bin");
  }
  EXPECT_EQ(log.LastEnd()->file, "f49.bin");
}

TEST_F(TransferLogTest, ATornLastLineIsSkippedAndTheLastEndSurvivesAReopen) {
  {
    TransferLog log(File());
    log.Append(End("a.bin", 0));
    log.Append(End("b.bin", -259));
  }
  // A line cut short (as by a crash mid-write of another writer).
  std::ofstream(File(), std::ios::app) << R"({"event":"end","file":"c.b)";
  TransferLog reopened(File());
  const auto last = reopened.LastEnd();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->file, "b.bin");
  EXPECT_EQ(last->result, -259);
  EXPECT_EQ(last->http, 403);
  // The torn bytes are missing from Text as well as from LastEnd.
  EXPECT_EQ(reopened.Text().find("c.b"), std::string::npos);
}

}  // namespace
}  // namespace pd::sim
