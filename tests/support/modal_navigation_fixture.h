// Runs a modal dialog on the simulated window system whose pre-translate hook is the key
// navigation hook, and plays a script of operator actions inside its modal loop.
//
// Each step is one action (keys, a tap, a focus change, edit text or selection). The runner
// plays it and then waits until every input event it caused has been handled (the events
// the hook synthesises included) before it records what the step left behind: the focused
// control, the hook's mode, the messages of interest that the controls received, the hook's
// answers to key messages, and the controls' states. Waiting works with a sentinel key queued
// behind the step's input; while other input is still pending when the sentinel arrives, it
// is queued again. The sentinel never reaches the hook under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "resources/resources.h"
#include "support/key_navigation.h"
#include "support/program_context.h"
#include "support_platform.h"

namespace pd::testing {

enum class Act { Key, KeyDown, KeyUp, SysKey, Tap, Focus, Text, Sel };

struct Action {
  Act act = Act::Key;
  int arg = 0;  // key, or control id
  const char16_t* text = nullptr;
  std::uint32_t selStart = 0;
  std::uint32_t selEnd = 0;
};

inline Action Key(int vk) { return Action{Act::Key, vk}; }
// The key's press alone, or its release alone (as when it is held across other steps).
inline Action KeyDown(int vk) { return Action{Act::KeyDown, vk}; }
inline Action KeyUp(int vk) { return Action{Act::KeyUp, vk}; }
// The key pressed and released while Alt is held (system key messages).
inline Action SysKey(int vk) { return Action{Act::SysKey, vk}; }
inline Action Tap(int id) { return Action{Act::Tap, id}; }
inline Action Focus(int id) { return Action{Act::Focus, id}; }
inline Action Text(int id, const char16_t* text) { return Action{Act::Text, id, text}; }
inline Action Sel(int id, std::uint32_t start, std::uint32_t end) {
  return Action{Act::Sel, id, nullptr, start, end};
}

// What a step is expected to leave behind. `got` lists the messages of interest that
// controls received, in order ("Toggle KEYDOWN 20", "RouteList CB_SHOWDROPDOWN 1",
// "2001 EM_REPLACESEL", "2001 EM_SETSEL 4 4"); `commands` the dialog's WM_COMMANDs other than
// combo-box notifications ("Toggle 0": control and code); `hook` the hook's answer to each key
// message ("KEYDOWN 0D=1").
struct Expect {
  int focus = 0;
  int nav = 0;
  std::vector<std::string> got = {};
  std::vector<std::string> commands = {};
  std::optional<std::vector<std::string>> hook = std::nullopt;
  std::optional<int> checked = std::nullopt;   // of the focused button
  std::optional<int> dropped = std::nullopt;   // of the route list
  std::optional<int> selection = std::nullopt; // of the route list
  std::optional<std::u16string> text = std::nullopt;  // of the focused edit
  std::optional<std::pair<std::uint32_t, std::uint32_t>> sel = std::nullopt;  // of it
};

struct Step {
  Action action;
  Expect expect;
};

struct StepResult {
  int focus = 0;
  int nav = 0;
  std::vector<std::string> got;
  std::vector<std::string> commands;
  std::vector<std::string> hook;
  int checked = -1;
  int dropped = -1;
  int selection = -1;
  std::u16string text;
  std::pair<std::uint32_t, std::uint32_t> sel{0, 0};
};

inline constexpr std::uint8_t kSentinelKey = 0x87;  // F24: no control and no rule uses it
inline constexpr std::uint32_t kStartMessage = kWmApp + 0x3F;

// How a recorded line names a control: the standby dialog's controls by role, any other by
// its identifier.
inline std::string ControlName(int id) {
  switch (id) {
    case kIdcQuit:
      return "Quit";
    case kIdcRouteList:
      return "RouteList";
    case kIdcStandbyToggle:
      return "Toggle";
    default:
      return std::to_string(id);
  }
}

class ModalNavigationRunner {
 public:
  ModalNavigationRunner(SimPlatform& sim, ProgramContext& ctx) : sim_(sim), ctx_(ctx) {}

  // Runs `tmpl` modally and plays `steps`; returns one result per step.
  std::vector<StepResult> Run(const DialogTemplate& tmpl, const std::vector<Step>& steps) {
    steps_ = &steps;
    results_.clear();
    next_ = 0;
    Active() = this;
    sim_.windows.SetMessageRecorder([this](const sim::RecordedMessage& m) { Record(m); });
    const auto r = sim_.windows.DialogBoxIndirectParam(
        tmpl, nullptr, &DialogProc, reinterpret_cast<std::intptr_t>(this), &Hook, this);
    sim_.windows.SetMessageRecorder(nullptr);
    Active() = nullptr;
    EXPECT_EQ(r, 0);
    return results_;
  }

 private:
  static std::intptr_t DialogProc(Hwnd dialog, std::uint32_t msg, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
    if (msg == kWmInitDialog) {
      auto* self = reinterpret_cast<ModalNavigationRunner*>(lParam);
      self->dialog_ = dialog;
      IWindowSystem& w = self->sim_.windows;
      if (Hwnd combo = w.GetDlgItem(dialog, kIdcRouteList)) {
        for (const char16_t* item : {u"USB", u"LAN", u"WLAN"}) {
          w.SendMessage(combo, kCbInsertString, static_cast<std::uintptr_t>(-1),
                        reinterpret_cast<std::intptr_t>(item));
        }
        w.SendMessage(combo, kCbSetCurSel, 0, 0);
      }
      // Input is taken once the dialog is shown and active: the script starts from the
      // modal loop.
      w.PostMessage(dialog, kStartMessage, 0, 0);
      return 1;
    }
    if (msg == kWmCommand) {
      ModalNavigationRunner* self = Active();
      const int id = static_cast<int>(wParam & 0xFFFF);
      const Hwnd from = reinterpret_cast<Hwnd>(lParam);
      // Buttons' clicks and the dialog's own OK and Cancel; edit and combo-box
      // notifications are left out.
      const bool wanted = id == kIdOk || id == kIdCancel ||
                          (from != nullptr && self != nullptr &&
                           self->sim_.windows.GetClassName(from) == kClassButton);
      if (self != nullptr && wanted) {
        self->commands_.push_back(ControlName(id) + " " + std::to_string(wParam >> 16));
      }
      return 1;  // handled: nothing ends the dialog but the runner
    }
    return 0;
  }

  // The runner of the running dialog (dialog procedures take no context).
  static ModalNavigationRunner*& Active() {
    static ModalNavigationRunner* runner = nullptr;
    return runner;
  }

  static bool Hook(void* context, Msg& msg) {
    auto* self = static_cast<ModalNavigationRunner*>(context);
    const bool key = msg.message == kWmKeyDown || msg.message == kWmKeyUp ||
                     msg.message == kWmSysKeyDown || msg.message == kWmSysKeyUp;
    if (msg.message == kStartMessage && msg.hwnd == self->dialog_) {
      self->sim_.windows.PressKey(kSentinelKey);
      return true;
    }
    if (key && msg.wParam == kSentinelKey) {
      if (msg.message == kWmKeyUp) self->OnSentinel();
      return true;
    }
    const int result = PreTranslateNavigation(self->ctx_, msg);
    if (key) self->hook_.push_back(KeyName(msg) + "=" + std::to_string(result));
    return result != 0;
  }

  static std::string Hex(std::uintptr_t v) {
    static const char* digits = "0123456789ABCDEF";
    return std::string{digits[(v >> 4) & 0xF], digits[v & 0xF]};
  }
  static std::string KeyName(const Msg& m) {
    const char* kind = m.message == kWmKeyDown    ? "KEYDOWN"
                       : m.message == kWmKeyUp    ? "KEYUP"
                       : m.message == kWmSysKeyDown ? "SYSKEYDOWN"
                                                    : "SYSKEYUP";
    return std::string(kind) + " " + Hex(m.wParam);
  }

  void Record(const sim::RecordedMessage& m) {
    if (playing_ || dialog_ == nullptr || m.hwnd == dialog_ || sim_.windows.GetParent(m.hwnd) != dialog_) {
      return;
    }
    const std::string id = ControlName(sim_.windows.GetDlgCtrlID(m.hwnd));
    switch (m.message) {
      case kWmKeyDown:
        if (m.wParam != kSentinelKey) got_.push_back(id + " KEYDOWN " + Hex(m.wParam));
        break;
      case kCbShowDropDown:
        got_.push_back(id + " CB_SHOWDROPDOWN " + std::to_string(m.wParam));
        break;
      case kEmReplaceSel: {
        const auto* text = reinterpret_cast<const char16_t*>(m.lParam);
        got_.push_back(id + " EM_REPLACESEL " + std::to_string(m.wParam) + " " +
                       (text != nullptr && std::u16string(text) == u"\r\n" ? "CRLF" : "?"));
        break;
      }
      case kEmSetSel:
        got_.push_back(id + " EM_SETSEL " + std::to_string(static_cast<std::intptr_t>(m.wParam)) +
                       " " + std::to_string(m.lParam));
        break;
      default:
        break;
    }
  }

  void OnSentinel() {
    if (sim_.windows.PendingInput() > 0 && ++requeues_ < 200) {
      sim_.windows.PressKey(kSentinelKey);
      return;
    }
    requeues_ = 0;
    if (next_ > 0) Capture();
    got_.clear();
    commands_.clear();
    hook_.clear();
    if (next_ >= steps_->size()) {
      sim_.windows.EndDialog(dialog_, 0);
      return;
    }
    Play((*steps_)[next_++].action);
    sim_.windows.PressKey(kSentinelKey);
  }

  void Play(const Action& a) {
    // What the script itself sends is not what the controls got from the hook.
    playing_ = a.act == Act::Text || a.act == Act::Sel || a.act == Act::Focus;
    PlayAction(a);
    playing_ = false;
  }

  void PlayAction(const Action& a) {
    IWindowSystem& w = sim_.windows;
    switch (a.act) {
      case Act::Key:
        sim_.windows.PressKey(static_cast<std::uint8_t>(a.arg));
        break;
      case Act::KeyDown:
        w.KeybdEvent(static_cast<std::uint8_t>(a.arg), 0, 0, 0);
        break;
      case Act::KeyUp:
        w.KeybdEvent(static_cast<std::uint8_t>(a.arg), 0, kKeyEventFKeyUp, 0);
        break;
      case Act::SysKey:
        w.KeybdEvent(kVkMenu, 0, 0, 0);
        sim_.windows.PressKey(static_cast<std::uint8_t>(a.arg));
        w.KeybdEvent(kVkMenu, 0, kKeyEventFKeyUp, 0);
        break;
      case Act::Tap:
        sim_.windows.Tap(w.GetDlgItem(dialog_, a.arg));
        break;
      case Act::Focus:
        w.SetFocus(w.GetDlgItem(dialog_, a.arg));
        break;
      case Act::Text:
        w.SetWindowText(w.GetDlgItem(dialog_, a.arg), a.text);
        break;
      case Act::Sel:
        w.SendMessage(w.GetDlgItem(dialog_, a.arg), kEmSetSel, a.selStart, a.selEnd);
        break;
    }
  }

  void Capture() {
    IWindowSystem& w = sim_.windows;
    // Any message lets the hook see where the focus went (keys are not needed for that).
    Msg idle;
    idle.hwnd = dialog_;
    idle.message = kWmNull;
    PreTranslateNavigation(ctx_, idle);

    StepResult r;
    const Hwnd focus = w.GetFocus();
    r.focus = focus != nullptr ? w.GetDlgCtrlID(focus) : 0;
    r.nav = ctx_.Navigation().navigating;
    r.got = got_;
    r.commands = commands_;
    r.hook = hook_;
    if (focus != nullptr) {
      const WString cls = w.GetClassName(focus);
      if (cls == kClassButton) r.checked = static_cast<int>(w.SendMessage(focus, kBmGetCheck, 0, 0));
      if (cls == kClassEdit) {
        r.text = w.GetWindowText(focus);
        std::uint32_t s = 0;
        std::uint32_t e = 0;
        w.SendMessage(focus, kEmGetSel, reinterpret_cast<std::uintptr_t>(&s),
                      reinterpret_cast<std::intptr_t>(&e));
        r.sel = {s, e};
      }
    }
    if (Hwnd combo = w.GetDlgItem(dialog_, kIdcRouteList)) {
      r.dropped = static_cast<int>(w.SendMessage(combo, kCbGetDroppedState, 0, 0));
      r.selection = static_cast<int>(w.SendMessage(combo, kCbGetCurSel, 0, 0));
    }
    results_.push_back(std::move(r));
  }

  SimPlatform& sim_;
  ProgramContext& ctx_;
  const std::vector<Step>* steps_ = nullptr;
  std::size_t next_ = 0;
  int requeues_ = 0;
  bool playing_ = false;
  Hwnd dialog_ = nullptr;
  std::vector<std::string> got_;
  std::vector<std::string> commands_;
  std::vector<std::string> hook_;
  std::vector<StepResult> results_;
};

// Compares the results with the steps' expectations, naming the step of each difference.
inline void ExpectSteps(const std::vector<Step>& steps, const std::vector<StepResult>& results) {
  ASSERT_EQ(results.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Expect& x = steps[i].expect;
    const StepResult& r = results[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    EXPECT_EQ(r.focus, x.focus);
    EXPECT_EQ(r.nav, x.nav);
    EXPECT_EQ(r.got, x.got);
    EXPECT_EQ(r.commands, x.commands);
    if (x.hook) {
      EXPECT_EQ(r.hook, *x.hook);
    }
    if (x.checked) {
      EXPECT_EQ(r.checked, *x.checked);
    }
    if (x.dropped) {
      EXPECT_EQ(r.dropped, *x.dropped);
    }
    if (x.selection) {
      EXPECT_EQ(r.selection, *x.selection);
    }
    if (x.text) {
      EXPECT_EQ(sim::ToUtf8(r.text), sim::ToUtf8(*x.text));
    }
    if (x.sel) {
      EXPECT_EQ(r.sel, *x.sel);
    }
  }
}

}  // namespace pd::testing
