// A whole standby cycle (open, link, listen, a transfer answered No, one answered Yes,
// close) run once clean to count the calls of every operation that can fail, then once per
// (operation, call index) with exactly that call failing. Every run must end without a
// crash or a hang, with no message box left, with the communication devices as the clean
// run leaves them (unless the failing call is the one that opens or restores them), and with
// the failure the program posts for that call.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <set>
#include <thread>

#include "../program/program_fixture.h"
#include "app/parcel_dock_app.h"
#include "fault/fault_platform.h"
#include "window/sim_kernel.h"

namespace pd::testing {
namespace {

constexpr std::int32_t kLibraryFailure = -1;
constexpr std::u16string_view kQuestion =
    u"A package file was found.\nThe system will run update.\nIs it OK?";
constexpr std::u16string_view kStandbyFailed = u"Failed";
constexpr std::u16string_view kWriteFailed = u"Failed to write to FlashDisk";

struct CycleOutcome {
  bool ended = false;                 // the program ended after the close
  std::vector<std::u16string> boxes;  // texts of the message boxes, in order
  int maintenanceCalls = 0;
  sim::TerminalState final;
};

class FaultMatrixTest : public ProgramTest {
 protected:
  void TearDown() override {
    if (program_.joinable()) {
      // A run that hung: power it off as far as possible before the fixture cleans up.
      for (const auto& box : term->windows().OpenMessageBoxes()) {
        term->windows().AnswerMessageBox(box.box, kIdOk);
      }
      program_.join();
    }
    ProgramTest::TearDown();
  }

  // The terminal with the program's ports wrapped in the fault decorators.
  void BuildFaulty() {
    // Every run starts from a fresh terminal root.
    std::filesystem::remove_all(options.root);
    std::filesystem::create_directories(options.root);
    Build();
    const Platform& real = term->platform();
    kernel_ = std::make_unique<FaultyKernel>(real.kernel, plan_);
    registry_ = std::make_unique<FaultyRegistry>(real.registry, plan_);
    files_ = std::make_unique<FaultyFileSystem>(real.files, plan_);
    windows_ = std::make_unique<FaultyWindowSystem>(real.windows, plan_);
    platform_ = std::make_unique<Platform>(
        Platform{*registry_, *files_, real.clock, *windows_, *kernel_, real.terminal});
    term->library().SetCallHook([this](const std::string& call) {
      const std::string name = call.substr(0, call.find('('));
      if (plan_.Fails(name)) term->library().FailNext(name, kLibraryFailure);
    });
  }

  // Starts Parcel Dock on the decorated platform, as the terminal starts it.
  void StartFaulty() {
    const std::uint32_t pid = term->kernel().RegisterProgramProcess(u"ParcelDock.exe");
    running_ = true;
    program_ = std::thread([this, pid] {
      term->kernel().BindCurrentThread(pid);
      RunParcelDock(*platform_);
      term->windows().ReleaseCurrentThread();
      running_ = false;
    });
  }

  bool Listening() { return term->library().ListenersWaiting() > 0; }

  // Standby has ended: the idle look has held for a while (the dialog also looks idle for a
  // moment before its automatic start of standby).
  bool SettledIdle() {
    auto idle = [&] {
      auto toggle = Control(1005);
      auto list = Control(1004);
      return toggle && list && toggle->checked == 0 && list->enabled &&
             term->windows().OpenMessageBoxes().empty();
    };
    if (!idle()) return false;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!idle() || Listening()) return false;
    }
    return true;
  }

  // Answers the first open box: the package question with `question`, any other with OK.
  bool AnswerOpenBox(CycleOutcome& out, int question) {
    const auto boxes = term->windows().OpenMessageBoxes();
    if (boxes.empty()) return false;
    const auto& box = boxes.front();
    out.boxes.push_back(box.text);
    const bool isQuestion = (box.type & 0xF) == kMbYesNo;
    term->windows().AnswerMessageBox(box.box, isQuestion ? question : kIdOk);
    WaitUntil([&] {
      for (const auto& open : term->windows().OpenMessageBoxes()) {
        if (open.box == box.box) return false;
      }
      return true;
    });
    return true;
  }

  // One transfer with a new package, then the question answered with `answer`; skipped
  // when standby has already ended.
  void TransferAndAnswer(CycleOutcome& out, int answer) {
    for (;;) {
      if (!WaitUntil([&] {
            return Listening() || !term->windows().OpenMessageBoxes().empty() || !running_ ||
                   SettledIdle();
          })) {
        return;
      }
      if (!AnswerOpenBox(out, kIdOk)) break;
    }
    if (!Listening()) return;
    const std::uint64_t now = NowUtc();
    CompleteTransfer([this, now, answer] {
      PutReceivedFile(answer == kIdYes ? u"TA_Package_yes.pkx" : u"TA_Package_no.pkx", now + 10);
    });
    if (!WaitUntil([&] {
          return !term->windows().OpenMessageBoxes().empty() || !running_ || SettledIdle() ||
                 (Listening() && term->library().PendingListenScripts() == 0);
        })) {
      return;
    }
    while (AnswerOpenBox(out, answer)) {
      WaitUntil([&] {
        return !term->windows().OpenMessageBoxes().empty() || !running_ || SettledIdle() ||
               Listening();
      }, 1000);
    }
  }

  CycleOutcome RunCycle() {
    CycleOutcome out;
    BuildFaulty();
    const int maintenanceBefore = static_cast<int>(term->library().MaintenanceRequests().size());
    StartFaulty();
    WaitUntil([&] { return Dialog().has_value() || !running_; });
    TransferAndAnswer(out, kIdNo);
    TransferAndAnswer(out, kIdYes);
    // Close: answer whatever is open, then Quit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool quitTapped = false;
    while (running_ && std::chrono::steady_clock::now() < end) {
      if (AnswerOpenBox(out, kIdNo)) continue;
      auto quit = Control(1000);
      if (!quitTapped && quit && quit->enabled) {
        term->windows().Tap(quit->hwnd);
        quitTapped = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.ended = !running_;
    if (out.ended) program_.join();
    out.maintenanceCalls =
        static_cast<int>(term->library().MaintenanceRequests().size()) - maintenanceBefore;
    out.final = term->library().State();
    return out;
  }

  FaultPlan plan_;
  std::unique_ptr<FaultyKernel> kernel_;
  std::unique_ptr<FaultyRegistry> registry_;
  std::unique_ptr<FaultyFileSystem> files_;
  std::unique_ptr<FaultyWindowSystem> windows_;
  std::unique_ptr<Platform> platform_;
  std::thread program_;
  std::atomic<bool> running_{false};
};

bool DevicesEqual(const sim::TerminalState& a, const sim::TerminalState& b) {
  return a.usbOpen == b.usbOpen && a.wlanOn == b.wlanOn && a.commDevice == b.commDevice &&
         (a.usbOpen == 0 || a.usbMode == b.usbMode);
}

// Library calls that open a route or restore the devices: when one of them fails, the
// devices cannot end as the clean run leaves them.
bool OpensOrRestores(const std::string& op) {
  static const std::set<std::string> calls = {"qxUSBOpen",  "qxUSBClose",    "qxWLANOpen",
                                              "qxWLANClose", "qxComm2SetDev", "qxUSBGetSetting",
                                              "qxComm2GetDev", "qxWLANGetStatus"};
  return calls.count(op) != 0;
}

TEST_F(FaultMatrixTest, EveryFailingCallOfAStandbyCycleEndsCleanly) {
  // The clean cycle: what it shows and how often each operation is called.
  plan_.Arm("", -1);
  const CycleOutcome clean = RunCycle();
  ASSERT_TRUE(clean.ended);
  ASSERT_THAT(clean.boxes, ::testing::ElementsAre(kQuestion, kQuestion));
  ASSERT_EQ(clean.maintenanceCalls, 1);
  const std::map<std::string, int> counts = plan_.Counts();
  term->library().SetCallHook(nullptr);
  term.reset();

  int combinations = 0;
  std::vector<std::string> notRestored;
  for (const auto& [op, n] : counts) {
    for (int index = 0; index < n; ++index) {
      SCOPED_TRACE(op + " #" + std::to_string(index));
      plan_.Arm(op, index);
      const CycleOutcome out = RunCycle();
      ++combinations;
      ASSERT_TRUE(out.ended) << "the program did not end (hang)";
      EXPECT_TRUE(term->windows().OpenMessageBoxes().empty());
      for (const auto& text : out.boxes) {
        EXPECT_TRUE(text == kQuestion || text == kStandbyFailed || text == kWriteFailed)
            << "unexpected box text";
      }
      const auto count = [&](std::u16string_view text) {
        return std::count(out.boxes.begin(), out.boxes.end(), text);
      };
      if (plan_.Fired()) {
        // The failures the program reports to the operator.
        if (op == "qxUSBOpen" || op == "qxComm2ListenCB") {
          EXPECT_EQ(count(kStandbyFailed), 1) << "a failed open or listen shows one box";
        }
        if (op == "qxIniWriteString" && index == 0) {
          EXPECT_EQ(count(kWriteFailed), 1);
          EXPECT_EQ(out.maintenanceCalls, 0);
        }
      }
      if (!DevicesEqual(out.final, clean.final)) {
        notRestored.push_back(op + " #" + std::to_string(index));
        EXPECT_TRUE(OpensOrRestores(op)) << "devices not restored after a failing " << op;
      }
      term->library().SetCallHook(nullptr);
      term.reset();
    }
  }
  std::cout << "fault matrix: " << combinations << " combinations over " << counts.size()
            << " operations ran (calls per clean cycle:";
  for (const auto& [op, n] : counts) std::cout << " " << op << "=" << n;
  std::cout << "); devices left changed by: ";
  for (const auto& c : notRestored) std::cout << c << "; ";
  std::cout << "\n";
  RecordProperty("combinations", combinations);
}

}  // namespace
}  // namespace pd::testing
