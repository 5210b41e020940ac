// The package check on the terminal's FAT receive drive: the search lists packages in the
// order they were made (not by name), and last-write times come in 2-second steps.
#include <cstdio>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace pd::testing {
namespace {

constexpr std::u16string_view kPackageFolder = u"\\FlashDisk\\QX_FILES\\drv1\\";
constexpr std::uint64_t kMs = 10'000;  // file-time units
constexpr std::int64_t kSignedMs = 10'000;
constexpr std::uint64_t kFatStep = 2000 * kMs;

class FatReceiveDriveTest : public ProgramTest {
 protected:
  std::u16string Package(const std::u16string& name) {
    return std::u16string(kPackageFolder) + name;
  }

  // The first of FAT's 2-second steps that begins at least `lead` after now.
  std::uint64_t StepAfter(std::uint64_t lead) {
    const std::uint64_t from = NowUtc() + lead;
    return (from + kFatStep - 1) / kFatStep * kFatStep;
  }

  // A transfer completes and standby listens again; no question may come.
  void TransferWithoutQuestion(std::function<void()> during) {
    CompleteTransfer(std::move(during));
    ASSERT_TRUE(WaitUntil([&] { return term->library().PendingListenScripts() == 0; }));
    ASSERT_TRUE(WaitStandby());
    EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
  }
};

TEST_F(FatReceiveDriveTest, OfEqualLastWriteTimesTheFirstMadeIsOfferedWhateverItsName) {
  struct Written {
    std::u16string name;
    std::uint64_t fromStep;  // last-write time on the host, from a step boundary
  };
  struct Case {
    const char* what;
    std::vector<Written> made;  // in this order
    std::u16string offered;
  };
  const Case cases[] = {
      {"the same time", {{u"TA_Package_z.pkx", 0}, {u"TA_Package_a.pkx", 0}}, u"TA_Package_z.pkx"},
      {"different times within one 2-second step",
       {{u"TA_Package_z.pkx", 300 * kMs}, {u"TA_Package_a.pkx", 1500 * kMs}},
       u"TA_Package_z.pkx"},
      {"the last made is in a later step",
       {{u"TA_Package_z.pkx", 1500 * kMs}, {u"TA_Package_a.pkx", 2500 * kMs}},
       u"TA_Package_a.pkx"},
      {"the first made is in a later step",
       {{u"TA_Package_a.pkx", 2100 * kMs}, {u"TA_Package_z.pkx", 1900 * kMs}},
       u"TA_Package_a.pkx"},
  };
  Start();
  ASSERT_TRUE(WaitStandby());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t step = StepAfter(10'000 * kMs);
    CompleteTransfer([&] {
      for (const auto& w : c.made) PutReceivedFile(w.name, step + w.fromStep);
    });
    Answer(kIdNo);
    ASSERT_TRUE(WaitStandby());
    for (const auto& w : c.made) {
      EXPECT_EQ(Exists(Package(w.name)), w.name != c.offered) << sim::ToUtf8(w.name);
      std::filesystem::remove(*term->files().ToHostPath(Package(w.name)));
    }
  }
}

TEST_F(FatReceiveDriveTest, TheCandidateLimitCountsEntriesInTheOrderMade) {
  Start();
  ASSERT_TRUE(WaitStandby());
  const std::uint64_t t = NowUtc();
  CompleteTransfer([&] {
    // Made from TA_Package_512 down to TA_Package_000: the last made, first by name, is the
    // 513th entry and the newest of all; the newest of the first 512 is TA_Package_213.
    for (int made = 0; made <= 512; ++made) {
      char name[32];
      std::snprintf(name, sizeof name, "TA_Package_%03d.pkx", 512 - made);
      const std::uint64_t when =
          made == 512 ? t + 90'000 * kMs : made == 299 ? t + 50'000 * kMs : t;
      PutReceivedFile(sim::FromUtf8(name), when);
    }
  });
  Answer(kIdNo);
  ASSERT_TRUE(WaitStandby());
  EXPECT_FALSE(Exists(Package(u"TA_Package_213.pkx")));
  EXPECT_TRUE(Exists(Package(u"TA_Package_000.pkx")));
}

TEST_F(FatReceiveDriveTest, ForceModeComparesTheTwoSecondTimeWithTheListenStart) {
  struct Case {
    std::uint64_t startInStep;  // where in its 2-second step the listen begins
    std::int64_t written;       // last-write time on the host, from the listen start
    bool pointedOut;
  };
  const Case cases[] = {
      // Written at the start: reads as the start itself, not later.
      {0, 0, false},
      {0, -1 * kSignedMs, false},
      {0, 1 * kSignedMs, true},
      // Written during the listen always reads later than its start.
      {1000 * kMs, 1000 * kSignedMs, true},
      // Written before the start within the start's step: reads later than the start.
      {1000 * kMs, -500 * kSignedMs, true},
      {1500 * kMs, -1000 * kSignedMs, true},
      // Written in an earlier step: reads earlier.
      {500 * kMs, -1000 * kSignedMs, false},
      {1999 * kMs, -2000 * kSignedMs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.startInStep / kMs << " ms into its step, "
                                      << "written " << c.written / kSignedMs
                                      << " ms from it");
    Build();
    PutFile(u"\\Windows\\__ForceSupMaintenance__", NowUtc() - 3'600'000 * kMs);
    Start();
    ASSERT_TRUE(WaitStandby());
    // The first transfer brings no package; the clock is moved on so that the next listen
    // begins at a known point of a 2-second step.
    std::uint64_t listenStart = 0;
    TransferWithoutQuestion([&] {
      listenStart = StepAfter(2000 * kMs) + c.startInStep;
      term->manualClock()->Advance(static_cast<std::uint32_t>((listenStart - NowUtc()) / kMs));
    });
    std::uint64_t seenDuringListen = 0;
    const auto written =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(listenStart) + c.written);
    const auto arrive = [&] {
      seenDuringListen = NowUtc();
      PutReceivedFile(u"TA_Package_f.pkx", written);
    };
    if (c.pointedOut) {
      CompleteTransfer(arrive);
      Answer(kIdOk);
      EXPECT_NE(WaitExplorer(), nullptr);
      ASSERT_TRUE(WaitStandby());
    } else {
      TransferWithoutQuestion(arrive);
    }
    ASSERT_EQ(seenDuringListen, listenStart) << "the clock moved between the listen's start and "
                                                "the transfer: the start is not known";
    EXPECT_TRUE(Exists(Package(u"TA_Package_f.pkx")));
    Quit();
    // The next case's terminal starts on the same drive with its clock back at the start.
    std::filesystem::remove(*term->files().ToHostPath(Package(u"TA_Package_f.pkx")));
    term.reset();
  }
}

}  // namespace
}  // namespace pd::testing
