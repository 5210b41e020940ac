/*
 * Checks how push results turn into per-target JSON, the aligned table and the exit status, and
 * how progress lines and the redrawn board are formed. The board reads the rate and the ETA from a
 * ManualClock, so its numbers are exact.
 */
#include "push/report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "push/progress_board.h"

namespace pd::push {
namespace {

// Two files per target: a.bin (3 MiB, stored, 2 resumes) and b.bin (10 bytes), which is replaced
// when `ok` and refused with 403 otherwise. 2500 ms of elapsed time is shown as 2.5 s.
TargetResult Sample(bool ok) {
  TargetResult r;
  r.target = ok ? "http://127.0.0.1:50080/" : "unix:/tmp/t/usb-cradle.sock";
  r.ok = ok;
  r.elapsedMs = 2500;
  FileResult a{"a.bin", 3 * 1024 * 1024, FileState::kStored, 201, 2, 0, "head", ""};
  FileResult b{"b.bin", 10, ok ? FileState::kReplaced : FileState::kFailed, ok ? 200 : 403, 0, 0,
               ok ? "head" : "", ok ? "" : "HTTP 403, refused file name"};
  r.files = {a, b};
  if (!ok) r.reason = "b.bin: HTTP 403, refused file name";
  return r;
}

TEST(ReportTest, JsonHasOneObjectPerTargetWithEveryFile) {
  const auto j = nlohmann::json::parse(ResultJson(Sample(false)));
  EXPECT_EQ(j["target"], "unix:/tmp/t/usb-cradle.sock");
  EXPECT_EQ(j["ok"], false);
  // Only the stored a.bin counts: the refused b.bin's 10 bytes stay out of "bytes", which is
  // exactly 3 MiB.
  EXPECT_EQ(j["stored"], 1);
  EXPECT_EQ(j["bytes"], 3 * 1024 * 1024);
  EXPECT_EQ(j["resumes"], 2);
  EXPECT_DOUBLE_EQ(j["seconds"].get<double>(), 2.5);
  EXPECT_EQ(j["reason"], "b.bin: HTTP 403, refused file name");
  ASSERT_EQ(j["files"].size(), 2u);
  EXPECT_EQ(j["files"][1]["state"], "failed");
  EXPECT_EQ(j["files"][1]["status"], 403);
  EXPECT_EQ(j["files"][0]["verified"], "head");
}

TEST(ReportTest, TableGivesEachTargetsFilesBytesResumesTimeAndReason) {
  // The target column is as wide as the longest target (27 characters) plus two blanks. The
  // replaced b.bin counts as stored, giving 2/2.
  const std::string table = ResultTable({Sample(true), Sample(false)}, 2);
  EXPECT_EQ(table,
            "target                       files        bytes resumes     time  result\n"
            "http://127.0.0.1:50080/      2/2        3.0 MiB       2    2.5 s  ok\n"
            "unix:/tmp/t/usb-cradle.sock  1/2        3.0 MiB       2    2.5 s  FAILED: b.bin: "
            "HTTP 403, refused file name\n");
}

TEST(ReportTest, ExitStatusIsZeroOnlyWhenEveryTargetHasEverything) {
  EXPECT_EQ(ExitStatus({Sample(true), Sample(true)}), 0);
  EXPECT_EQ(ExitStatus({Sample(true), Sample(false)}), 1);
  // With no targets there is nothing that has everything, so the status is 1.
  EXPECT_EQ(ExitStatus({}), 1);
}

TEST(ProgressTest, LineShowsBytesRateAndEtaWhilePushing) {
  // 16 of 64 MiB is 25%; the 48 MiB left at 8 MiB/s gives an ETA of 6 s. In any other phase the
  // rate and the ETA are left out.
  TargetProgress p{"pushing", "a.bin", 16 * 1024 * 1024, 64 * 1024 * 1024};
  EXPECT_EQ(ProgressLine("t1", p, 8.0 * 1024 * 1024),
            "t1  16.0 MiB/64.0 MiB   25%  8.0 MiB/s  ETA 6 s  pushing");
  p.phase = "waiting for a listen";
  EXPECT_EQ(ProgressLine("t1", p, 8.0 * 1024 * 1024),
            "t1  16.0 MiB/64.0 MiB   25%  waiting for a listen");
}

TEST(ProgressTest, BoardMeasuresTheRateOnItsClockAndRedrawsInPlace) {
  ManualClock clock;
  ProgressBoard board({"t1", "t2"}, clock);
  board.Update(0, {"pushing", "a", 0, 4 << 20});
  // Going from 0 to 1 MiB in 1000 ms of clock time is 1.0 MiB/s, so the 3 MiB left gives an ETA of
  // 3 s. t2 never had an update: 0 of 0 bytes shows as 100%.
  clock.Advance(1000);
  board.Update(0, {"pushing", "a", 1 << 20, 4 << 20});
  EXPECT_EQ(board.Lines()[0], "t1  1.0 MiB/4.0 MiB   25%  1.0 MiB/s  ETA 3 s  pushing");
  EXPECT_EQ(board.Lines()[1], "t2  0 B/0 B  100%  waiting");
  const std::string first = board.Redraw();
  EXPECT_EQ(first.rfind("\r\x1b[2K", 0), 0u);  // nothing drawn before: nothing to go up over
  const std::string second = board.Redraw();
  // The second redraw first moves the cursor up two lines, one per target, so it overwrites the
  // previous board.
  EXPECT_EQ(second.rfind("\x1b[2A", 0), 0u);
}

}  // namespace
}  // namespace pd::push
