// Runs Parcel Dock on a simulated terminal with a manual clock and lets a test watch its
// screen, script its transfers and answer its questions.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/directory_order.h"
#include "base/sim_file_system.h"
#include "base/sim_registry.h"
#include "base/text.h"
#include "resources/resources.h"
#include "terminal/sim_terminal.h"
#include "window/sim_window_system.h"

namespace pd::testing {

using sim::SimTerminal;
using sim::WindowSnapshot;

class ProgramTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kExplorerPollMs = 50;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            ("pd-program-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
             info->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    options.root = root_;
    options.manualClock = true;
    options.language = 1033;
  }

  void TearDown() override {
    if (term) {
      if (term->ProgramRunning()) Quit();
      term.reset();
    }
    std::filesystem::remove_all(root_);
  }

  // Builds the terminal without starting the program.
  void Build() {
    std::string error;
    term = SimTerminal::Create(options, &error);
    ASSERT_TRUE(term) << error;
    term->library().HoldListensForScripts(true);
  }

  // Builds the terminal and starts the program; waits until standby has been entered or
  // the dialog is at least up.
  void Start() {
    if (!term) Build();
    ASSERT_TRUE(term->StartProgram());
    ASSERT_TRUE(WaitUntil([&] { return Dialog().has_value(); })) << "no dialog";
  }

  // Polls `condition` for at most `realMs` real milliseconds.
  static bool WaitUntil(const std::function<bool()>& condition, int realMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
  }

  std::optional<WindowSnapshot> Dialog() {
    for (const auto& w : term->windows().Snapshot().windows) {
      if (w.className == kClassDialog && w.text == u"Parcel Dock") return w;
    }
    return std::nullopt;
  }

  static const WindowSnapshot* FindChild(const WindowSnapshot& parent, int id) {
    for (const auto& c : parent.children) {
      if (c.id == id) return &c;
      if (const auto* found = FindChild(c, id)) return found;
    }
    return nullptr;
  }

  std::optional<WindowSnapshot> Control(int id) {
    auto dialog = Dialog();
    if (!dialog) return std::nullopt;
    const WindowSnapshot* c = FindChild(*dialog, id);
    if (c == nullptr) return std::nullopt;
    return *c;
  }

  std::u16string Text(int id) {
    auto c = Control(id);
    return c ? c->text : u"<missing>";
  }

  bool WaitText(int id, std::u16string_view text, int realMs = 10000) {
    return WaitUntil([&] { return Text(id) == text; }, realMs);
  }

  // Standby is running: the toggle reads "Stop standby" and a listen is waiting.
  bool WaitStandby() {
    return WaitText(kIdcStandbyToggle, u"Stop standby") &&
           WaitUntil([&] { return term->library().ListenersWaiting() > 0; });
  }

  // Idle again: the worker has ended and the dialog handled its finished message.
  bool WaitIdle() {
    return WaitUntil([&] {
      auto toggle = Control(kIdcStandbyToggle);
      auto list = Control(kIdcRouteList);
      return toggle && list && toggle->text == u"Start standby" && toggle->checked == 0 &&
             list->enabled && Text(kIdcStatusText) == u"Stop";
    });
  }

  // Waits for an explorer window to open and take the front: in front and holding the focus,
  // so its activation has ended (the shell opens it activated, a little after it was asked
  // to, so simulated time is moved on meanwhile). A tap made while the activation is still
  // under way can be overtaken by it, as it can on a terminal.
  Hwnd WaitExplorer() {
    Hwnd explorer = nullptr;
    const bool inFront = WaitUntil([&] {
      bool active = false;
      for (const auto& w : term->windows().Snapshot().windows) {
        if (w.className != sim::kClassExplorer) continue;
        explorer = w.hwnd;
        active = w.foreground && w.focused;
      }
      if (explorer == nullptr) term->manualClock()->Advance(kExplorerPollMs);
      return active;
    });
    return inFront ? explorer : nullptr;
  }

  std::optional<sim::MessageBoxInfo> WaitBox(int realMs = 10000) {
    return term->windows().WaitForMessageBox(std::chrono::milliseconds(realMs));
  }

  // Answers the open box (waiting for one first) and waits until it has closed.
  void Answer(int button) {
    auto box = WaitBox();
    ASSERT_TRUE(box.has_value()) << "no message box";
    ASSERT_TRUE(term->windows().AnswerMessageBox(box->box, button));
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& open : term->windows().OpenMessageBoxes()) {
        if (open.box == box->box) return false;
      }
      return true;
    }));
  }

  void Tap(int id) {
    auto c = Control(id);
    ASSERT_TRUE(c.has_value()) << "no control " << id;
    term->windows().Tap(c->hwnd);
  }

  void Quit() {
    Tap(kIdcQuit);
    ASSERT_TRUE(term->WaitProgramEnd(20000)) << "program did not end";
  }

  // A file in the receive folder with the given last-write time (UTC file time), which the
  // search reports in FAT's 2-second steps.
  void PutReceivedFile(const std::u16string& name, std::uint64_t lastWrite,
                       const std::string& content = "package") {
    PutFile(u"\\FlashDisk\\QX_FILES\\drv1\\" + name, lastWrite, content);
  }

  void PutFile(const std::u16string& terminalPath, std::uint64_t lastWrite,
               const std::string& content = "x") {
    auto host = term->files().ToHostPath(terminalPath);
    ASSERT_TRUE(host.has_value());
    std::filesystem::create_directories(host->parent_path());
    const bool made = !std::filesystem::exists(*host);
    FILE* f = std::fopen(host->c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // A new file is the folder's last entry, as one the transfer service puts in place; one
    // written again keeps its place.
    if (made) {
      ASSERT_TRUE(sim::StampCreationOrder(*host));
    }
    ASSERT_TRUE(term->files().SetLastWriteTime(terminalPath, FileTime::FromValue(lastWrite)));
  }

  bool Exists(const std::u16string& terminalPath) {
    return term->files().GetFileAttributes(terminalPath.c_str()) != kInvalidFileAttributes;
  }

  std::string ReadHostFile(const std::u16string& terminalPath) {
    auto host = term->files().ToHostPath(terminalPath);
    if (!host) return "<invalid>";
    FILE* f = std::fopen(host->c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
    return content;
  }

  // Now on the terminal's clock, as a UTC file time.
  std::uint64_t NowUtc() { return term->clock().NowUtc(); }

  // The library calls made so far, without the status-bar queries of the layout.
  std::vector<std::string> CallsWithoutStatusBar() {
    std::vector<std::string> out;
    for (auto& c : term->library().Calls()) {
      if (c.rfind("qxGetStatusBar", 0) != 0) out.push_back(c);
    }
    return out;
  }

  // Makes the next listen complete a transfer.
  void CompleteTransfer(std::function<void()> during = nullptr) {
    term->library().ScriptListen({0, true, std::move(during)});
  }

  void SetRoute(std::uint32_t route) {
    ASSERT_TRUE(term->registry().PutValue(
                    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv",
                    u"ComRoot", kRegDword,
                    {static_cast<std::uint8_t>(route), 0, 0, 0}) == 0);
  }

  std::optional<std::uint32_t> SavedRoute() {
    auto v = term->registry().GetValue(
        u"HKEY_LOCAL_MACHINE\\SOFTWARE\\VELMORA\\SYSMENU\\Test\\VelmoraProtocol\\FileRecv",
        u"ComRoot");
    if (!v || v->data.size() != 4) return std::nullopt;
    return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (v->data[3] << 24);
  }

  sim::SimTerminalOptions options;
  std::unique_ptr<SimTerminal> term;

 private:
  std::filesystem::path root_;
};

}  // namespace pd::testing
