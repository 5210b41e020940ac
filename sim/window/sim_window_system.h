// The simulated terminal's window system: the Win32 message model (one queue per thread,
// posted and sent messages, modal loops, focus per thread, activation, one system input
// queue), windows, dialogs built from templates, the standard controls, message boxes,
// fonts, icons and system metrics.
//
// Threads. Every host thread that calls in gets its own message queue. A window belongs
// to the thread that created it; its procedure only ever runs on that thread, except for
// windows of simulated applications ("hosted" windows), whose handler runs inline on the
// thread that posts or sends to them. Window procedures are never called with an internal
// lock held.
//
// Font metrics model (deterministic). A point size becomes the font height
// -MulDiv(points, 96, 72) (20 pt gives -27). A font of height h has the dialog base units
//   baseY = |h|,  baseX = (|h| * 4 + 4) / 9
// (|h| = 27 gives 12 x 27) and dialog units convert to pixels as
//   x = MulDiv(du_x, baseX, 4),  y = MulDiv(du_y, baseY, 8).
// Dialogs without a font of their own use kDefaultDialogFont (Tahoma, height -12).
//
// Frames. A window with the caption style has SM_CYCAPTION pixels of caption above its
// client area; a window with WS_DLGFRAME (part of WS_CAPTION), DS_MODALFRAME or a dialog
// frame has SM_CXDLGFRAME / SM_CYDLGFRAME pixels of frame on each side; WS_BORDER alone
// gives one pixel. Controls have no frame of their own (client area = window rectangle).
//
// Combo boxes (drop-down list). The window is as high as its selection field:
// (13 * |font height|) / 8 pixels, or the explicit CB_SETITEMHEIGHT(-1) height + 4; the
// height given at creation (or a larger height given to MoveWindow) becomes the height of
// the drop-down list (CB_GETDROPPEDCONTROLRECT: that height less the field's). List items
// are |font height| high unless set. CB_GETLBTEXT takes a
// WString* in lParam (port form) and returns the text length or CB_ERR.
//
// Edit controls. Lines are separated by CR LF; there is no word wrap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/sim_clock.h"
#include "platform/window_system.h"
#include "window/icon_resource.h"
#include "window/thread_table.h"
#include "window/window_snapshot.h"

namespace pd::sim {

namespace detail {
struct State;
struct Window;
struct ThreadQueue;
struct InputEvent;
class LockedWindow;
class ComboControl;
}  // namespace detail

// Defaults are those of the QVGA terminal: a 240 x 320 screen, a 20-pixel caption bar,
// 3-pixel dialog frames, Japanese as the system language.
struct WindowSystemConfig {
  int screenWidth = 240;
  int screenHeight = 320;
  int captionHeight = 20;     // SM_CYCAPTION
  int dialogFrameWidth = 3;   // SM_CXDLGFRAME
  int dialogFrameHeight = 3;  // SM_CYDLGFRAME
  std::uint16_t systemLangId = 1041;
};

// Face and height of the font of dialogs whose template names none.
inline constexpr const WChar* kDefaultDialogFontFace = u"Tahoma";
inline constexpr std::int32_t kDefaultDialogFontHeight = -12;

// Class names of the simulator's own top-level windows.
inline constexpr const WChar* kClassMessageBox = u"MessageBox";
inline constexpr const WChar* kClassExplorer = u"Explorer";

// Messages the simulator adds to the standard ones.
// Delivered through the input queue to a combo box when a tap hits an item of its open
// list; wParam is the item index.
inline constexpr std::uint32_t kSimComboListClick = 0x7FF1;
// Further messages the controls understand.
inline constexpr std::uint32_t kWmCancelMode = 0x001F;
inline constexpr std::uint32_t kWmShowWindow = 0x0018;
inline constexpr std::uint32_t kDmGetDefId = 0x0400;
inline constexpr std::uint32_t kDmSetDefId = 0x0401;
inline constexpr std::uint32_t kDcHasDefId = 0x534B;
inline constexpr std::uint32_t kDlgcWantMessage = 0x0004;
// lParam: a Rect* that receives the box's top-left corner and its list's width and height.
inline constexpr std::uint32_t kCbGetDroppedControlRect = 0x0152;
inline constexpr std::uint32_t kCbnSelEndOk = 9;
inline constexpr std::uint32_t kCbnSelEndCancel = 10;
inline constexpr std::uint32_t kKeyEventFExtendedKey = 0x1;

struct RecordedMessage {
  Hwnd hwnd = nullptr;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t threadId = 0;  // thread the procedure ran on
};
// Called before every call of a window procedure (any thread, no lock held).
using MessageRecorder = std::function<void(const RecordedMessage&)>;
// Called on the thread that shows the box, when it has opened and when it has closed.
using MessageBoxObserver = std::function<void(const MessageBoxInfo&, bool opened)>;
// Handler of a hosted window; runs inline on the posting or sending thread.
using HostedHandler =
    std::function<std::intptr_t(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t)>;

struct HostedWindowParams {
  std::uint32_t processId = 0;
  std::uint32_t threadId = 0;  // a virtual thread of that process (ThreadTable)
  WString className;
  WString title;
  std::uint32_t style = kWsPopup | kWsVisible;
  Rect rect;
  bool activate = false;  // bring it to the foreground when created
  HostedHandler handler;  // null: default window procedure
  // Lines of text it shows: a static child per entry, one below the other from the top of
  // the client area (control ids 1, 2, ...).
  std::vector<WString> entries;
};

class SimWindowSystem final : public IWindowSystem, private ThreadExitListener {
 public:
  explicit SimWindowSystem(SimClock& clock, WindowSystemConfig config = {});
  ~SimWindowSystem() override;
  SimWindowSystem(const SimWindowSystem&) = delete;
  SimWindowSystem& operator=(const SimWindowSystem&) = delete;

  // -- IWindowSystem --
  bool PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                   std::intptr_t lParam) override;
  std::intptr_t SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                            std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  bool PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax,
                   std::uint32_t removeFlags) override;
  int GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax) override;
  bool TranslateMessage(const Msg* msg) override;
  std::intptr_t DispatchMessage(const Msg* msg) override;
  std::intptr_t DefWindowProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                              std::intptr_t lParam) override;

  bool RegisterClass(const WChar* className, WndProc proc) override;
  Hwnd CreateWindowEx(std::uint32_t exStyle, const WChar* className, const WChar* text,
                      std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                      std::uintptr_t idOrMenu, void* param) override;
  bool DestroyWindow(Hwnd hwnd) override;
  bool IsWindow(Hwnd hwnd) override;
  Hwnd GetParent(Hwnd hwnd) override;
  Hwnd GetWindow(Hwnd hwnd, std::uint32_t relation) override;
  Hwnd GetDesktopWindow() override;
  Hwnd GetDlgItem(Hwnd dialog, int id) override;
  int GetDlgCtrlID(Hwnd hwnd) override;
  std::intptr_t GetWindowLong(Hwnd hwnd, int index) override;
  std::intptr_t SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) override;
  WString GetClassName(Hwnd hwnd) override;
  WString GetWindowText(Hwnd hwnd) override;
  bool SetWindowText(Hwnd hwnd, const WChar* text) override;
  bool EnableWindow(Hwnd hwnd, bool enable) override;
  bool IsWindowEnabled(Hwnd hwnd) override;
  bool IsWindowVisible(Hwnd hwnd) override;
  bool ShowWindow(Hwnd hwnd, int showCommand) override;
  bool GetWindowRect(Hwnd hwnd, Rect* rect) override;
  bool GetClientRect(Hwnd hwnd, Rect* rect) override;
  bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) override;
  Hwnd SetFocus(Hwnd hwnd) override;
  Hwnd GetFocus() override;
  bool SetForegroundWindow(Hwnd hwnd) override;
  Hwnd GetForegroundWindow() override;
  std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) override;
  Hwnd FindWindow(const WChar* className, const WChar* title) override;

  Hwnd CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                 std::intptr_t param) override;
  std::intptr_t DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                       std::intptr_t param, PreTranslateHook hook,
                                       void* hookContext) override;
  std::intptr_t DialogBoxParam(std::uint32_t templateId, Hwnd parent, WndProc proc,
                               std::intptr_t param, PreTranslateHook hook,
                               void* hookContext) override;
  bool EndDialog(Hwnd dialog, std::intptr_t result) override;
  bool IsDialogMessage(Hwnd dialog, Msg* msg) override;
  Hwnd GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) override;
  std::intptr_t DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) override;
  int MessageBox(Hwnd owner, const WChar* text, const WChar* caption,
                 std::uint32_t type) override;

  void KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags,
                  std::uintptr_t extraInfo) override;
  std::int16_t GetAsyncKeyState(int virtualKey) override;
  std::int16_t GetKeyState(int virtualKey) override;

  int GetSystemMetrics(int index) override;
  std::uint16_t GetSystemDefaultLangID() override;
  HFont CreateFontIndirect(const LogFont& font) override;
  bool GetFontDescription(HFont font, LogFont* out) override;
  bool DeleteFont(HFont font) override;
  // The program is the simulated terminal's one module: its resources are the ones the
  // resource compiler wrote for its script (ProgramModule(), window/module_resources.h).
  HIcon LoadIcon(std::uint32_t id) override;
  int LoadString(std::uint32_t id, WString* text) override;

  // -- Simulator API --
  // The image of an icon LoadIcon gave; null for any other handle.
  const IconImage* IconImageOf(HIcon icon);
  SimClock& Clock() { return clock_; }
  // Whether `hwnd` is a descendant of `parent`.
  bool IsChild(Hwnd parent, Hwnd hwnd);
  // Thread ids, processes of threads and last-error values (shared with SimKernel).
  ThreadTable& Threads() { return threads_; }

  // Configuration (may change at run time).
  void SetScreenSize(int width, int height);
  // Sets SM_CYCAPTION, SM_CXDLGFRAME, SM_CYDLGFRAME or the screen size by index.
  void SetSystemMetric(int index, int value);
  void SetSystemDefaultLangID(std::uint16_t langId);

  // Operator input. A tap sends a left-button press and release through the input queue
  // to `control` (nothing when it or an ancestor is disabled); the press activates its
  // top-level window, a button takes the focus on the press and is clicked on the release.
  void Tap(Hwnd control);
  // Taps whatever is at a screen point: an item of an open combo list, else the deepest
  // visible window there (static controls and group boxes let the tap through to their
  // parent). Returns false when nothing is there.
  bool TapAt(Point screen);
  // Taps item `index` of the open list of `combo`.
  void TapComboItem(Hwnd combo, int index);
  // KeybdEvent press and release of one key.
  void PressKey(std::uint8_t virtualKey);
  // Key messages waiting in the system input queue.
  std::size_t PendingInput();
  // Messages sent to thread `threadId` that it has not handled yet (the senders wait).
  std::size_t PendingSentMessages(std::uint32_t threadId);

  // Message boxes, for operator scripts and front ends.
  // Queues an answer: each box that opens takes the first queued answer (a button id); an
  // answer naming a button the box lacks is dropped.
  void AnswerNextMessageBox(int button);
  // Answers an open box as if its button were pressed; false when not open or no such button.
  bool AnswerMessageBox(Hwnd box, int button);
  // Answers the oldest open box.
  bool AnswerOpenMessageBox(int button);
  std::vector<MessageBoxInfo> OpenMessageBoxes();
  // Waits (real time, at most `timeout`) until a box is open; returns the oldest.
  std::optional<MessageBoxInfo> WaitForMessageBox(std::chrono::milliseconds timeout);
  int AddMessageBoxObserver(MessageBoxObserver observer);
  void RemoveMessageBoxObserver(int id);

  // Observation.
  ScreenSnapshot Snapshot();
  std::optional<WindowSnapshot> SnapshotWindow(Hwnd hwnd);
  // Moves on at every visible change (windows, texts, states, focus, boxes).
  std::uint64_t ChangeCounter();
  // Waits (real time, at most `timeout`) until the counter differs from `seen`.
  bool WaitForChange(std::uint64_t seen, std::chrono::milliseconds timeout);
  void SetMessageRecorder(MessageRecorder recorder);

  // Windows of simulated applications.
  Hwnd CreateHostedWindow(const HostedWindowParams& params);
  // Removes every window of a process without sending messages (the process has ended).
  void DestroyWindowsOfProcess(std::uint32_t processId);
  // Called (no lock held) before top-level windows are enumerated or searched, so the
  // kernel can retire applications whose exit time has passed.
  void SetTopLevelQueryHook(std::function<void()> hook);

  // Destroys the calling thread's windows and drops its queue (a thread ending). Called by
  // SimKernel threads; other host threads are cleaned up when they end.
  void ReleaseCurrentThread();

  // -- Internal types shared by the implementation files --
  using Lock = std::unique_lock<std::mutex>;
  using BuiltinProc = std::intptr_t (SimWindowSystem::*)(Hwnd, std::uint32_t, std::uintptr_t,
                                                         std::intptr_t);

 private:
  void OnHostThreadExit(std::uint64_t serial) override;

  // Queues (message_queue.cpp).
  detail::ThreadQueue& QueueLocked(std::uint32_t tid);
  detail::ThreadQueue& MyQueueLocked();
  bool ProcessOneSentLocked(Lock& lk, detail::ThreadQueue& q);
  bool PeekLocked(Lock& lk, Msg* msg, Hwnd hwnd, std::uint32_t min, std::uint32_t max,
                  bool remove, Hwnd* activate);
  std::intptr_t CallProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                         std::intptr_t lParam);
  // Runs `task` on thread `tid`: now when it is the calling thread (unless `deferred`) or a
  // virtual thread, else when that thread next retrieves messages (no waiting).
  void RunOnThread(std::uint32_t tid, std::function<void()> task, bool deferred = false);
  void DropThreadLocked(Lock& lk, std::uint32_t tid);
  // Appends a posted message to `q` and wakes the threads waiting for messages.
  void PostLocked(detail::ThreadQueue& q, Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                  std::intptr_t lParam);

  // Window tree (window_tree.cpp).
  friend class detail::LockedWindow;
  friend class detail::ComboControl;  // the combo box's message helpers (combo_box.cpp)
  detail::Window* FindLocked(Hwnd hwnd);
  detail::Window* FindLocked(std::uint32_t id);
  Hwnd RootLocked(Hwnd hwnd);
  bool IsChildLocked(Hwnd parent, Hwnd hwnd);
  bool EffectivelyEnabledLocked(Hwnd hwnd);
  bool EffectivelyVisibleLocked(Hwnd hwnd);
  Point ClientOriginLocked(const detail::Window& w);
  Rect ScreenRectLocked(const detail::Window& w);
  Rect ClientInsetsLocked(const detail::Window& w);
  void CollectTreeLocked(std::uint32_t id, std::vector<std::uint32_t>* out);
  void RemoveWindowLocked(std::uint32_t id);
  void RemoveSilently(const std::vector<std::uint32_t>& ids);
  void ChangedLocked();
  void RunTopLevelHook();
  Hwnd CreateWindowInternal(std::uint32_t exStyle, const WChar* className, const WChar* text,
                            std::uint32_t style, int x, int y, int width, int height,
                            Hwnd parent, std::uintptr_t id, void* param, bool activate);

  // Focus and activation (focus_activation.cpp).
  Hwnd SetFocusInternal(Hwnd hwnd);
  Hwnd SetFocusOn(std::uint32_t tid, Hwnd hwnd);
  // `activating`: the window told as being activated when this thread loses activation.
  void SetActiveInternal(std::uint32_t tid, Hwnd hwnd, Hwnd activating = nullptr);
  // `deferred`: the calling thread too learns of the change only when it next retrieves
  // messages (used when a change happens behind its back, such as a process ending).
  bool SetForegroundInternal(Hwnd top, bool deferred = false);
  void ActivateOtherWindow(Hwnd leaving, bool deferred = false);

  // Dialogs (dialog_manager.cpp, dialog_navigation.cpp).
  Hwnd CreateDialogInternal(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                            std::intptr_t param, bool modal);
  std::intptr_t RunModalLoop(Hwnd dialog, PreTranslateHook hook, void* hookContext,
                             bool* quitSeen);
  bool DialogEnded(Hwnd dialog, std::intptr_t* result);
  void DlgSetFocus(Hwnd control);
  void DlgSetDefButton(Hwnd dialog, Hwnd focus);
  void DlgSaveFocus(Hwnd dialog);
  void DlgRestoreFocus(Hwnd dialog, bool justActivate);
  Hwnd NextGroupItem(Hwnd dialog, Hwnd control, bool previous);
  Hwnd FirstTabOrGroupItem(Hwnd dialog);
  std::intptr_t DefDlgDefault(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                              std::intptr_t lParam);

  // Built-in window procedures.
  std::intptr_t DialogClassProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t MessageBoxProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t ButtonProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t StaticProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t ComboProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t EditProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  std::intptr_t PlainProc(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);
  void ButtonClick(Hwnd button);
  void NotifyParent(Hwnd control, std::uint32_t code);
  void ComboDropDown(Hwnd combo);
  void ComboRollUp(Hwnd combo, bool ok);
  void ComboSelect(Hwnd combo, int index, bool notify);
  void ComboResize(Hwnd combo);
  Rect ComboListRectLocked(const detail::Window& w);
  int ComboItemHeightLocked(const detail::Window& w);
  void EditKeyDown(Hwnd edit, std::uint32_t vk);
  void EditChar(Hwnd edit, WChar c);

  // Input (input.cpp).
  void DrainInputLocked();
  std::uint32_t InputTargetLocked(const detail::InputEvent& ev);
  void EnqueueInput(detail::InputEvent ev);
  void DeliverTap(std::uint32_t target, Point screen);

  // Message boxes (message_box.cpp).
  void NotifyBoxObservers(const MessageBoxInfo& info, bool opened);

  // Snapshot (snapshot.cpp).
  WindowSnapshot SnapshotLocked(const detail::Window& w);

  SimClock& clock_;
  ThreadTable threads_;
  std::unique_ptr<detail::State> st_;
};

}  // namespace pd::sim
