// A whole standby cycle (open, link, listen, a transfer answered No, one answered Yes,
// close) run once clean to count the calls of every operation that can fail, then once per
// (operation, call index) with exactly that call failing. Every run must end without a
// crash or a hang, with no message box left, with the communication devices as the clean
// run leaves them (unless the failing call is the one that opens or restores them), and with
// the failure the program posts for that call. The same is done for a cycle in force mode
// (the shell opens the receive folder) and for one whose Yes closes running boot
// applications (process snapshots, process handles and waits, messages to other programs).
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
constexpr std::u16string_view kForceText =
    u"The package file (TA_Package.pkx) was downloaded. \nExecute the package file in "
    u"\\FlashDisk\\QX_FILES\\drv1";
constexpr std::u16string_view kBootKey =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\BaseSetting\\SystemSetting\\BootApl";

enum class Cycle {
  Standby,           // No, then Yes
  ForceMode,         // both packages pointed out; the receive folder opened in the shell
  BootApplications,  // No, then Yes with two boot applications running
};

std::string CycleName(Cycle cycle) {
  switch (cycle) {
    case Cycle::Standby: return "standby";
    case Cycle::ForceMode: return "force mode";
    case Cycle::BootApplications: return "boot applications";
  }
  return "?";
}

struct CycleOutcome {
  bool ended = false;                 // the program ended after the close
  std::vector<std::u16string> boxes;  // texts of the message boxes, in order
  int maintenanceCalls = 0;
  sim::TerminalState final;
};

class FaultMatrixTest : public ProgramTest, public ::testing::WithParamInterface<Cycle> {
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
    if (GetParam() == Cycle::ForceMode) PutFile(u"\\Windows\\__ForceSupMaintenance__", NowUtc());
    if (GetParam() == Cycle::BootApplications) {
      // Waits on applications that take their time are cut short in real time.
      term->manualClock()->SetRealWaitCap(std::chrono::milliseconds(1));
      ConfigureBootApplication(1, u"\\Windows\\scanner.exe");
      ConfigureBootApplication(2, u"\"\\Program Files\\Logger.exe\" /quiet");
      term->kernel().StartApplication(u"scanner.exe", u"Scanner", 0);
      term->kernel().StartApplication(u"logger.exe", u"Logger", 300);
    }
  }

  void ConfigureBootApplication(int entry, const std::u16string& command) {
    const std::u16string n(1, static_cast<char16_t>(u'0' + entry));
    ASSERT_EQ(term->registry().PutValue(kBootKey, u"BootApl" + n + u"Select", kRegDword,
                                        {1, 0, 0, 0}),
              0);
    std::vector<std::uint8_t> bytes;
    for (char16_t c : command) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
    ASSERT_EQ(term->registry().PutValue(kBootKey, u"BootApl" + n + u"Path", kRegSz, bytes), 0);
  }

  // Starts Parcel Dock on the decorated platform, as the terminal starts it.
  void StartFaulty() {
    const std::uint32_t pid = term->kernel().RegisterProgramProcess(u"ParcelDock.exe");
    windows_->SetOwnProcess(pid);
    running_ = true;
    program_ = std::thread([this, pid] {
      term->kernel().BindCurrentThread(pid);
      RunParcelDock(*platform_);
      term->windows().ReleaseCurrentThread();
      running_ = false;
    });
  }

  bool Listening() { return term->library().ListenersWaiting() > 0; }

  // Standby has ended: the idle look has held for a while. The dialog is shown only once its
  // initialisation (which starts standby) has returned, so a slow start on a busy machine is
  // not taken for an end.
  bool SettledIdle() {
    auto idle = [&] {
      auto dialog = Dialog();
      auto toggle = Control(kIdcStandbyToggle);
      auto list = Control(kIdcRouteList);
      return dialog && dialog->visible && toggle && list && toggle->checked == 0 &&
             list->enabled && term->windows().OpenMessageBoxes().empty();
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
      // A question still open from before is declined (OK would not close it).
      if (!AnswerOpenBox(out, kIdNo)) break;
    }
    if (!Listening()) return;
    const std::uint64_t now = NowUtc();
    CompleteTransfer([this, now, answer] {
      // Clearly newer than the listen's start (force mode's rule), past the drive's
      // 2-second time granularity.
      PutReceivedFile(answer == kIdYes ? u"TA_Package_yes.pkx" : u"TA_Package_no.pkx",
                      now + 30'000'000);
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
    // Close: answer whatever is open, then Quit. A tap that lands while a box is opening
    // goes to a dialog the box has disabled and is lost, so Quit is tapped again every half
    // second until the program ends.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto nextTap = std::chrono::steady_clock::now();
    while (running_ && std::chrono::steady_clock::now() < end) {
      if (AnswerOpenBox(out, kIdNo)) continue;
      auto quit = Control(kIdcQuit);
      if (quit && quit->enabled && std::chrono::steady_clock::now() >= nextTap) {
        term->windows().Tap(quit->hwnd);
        nextTap = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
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

TEST_P(FaultMatrixTest, EveryFailingCallOfTheCycleEndsCleanly) {
  const Cycle cycle = GetParam();
  const bool force = cycle == Cycle::ForceMode;
  // The clean cycle: what it shows and how often each operation is called.
  plan_.Arm("", -1);
  const CycleOutcome clean = RunCycle();
  ASSERT_TRUE(clean.ended);
  if (force) {
    ASSERT_THAT(clean.boxes, ::testing::ElementsAre(kForceText, kForceText));
    ASSERT_EQ(clean.maintenanceCalls, 0);
  } else {
    ASSERT_THAT(clean.boxes, ::testing::ElementsAre(kQuestion, kQuestion));
    ASSERT_EQ(clean.maintenanceCalls, 1);
  }
  if (force) {
    ASSERT_GT(plan_.Counts().count("ShellExecuteEx"), 0u);
  }
  if (cycle == Cycle::BootApplications) {
    for (const char* op : {"CreateToolhelp32Snapshot", "Process32First", "Process32Next",
                           "OpenProcess", "WaitForSingleObject(process)",
                           "PostMessage(other process)"}) {
      EXPECT_GT(plan_.Counts().count(op), 0u) << op << " is not called in the cycle";
    }
  }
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
        EXPECT_TRUE(text == (force ? kForceText : kQuestion) || text == kStandbyFailed ||
                    text == kWriteFailed)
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
  std::cout << "fault matrix: " << CycleName(cycle) << " cycle: " << combinations << " combinations over " << counts.size()
            << " operations ran (calls per clean cycle:";
  for (const auto& [op, n] : counts) std::cout << " " << op << "=" << n;
  std::cout << "); devices left changed by: ";
  for (const auto& c : notRestored) std::cout << c << "; ";
  std::cout << "\n";
  RecordProperty("combinations", combinations);
}

INSTANTIATE_TEST_SUITE_P(Cycles, FaultMatrixTest,
                         ::testing::Values(Cycle::Standby, Cycle::ForceMode,
                                           Cycle::BootApplications),
                         [](const ::testing::TestParamInfo<Cycle>& info) {
                           std::string name = CycleName(info.param);
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace pd::testing
