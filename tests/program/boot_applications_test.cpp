// Closing the boot applications when the operator accepts an update.
#include "package/boot_applications.h"

#include <gmock/gmock.h>

#include "program_fixture.h"
#include <atomic>
#include "window/sim_kernel.h"

namespace pd::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The key under which BootApl<n>Select and BootApl<n>Path are written for entry n.
constexpr std::u16string_view kBootKey =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl";

// SetUp builds one terminal; tests that loop over cases call Build again for each one.
class BootApplicationsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    Build();
  }

  // Build is overridden so that every rebuilt terminal gets the short real-time cap again.
  void Build() {
    ProgramTest::Build();
    // Waits on applications that never exit time out often; keep each one short.
    term->manualClock()->SetRealWaitCap(std::chrono::milliseconds(1));
  }

  // The entry number becomes a single character from u'0' + entry, so only entries 0 to 9 give a
  // digit. Select is written as a little-endian DWORD holding only select's low byte; the path is
  // written as UTF-16LE with a two-byte terminator, as a REG_SZ value expects.
  void Configure(int entry, std::uint32_t select, const std::u16string& path) {
    const std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + entry));
    ASSERT_EQ(term->registry().PutValue(kBootKey, u"BootApl" + n + u"Select", kRegDword,
                                        {static_cast<std::uint8_t>(select), 0, 0, 0}),
              0);
    std::vector<std::uint8_t> bytes;
    for (char16_t c : path) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    ASSERT_EQ(term->registry().PutValue(kBootKey, u"BootApl" + n + u"Path", kRegSz, bytes), 0);
  }

  // Starts a simulated process whose window title is the exe name plus " window"; the tests use
  // std::nullopt for an application that never exits.
  std::uint32_t App(const std::u16string& exe, std::optional<std::uint32_t> exitDelayMs) {
    return term->kernel().StartApplication(exe, exe + u" window", exitDelayMs);
  }

  // Messages the application's window got that this code sends: 854 and the close request.
  std::vector<std::pair<std::uint32_t, std::intptr_t>> Requests(std::uint32_t pid) {
    std::vector<std::pair<std::uint32_t, std::intptr_t>> out;
    for (const auto& m : term->kernel().ApplicationMessages(pid)) {
      // Keeps only the 854 broadcast and the close request, with their lParam, in the order the
      // window received them.
      if (m.message == kPrepareCloseMessage || m.message == kWmClose) {
        out.emplace_back(m.message, m.lParam);
      }
    }
    return out;
  }

  // Accepts an update and measures, in simulated time, how long the hand-off took from the
  // answer to the request file.
  void AcceptUpdate() {
    // The hook can run on another thread, hence the atomic; the `requestTick == 0` guard keeps the
    // tick of the first qxIniWriteString call only.
    std::atomic<std::uint32_t> requestTick{0};
    term->library().SetCallHook([&](const std::string& call) {
      if (call.rfind("qxIniWriteString", 0) == 0 && requestTick == 0) {
        requestTick = term->clock().GetTickCount();
      }
    });
    Start();
    ASSERT_TRUE(WaitStandby());
    CompleteTransfer([&] { PutReceivedFile(u"TA_Package_boot.pkx", NowUtc()); });
    ASSERT_TRUE(WaitBox().has_value());
    const std::uint32_t answered = term->clock().GetTickCount();
    Answer(kIdYes);
    ASSERT_TRUE(WaitIdle());
    ASSERT_NE(requestTick.load(), 0u);
    // Simulated milliseconds from the answer to the first qxIniWriteString call.
    elapsedMs = requestTick - answered;
    // The hook captures locals of this function by reference, so it is removed before they go out
    // of scope.
    term->library().SetCallHook(nullptr);
    EXPECT_EQ(term->library().MaintenanceRequests().size(), 1u) << "the hand-off goes on";
  }

  std::uint32_t elapsedMs = 0;
};

// Select 0 and select 2 both count as not in use: the running app.exe gets neither the broadcast
// nor a close request.
TEST_F(BootApplicationsTest, NoEntryInUseClosesNothingAndTakesNoTime) {
  Configure(1, 0, u"\\Windows\\app.exe");
  Configure(2, 2, u"\\Windows\\app.exe");
  const std::uint32_t app = App(u"app.exe", 0);
  AcceptUpdate();
  EXPECT_THAT(Requests(app), IsEmpty());
  EXPECT_TRUE(term->kernel().IsProcessRunning(app));
  EXPECT_LT(elapsedMs, 100u);
}

// The quoted path with arguments matches logger.exe despite the case difference. The unconfigured
// other.exe still gets the 854 broadcast (lParam 0), but only the configured programs get a close
// request (message 16, lParam 9876).
TEST_F(BootApplicationsTest, ConfiguredApplicationsAreAskedToCloseAfterOneBroadcast) {
  Configure(1, 1, u"\\Windows\\scanner.exe");
  Configure(3, 1, u"\"\\Program Files\\Logger.exe\" /quiet");
  const std::uint32_t scanner = App(u"scanner.exe", 300);
  const std::uint32_t logger = App(u"logger.exe", 500);
  const std::uint32_t bystander = App(u"other.exe", std::nullopt);
  AcceptUpdate();
  EXPECT_THAT(Requests(scanner), ElementsAre(std::pair<std::uint32_t, std::intptr_t>{854, 0},
                                             std::pair<std::uint32_t, std::intptr_t>{16, 9876}));
  EXPECT_THAT(Requests(logger), ElementsAre(std::pair<std::uint32_t, std::intptr_t>{854, 0},
                                            std::pair<std::uint32_t, std::intptr_t>{16, 9876}));
  EXPECT_THAT(Requests(bystander), ElementsAre(std::pair<std::uint32_t, std::intptr_t>{854, 0}));
  EXPECT_FALSE(term->kernel().IsProcessRunning(scanner));
  EXPECT_FALSE(term->kernel().IsProcessRunning(logger));
  EXPECT_TRUE(term->kernel().IsProcessRunning(bystander));
  EXPECT_LT(elapsedMs, 2000u) << "the wait ends once both have exited";
}

// Budget: 100 ms broadcast pause plus 200 ms per-process pause plus 100 waits of 100 ms gives
// 10,300 ms; the upper bound allows 300 ms more.
TEST_F(BootApplicationsTest, AnApplicationThatNeverExitsCostsTheWholeBudgetOnly) {
  Configure(2, 1, u"\\Windows\\stubborn.exe");
  const std::uint32_t stubborn = App(u"stubborn.exe", std::nullopt);
  const std::size_t handles = term->kernel().OpenHandleCount();
  AcceptUpdate();
  EXPECT_THAT(Requests(stubborn), ElementsAre(std::pair<std::uint32_t, std::intptr_t>{854, 0},
                                              std::pair<std::uint32_t, std::intptr_t>{16, 9876}));
  // 100 waits of 100 ms, after the broadcast pause (100 ms) and the pause per process (200 ms).
  EXPECT_GE(elapsedMs, 10'300u);
  EXPECT_LT(elapsedMs, 10'600u);
  EXPECT_TRUE(term->kernel().IsProcessRunning(stubborn));
  // The handle it was waited on through is closed when the budget is spent.
  Quit();
  EXPECT_EQ(term->kernel().OpenHandleCount(), handles);
}

// A match ignores case and accepts a bare name or a quoted path, with or without arguments after
// the quote. An unquoted path followed by arguments, an unclosed quote, another name and an empty
// command never match.
TEST_F(BootApplicationsTest, CommandsThatNameNoRunningProgramPostNothing) {
  struct Case {
    const char16_t* command;
    bool matches;
  };
  const Case cases[] = {
      {u"\\Windows\\tool.exe", true},
      {u"\\WINDOWS\\TOOL.EXE", true},
      {u"tool.exe", true},
      {u"\"\\Windows\\tool.exe\"", true},
      {u"\"\\Windows\\tool.exe\" -x", true},
      {u"\\Windows\\tool.exe -x", false},
      {u"\"\\Windows\\tool.exe", false},
      {u"\\Windows\\tool2.exe", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sim::ToUtf8(c.command));
    Build();
    Configure(1, 1, c.command);
    const std::uint32_t tool = App(u"tool.exe", 0);
    const std::size_t handles = term->kernel().OpenHandleCount();
    AcceptUpdate();
    // A command that matches nothing leaves tool.exe with no messages at all, not even the 854
    // broadcast that an unconfigured program gets when another entry matches.
    EXPECT_EQ(!Requests(tool).empty(), c.matches);
    Quit();
    // Matched or not, the process snapshot and any process handle are closed again.
    EXPECT_EQ(term->kernel().OpenHandleCount(), handles);
    term.reset();
  }
}

// Two entries naming one program give one broadcast but two close requests, one per entry.
TEST_F(BootApplicationsTest, TwoEntriesForOneProgramSendTwoCloseRequests) {
  Configure(1, 1, u"\\Windows\\dup.exe");
  Configure(4, 1, u"dup.exe");
  const std::uint32_t dup = App(u"dup.exe", std::nullopt);
  AcceptUpdate();
  EXPECT_THAT(Requests(dup), ElementsAre(std::pair<std::uint32_t, std::intptr_t>{854, 0},
                                         std::pair<std::uint32_t, std::intptr_t>{16, 9876},
                                         std::pair<std::uint32_t, std::intptr_t>{16, 9876}));
}

}  // namespace
}  // namespace pd::testing
