// Internal state of SimWindowSystem, shared by its implementation files. Everything here
// is guarded by State::mu; nothing keeps a pointer into it across an unlock.
#pragma once

#include <array>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "window/sim_window_system.h"

namespace pd::sim::detail {

// Last error of a call given a handle that names no window.
inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;

inline std::uint32_t IdOf(Hwnd h) { return static_cast<std::uint32_t>(IdFromHandle(h)); }
inline Hwnd HwndOf(std::uint32_t id) { return id ? HandleFromId<Hwnd>(id) : nullptr; }
inline std::uint16_t LoWord(std::uintptr_t v) { return static_cast<std::uint16_t>(v & 0xFFFF); }
inline std::uint16_t HiWord(std::uintptr_t v) {
  return static_cast<std::uint16_t>((v >> 16) & 0xFFFF);
}
inline std::uintptr_t MakeWParam(std::uint32_t lo, std::uint32_t hi) {
  return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16);
}
inline std::intptr_t MakeLParam(std::int32_t lo, std::int32_t hi) {
  return static_cast<std::intptr_t>(
      static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  // Rounds half away from zero, as the platform does.
  const long long q = (p >= 0) == (c >= 0) ? (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c)
                                           : -((std::llabs(p) + std::llabs(c) / 2) / std::llabs(c));
  return static_cast<int>(q);
}

// The generic key a left/right variant stands for (Shift, Control, Alt).
inline std::uint8_t GenericKey(std::uint8_t vk) {
  switch (vk) {
    case 0xA0:
    case 0xA1:
      return kVkShift;
    case 0xA2:
    case 0xA3:
      return kVkControl;
    case 0xA4:
    case 0xA5:
      return kVkMenu;
    default:
      return vk;
  }
}

enum class ClassKind { User, Dialog, MessageBox, Button, Static, Edit, ComboBox, Plain };

struct ClassEntry {
  WString name;
  ClassKind kind = ClassKind::User;
  WndProc userProc = nullptr;
  SimWindowSystem::BuiltinProc builtin = nullptr;
};

struct ButtonState {
  int check = 0;
  bool pushed = false;
};

struct ComboState {
  std::vector<WString> items;
  int cursel = -1;
  bool dropped = false;
  int listItemHeight = 0;
  int fieldHeight = -1;  // explicit selection-field height (CB_SETITEMHEIGHT -1), -1 = from font
  int droppedHeight = 0;
  bool resizing = false;
};

struct EditState {
  WString text;
  std::uint32_t anchor = 0;
  std::uint32_t caret = 0;
};

struct DialogState {
  WndProc proc = nullptr;
  bool ended = false;
  std::intptr_t result = 0;
  std::uint32_t savedFocus = 0;
  int defId = 0;
  HFont font = nullptr;       // the dialog's current font (WM_SETFONT may change it)
  HFont ownedFont = nullptr;  // made from the template; deleted with the dialog
  std::uint32_t disabledOwner = 0;  // owner this dialog disabled (enabled again at the end)
};

struct MessageBoxState {
  MessageBoxInfo info;
};

struct Window {
  std::uint32_t id = 0;
  std::uint32_t parent = 0;  // child windows
  std::uint32_t owner = 0;   // top-level windows
  std::vector<std::uint32_t> children;
  std::size_t classIndex = 0;
  WString className;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::uintptr_t ctrlId = 0;
  std::intptr_t userData = 0;
  WString text;
  Rect rect;  // relative to the parent's client area; screen for top-level windows
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
  HFont font = nullptr;
  HIcon iconBig = nullptr;
  HIcon iconSmall = nullptr;
  bool lastMoveRepaint = false;
  std::optional<Rect> lastMoveRequest;  // as given to MoveWindow (parent client coordinates)
  bool destroying = false;
  std::unique_ptr<ButtonState> button;
  std::unique_ptr<ComboState> combo;
  std::unique_ptr<EditState> edit;
  std::unique_ptr<DialogState> dialog;
  std::unique_ptr<MessageBoxState> box;
  HostedHandler hosted;
  bool isHosted = false;
};

struct SentMessage {
  std::uint32_t hwnd = 0;
  std::uint32_t msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::function<void()> task;  // set for internal work run on the thread (no window call)
  bool done = false;
  std::intptr_t result = 0;
};

// A default-dialog-processing frame: lets a dialog procedure call DefDlgProc itself
// without the default processing running twice for the same message.
struct DlgFrame {
  std::uint32_t hwnd = 0;
  std::uint32_t msg = 0;
  bool defaultDone = false;
};

struct ThreadQueue {
  std::uint32_t tid = 0;
  std::deque<Msg> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::uint32_t focus = 0;
  std::uint32_t active = 0;
  std::array<std::uint8_t, 256> keys{};  // bit 0x80 down, bit 0x01 toggled
  bool hasKeyState = false;
  std::vector<DlgFrame> dlgFrames;
  bool gone = false;  // the thread has ended
};

struct InputEvent {
  enum class Kind { Key, ButtonDown, ButtonUp, ComboItem };
  Kind kind = Kind::Key;
  std::uint8_t vk = 0;
  std::uint8_t scan = 0;
  std::uint32_t flags = 0;
  std::uintptr_t extra = 0;
  std::uint32_t target = 0;  // mouse events: the window
  Point pt;                  // mouse events: screen point
  int item = 0;
  std::uint32_t time = 0;
  bool wasDown = false;  // key: the key was already down before this event
  bool altDown = false;  // key: Alt held when the event entered the queue
};

struct FontEntry {
  LogFont font;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;

  WindowSystemConfig config;
  std::vector<ClassEntry> classes;
  std::unordered_map<std::uint32_t, std::unique_ptr<Window>> windows;
  std::uint32_t desktop = 0;
  std::vector<std::uint32_t> zorder;  // top-level windows, front first
  std::uint32_t nextWindowId = 0x10010;
  std::uint32_t foreground = 0;

  std::unordered_map<std::uint32_t, ThreadQueue> queues;
  std::deque<InputEvent> input;
  std::array<std::uint8_t, 256> asyncKeys{};

  std::map<std::uintptr_t, LogFont> fonts;
  std::uintptr_t nextFont = 0x20000;
  HFont defaultFont = nullptr;
  // Icons of the program's module, loaded at first use, by resource identifier.
  std::map<std::uint32_t, HIcon> moduleIcons;
  std::map<std::uintptr_t, IconImage> icons;
  std::uintptr_t nextIcon = 0x30000;

  std::uint64_t changes = 0;
  std::shared_ptr<const MessageRecorder> recorder;
  std::function<void()> topLevelHook;

  std::deque<int> scriptedAnswers;
  std::vector<std::uint32_t> openBoxes;  // oldest first
  std::map<int, MessageBoxObserver> boxObservers;
  int nextObserver = 1;
};

// The window system's lock together with the window a handle names, for the span of one
// operation. On a miss the lock is let go at once and, unless told to stay quiet, the
// calling thread's last error becomes "invalid window handle":
//   LockedWindow w(*this, hwnd);
//   if (!w) return 0;
//   w->style ...
// The window may go away once the lock is let go (unlock() or the end of the scope), so
// nothing is read through it afterwards until relock() has found it again.
class LockedWindow {
 public:
  enum class OnMiss { SetError, Quiet };

  LockedWindow(SimWindowSystem& ws, Hwnd hwnd, OnMiss onMiss = OnMiss::SetError)
      : ws_(ws), hwnd_(hwnd), onMiss_(onMiss), lk_(ws.st_->mu), w_(ws.FindLocked(hwnd)) {
    if (w_ == nullptr) reject();
  }
  LockedWindow(const LockedWindow&) = delete;
  LockedWindow& operator=(const LockedWindow&) = delete;

  explicit operator bool() const { return w_ != nullptr; }
  Window* operator->() const { return w_; }
  Window& operator*() const { return *w_; }
  // The lock, for the operations that wait on the window system's condition or call
  // helpers that take it.
  std::unique_lock<std::mutex>& lock() { return lk_; }
  // Lets the lock go (if it is still held), for calls that send messages or take the lock
  // themselves.
  void unlock() {
    w_ = nullptr;
    if (lk_.owns_lock()) lk_.unlock();
  }
  // After unlock(): takes the lock again and looks the window up anew. When it has gone
  // meanwhile the lock is let go and false returned; no error is set, the call having found
  // the window at its start.
  bool relock() {
    lk_.lock();
    w_ = ws_.FindLocked(hwnd_);
    if (w_ == nullptr) lk_.unlock();
    return w_ != nullptr;
  }
  // The window is there but not one the call serves (a dialog call on a plain window, say):
  // answered as a miss. Returns false, for `return w.reject();`.
  bool reject() {
    unlock();
    if (onMiss_ == OnMiss::SetError) ws_.threads_.SetLastError(kErrorInvalidWindowHandle);
    return false;
  }

 private:
  SimWindowSystem& ws_;
  Hwnd hwnd_;
  OnMiss onMiss_;
  std::unique_lock<std::mutex> lk_;
  Window* w_;
};

// Class helpers.
bool IsButtonClass(const Window& w);
int ButtonType(const Window& w);

}  // namespace pd::sim::detail

namespace pd::sim {

// The names every implementation file of SimWindowSystem uses.
using detail::HwndOf;
using detail::IdOf;
using detail::LockedWindow;
using detail::Window;

}  // namespace pd::sim
