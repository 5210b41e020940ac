// Window-system port: message queues, windows, dialogs, controls, input, message boxes,
// fonts and system metrics, in the shape of the terminal's Win32-style API.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace pd {

// ---- Messages -------------------------------------------------------------------------
inline constexpr std::uint32_t kWmNull = 0x0000;
inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmMove = 0x0003;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmActivate = 0x0006;
inline constexpr std::uint32_t kWmSetFocus = 0x0007;
inline constexpr std::uint32_t kWmKillFocus = 0x0008;
inline constexpr std::uint32_t kWmEnable = 0x000A;
inline constexpr std::uint32_t kWmSetText = 0x000C;
inline constexpr std::uint32_t kWmGetText = 0x000D;
inline constexpr std::uint32_t kWmGetTextLength = 0x000E;
inline constexpr std::uint32_t kWmPaint = 0x000F;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmNextDlgCtl = 0x0028;
inline constexpr std::uint32_t kWmSetFont = 0x0030;
inline constexpr std::uint32_t kWmGetFont = 0x0031;
inline constexpr std::uint32_t kWmSetIcon = 0x0080;
inline constexpr std::uint32_t kWmGetDlgCode = 0x0087;
inline constexpr std::uint32_t kWmKeyDown = 0x0100;
inline constexpr std::uint32_t kWmKeyUp = 0x0101;
inline constexpr std::uint32_t kWmChar = 0x0102;
inline constexpr std::uint32_t kWmSysKeyDown = 0x0104;
inline constexpr std::uint32_t kWmSysKeyUp = 0x0105;
inline constexpr std::uint32_t kWmSysChar = 0x0106;
inline constexpr std::uint32_t kWmInitDialog = 0x0110;
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kWmSysCommand = 0x0112;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202;
inline constexpr std::uint32_t kWmApp = 0x8000;

// Button messages and notifications.
inline constexpr std::uint32_t kBmGetCheck = 0x00F0;
inline constexpr std::uint32_t kBmSetCheck = 0x00F1;
inline constexpr std::uint32_t kBmGetState = 0x00F2;
inline constexpr std::uint32_t kBmSetState = 0x00F3;
inline constexpr std::uint32_t kBmSetStyle = 0x00F4;
inline constexpr std::uint32_t kBmClick = 0x00F5;
inline constexpr std::uint32_t kBnClicked = 0;
inline constexpr std::uint32_t kBstUnchecked = 0;
inline constexpr std::uint32_t kBstChecked = 1;

// Combo box messages and notifications.
inline constexpr std::uint32_t kCbGetEditSel = 0x0140;
inline constexpr std::uint32_t kCbAddString = 0x0143;
inline constexpr std::uint32_t kCbDeleteString = 0x0144;
inline constexpr std::uint32_t kCbGetCount = 0x0146;
inline constexpr std::uint32_t kCbGetCurSel = 0x0147;
inline constexpr std::uint32_t kCbGetLbText = 0x0148;     // lParam: WString* out (port form)
inline constexpr std::uint32_t kCbGetLbTextLen = 0x0149;
inline constexpr std::uint32_t kCbInsertString = 0x014A;  // lParam: const WChar*
inline constexpr std::uint32_t kCbResetContent = 0x014B;
inline constexpr std::uint32_t kCbSetCurSel = 0x014E;
inline constexpr std::uint32_t kCbShowDropDown = 0x014F;
inline constexpr std::uint32_t kCbSetItemHeight = 0x0153;
inline constexpr std::uint32_t kCbGetItemHeight = 0x0154;
inline constexpr std::uint32_t kCbGetDroppedState = 0x0157;
inline constexpr std::intptr_t kCbErr = -1;
inline constexpr std::uint32_t kCbnSelChange = 1;
inline constexpr std::uint32_t kCbnDropDown = 7;
inline constexpr std::uint32_t kCbnCloseUp = 8;

// Edit control messages.
inline constexpr std::uint32_t kEmGetSel = 0x00B0;  // wParam/lParam: std::uint32_t* start/end
inline constexpr std::uint32_t kEmSetSel = 0x00B1;
inline constexpr std::uint32_t kEmGetLineCount = 0x00BA;
inline constexpr std::uint32_t kEmLineIndex = 0x00BB;
inline constexpr std::uint32_t kEmLineLength = 0x00C1;
inline constexpr std::uint32_t kEmReplaceSel = 0x00C2;  // lParam: const WChar*
inline constexpr std::uint32_t kEmLineFromChar = 0x00C9;

// Dialog codes answered to kWmGetDlgCode.
inline constexpr std::uint32_t kDlgcWantArrows = 0x0001;
inline constexpr std::uint32_t kDlgcWantTab = 0x0002;
inline constexpr std::uint32_t kDlgcWantAllKeys = 0x0004;
inline constexpr std::uint32_t kDlgcHasSetSel = 0x0008;
inline constexpr std::uint32_t kDlgcDefPushButton = 0x0010;
inline constexpr std::uint32_t kDlgcUndefPushButton = 0x0020;
inline constexpr std::uint32_t kDlgcRadioButton = 0x0040;
inline constexpr std::uint32_t kDlgcWantChars = 0x0080;
inline constexpr std::uint32_t kDlgcStatic = 0x0100;
inline constexpr std::uint32_t kDlgcButton = 0x2000;

// ---- Styles ---------------------------------------------------------------------------
inline constexpr std::uint32_t kWsPopup = 0x80000000u;
inline constexpr std::uint32_t kWsChild = 0x40000000u;
inline constexpr std::uint32_t kWsVisible = 0x10000000u;
inline constexpr std::uint32_t kWsDisabled = 0x08000000u;
inline constexpr std::uint32_t kWsCaption = 0x00C00000u;  // border | dialog frame
inline constexpr std::uint32_t kWsBorder = 0x00800000u;
inline constexpr std::uint32_t kWsDlgFrame = 0x00400000u;
inline constexpr std::uint32_t kWsVScroll = 0x00200000u;
inline constexpr std::uint32_t kWsSysMenu = 0x00080000u;
inline constexpr std::uint32_t kWsGroup = 0x00020000u;
inline constexpr std::uint32_t kWsTabStop = 0x00010000u;
inline constexpr std::uint32_t kDsSetFont = 0x40;
inline constexpr std::uint32_t kDsModalFrame = 0x80;
inline constexpr std::uint32_t kWsExAppWindow = 0x00040000u;

inline constexpr std::uint32_t kBsPushButton = 0x0;
inline constexpr std::uint32_t kBsDefPushButton = 0x1;
inline constexpr std::uint32_t kBsCheckBox = 0x2;
inline constexpr std::uint32_t kBsAutoCheckBox = 0x3;
inline constexpr std::uint32_t kBsRadioButton = 0x4;
inline constexpr std::uint32_t kBs3State = 0x5;
inline constexpr std::uint32_t kBsAuto3State = 0x6;
inline constexpr std::uint32_t kBsGroupBox = 0x7;
inline constexpr std::uint32_t kBsAutoRadioButton = 0x9;
inline constexpr std::uint32_t kBsPushLike = 0x1000;
inline constexpr std::uint32_t kBsTypeMask = 0xF;

inline constexpr std::uint32_t kSsLeft = 0x0;
inline constexpr std::uint32_t kSsBitmap = 0xE;
inline constexpr std::uint32_t kCbsDropDownList = 0x3;
inline constexpr std::uint32_t kEsMultiline = 0x4;
inline constexpr std::uint32_t kEsAutoHScroll = 0x80;
inline constexpr std::uint32_t kEsComboEdit = 0x200;
inline constexpr std::uint32_t kEsReadOnly = 0x800;
inline constexpr std::uint32_t kEsWantReturn = 0x1000;

// Class names as the terminal's window system registers them (GetClassName answers these).
inline constexpr const WChar* kClassButton = u"Button";
inline constexpr const WChar* kClassEdit = u"Edit";
inline constexpr const WChar* kClassStatic = u"static";
inline constexpr const WChar* kClassComboBox = u"combobox";
inline constexpr const WChar* kClassListBox = u"listbox";
inline constexpr const WChar* kClassDialog = u"Dialog";

// Window long indexes.
inline constexpr int kGwlStyle = -16;
inline constexpr int kGwlExStyle = -20;
inline constexpr int kGwlId = -12;
inline constexpr int kGwlUserData = -21;

// GetWindow relations.
inline constexpr std::uint32_t kGwHwndFirst = 0;
inline constexpr std::uint32_t kGwHwndLast = 1;
inline constexpr std::uint32_t kGwHwndNext = 2;
inline constexpr std::uint32_t kGwHwndPrev = 3;
inline constexpr std::uint32_t kGwOwner = 4;
inline constexpr std::uint32_t kGwChild = 5;

// System metrics.
inline constexpr int kSmCxScreen = 0;
inline constexpr int kSmCyScreen = 1;
inline constexpr int kSmCyCaption = 4;
inline constexpr int kSmCxDlgFrame = 7;
inline constexpr int kSmCyDlgFrame = 8;

// Message boxes.
inline constexpr std::uint32_t kMbOk = 0x0;
inline constexpr std::uint32_t kMbOkCancel = 0x1;
inline constexpr std::uint32_t kMbYesNo = 0x4;
inline constexpr std::uint32_t kMbIconHand = 0x10;
inline constexpr std::uint32_t kMbIconQuestion = 0x20;
inline constexpr std::uint32_t kMbIconExclamation = 0x30;
inline constexpr std::uint32_t kMbIconAsterisk = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// PeekMessage flags.
inline constexpr std::uint32_t kPmNoRemove = 0;
inline constexpr std::uint32_t kPmRemove = 1;

// Icons.
inline constexpr std::uintptr_t kIconSmall = 0;
inline constexpr std::uintptr_t kIconBig = 1;

// Virtual keys.
inline constexpr std::uint8_t kVkLButton = 0x01;
inline constexpr std::uint8_t kVkBack = 0x08;
inline constexpr std::uint8_t kVkTab = 0x09;
inline constexpr std::uint8_t kVkReturn = 0x0D;
inline constexpr std::uint8_t kVkShift = 0x10;
inline constexpr std::uint8_t kVkControl = 0x11;
inline constexpr std::uint8_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint8_t kVkEscape = 0x1B;
inline constexpr std::uint8_t kVkSpace = 0x20;
inline constexpr std::uint8_t kVkLeft = 0x25;
inline constexpr std::uint8_t kVkUp = 0x26;
inline constexpr std::uint8_t kVkRight = 0x27;
inline constexpr std::uint8_t kVkDown = 0x28;
inline constexpr std::uint8_t kVkF1 = 0x70;
inline constexpr std::uint8_t kVkProcessKey = 0xE5;
inline constexpr std::uint32_t kKeyEventFKeyUp = 0x2;

// Broadcast target for PostMessage: every top-level window.
inline Hwnd HwndBroadcast() { return HandleFromId<Hwnd>(0xFFFF); }

// ---- Structures -----------------------------------------------------------------------
struct Msg {
  Hwnd hwnd = nullptr;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t time = 0;
  Point pt;
};

inline constexpr std::size_t kLfFaceSize = 32;

// Character sets of a font description.
inline constexpr std::uint8_t kAnsiCharSet = 0;
inline constexpr std::uint8_t kGb2312CharSet = 134;  // simplified Chinese

struct LogFont {
  std::int32_t height = 0;
  std::int32_t width = 0;
  std::int32_t escapement = 0;
  std::int32_t orientation = 0;
  std::int32_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t strikeOut = 0;
  std::uint8_t charSet = 0;
  std::uint8_t outPrecision = 0;
  std::uint8_t clipPrecision = 0;
  std::uint8_t quality = 0;
  std::uint8_t pitchAndFamily = 0;
  WChar faceName[kLfFaceSize] = {};
};

// One control of a dialog template. Positions and sizes are in dialog units.
struct DialogItemTemplate {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t cx = 0;
  std::int16_t cy = 0;
  std::uint16_t id = 0;
  WString className;
  WString text;
};

// A visible child control, as a resource script's control line gives it.
inline DialogItemTemplate VisibleChildItem(std::uint16_t id, const WChar* className,
                                           std::uint32_t style, int x, int y, int cx, int cy,
                                           const WChar* text = u"") {
  DialogItemTemplate item;
  item.id = id;
  item.className = className;
  item.style = kWsChild | kWsVisible | style;
  item.x = static_cast<std::int16_t>(x);
  item.y = static_cast<std::int16_t>(y);
  item.cx = static_cast<std::int16_t>(cx);
  item.cy = static_cast<std::int16_t>(cy);
  item.text = text;
  return item;
}

struct DialogTemplate {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::int16_t cx = 0;
  std::int16_t cy = 0;
  WString caption;
  std::uint16_t pointSize = 0;  // with kDsSetFont
  WString faceName;
  std::vector<DialogItemTemplate> items;
};

// Window procedure. Dialog procedures share the shape: they return non-zero when they
// handled the message, zero to let the default dialog processing run.
using WndProc = std::intptr_t (*)(Hwnd, std::uint32_t, std::uintptr_t, std::intptr_t);

// Offered every message of a modal dialog loop before the default dialog navigation;
// returns true when it consumed the message.
using PreTranslateHook = bool (*)(void* context, Msg& msg);

class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;

  // -- Queues (one per thread) --
  // Posts to the owning thread's queue; HwndBroadcast() posts to every top-level window.
  virtual bool PostMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                           std::intptr_t lParam) = 0;
  // Same thread: a direct call. Another thread's window: blocks until that thread next
  // retrieves messages and has handled this one.
  virtual std::intptr_t SendMessage(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                    std::intptr_t lParam) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;
  virtual bool PeekMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin, std::uint32_t filterMax,
                           std::uint32_t removeFlags) = 0;
  // Blocks; returns 0 for the quit message, -1 on error, otherwise non-zero.
  virtual int GetMessage(Msg* msg, Hwnd hwnd, std::uint32_t filterMin,
                         std::uint32_t filterMax) = 0;
  virtual bool TranslateMessage(const Msg* msg) = 0;
  virtual std::intptr_t DispatchMessage(const Msg* msg) = 0;
  virtual std::intptr_t DefWindowProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                      std::intptr_t lParam) = 0;

  // -- Windows --
  virtual bool RegisterClass(const WChar* className, WndProc proc) = 0;
  virtual Hwnd CreateWindowEx(std::uint32_t exStyle, const WChar* className, const WChar* text,
                              std::uint32_t style, int x, int y, int width, int height,
                              Hwnd parent, std::uintptr_t idOrMenu, void* param) = 0;
  virtual bool DestroyWindow(Hwnd hwnd) = 0;
  virtual bool IsWindow(Hwnd hwnd) = 0;
  virtual Hwnd GetParent(Hwnd hwnd) = 0;
  virtual Hwnd GetWindow(Hwnd hwnd, std::uint32_t relation) = 0;
  virtual Hwnd GetDesktopWindow() = 0;
  virtual Hwnd GetDlgItem(Hwnd dialog, int id) = 0;
  virtual int GetDlgCtrlID(Hwnd hwnd) = 0;
  virtual std::intptr_t GetWindowLong(Hwnd hwnd, int index) = 0;
  virtual std::intptr_t SetWindowLong(Hwnd hwnd, int index, std::intptr_t value) = 0;
  virtual WString GetClassName(Hwnd hwnd) = 0;
  virtual WString GetWindowText(Hwnd hwnd) = 0;
  virtual bool SetWindowText(Hwnd hwnd, const WChar* text) = 0;
  // Returns whether the window was disabled before.
  virtual bool EnableWindow(Hwnd hwnd, bool enable) = 0;
  virtual bool IsWindowEnabled(Hwnd hwnd) = 0;
  virtual bool IsWindowVisible(Hwnd hwnd) = 0;
  virtual bool ShowWindow(Hwnd hwnd, int showCommand) = 0;
  virtual bool GetWindowRect(Hwnd hwnd, Rect* rect) = 0;
  virtual bool GetClientRect(Hwnd hwnd, Rect* rect) = 0;
  // x and y are relative to the parent's client area (screen for top-level windows).
  virtual bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint) = 0;
  virtual Hwnd SetFocus(Hwnd hwnd) = 0;
  // The focused window of the calling thread.
  virtual Hwnd GetFocus() = 0;
  virtual bool SetForegroundWindow(Hwnd hwnd) = 0;
  virtual Hwnd GetForegroundWindow() = 0;
  // Returns the owning thread id; `processId` (may be null) receives the process id.
  virtual std::uint32_t GetWindowThreadProcessId(Hwnd hwnd, std::uint32_t* processId) = 0;
  // Top-level window by class and/or exact title; null matches any.
  virtual Hwnd FindWindow(const WChar* className, const WChar* title) = 0;

  // -- Dialogs --
  // Builds the window tree of `tmpl` and sends kWmInitDialog with `param` as lParam.
  virtual Hwnd CreateDialogIndirectParam(const DialogTemplate& tmpl, Hwnd parent, WndProc proc,
                                         std::intptr_t param) = 0;
  // Modal run: creates the dialog, disables `parent`, and loops on the calling thread
  // until EndDialog. Each message goes to `hook` first, then to IsDialogMessage, then is
  // translated and dispatched. Returns the EndDialog result, or -1 on failure.
  virtual std::intptr_t DialogBoxIndirectParam(const DialogTemplate& tmpl, Hwnd parent,
                                               WndProc proc, std::intptr_t param,
                                               PreTranslateHook hook, void* hookContext) = 0;
  // The same with the dialog template `templateId` of the program's module (the platform's
  // DialogBoxParam; the program's resources are stored under language 0x0411). Returns -1
  // when the module has no such template.
  virtual std::intptr_t DialogBoxParam(std::uint32_t templateId, Hwnd parent, WndProc proc,
                                       std::intptr_t param, PreTranslateHook hook,
                                       void* hookContext) = 0;
  virtual bool EndDialog(Hwnd dialog, std::intptr_t result) = 0;
  virtual bool IsDialogMessage(Hwnd dialog, Msg* msg) = 0;
  virtual Hwnd GetNextDlgTabItem(Hwnd dialog, Hwnd control, bool previous) = 0;
  // Default processing of a dialog's messages (close request becomes Cancel, and so on).
  virtual std::intptr_t DefDlgProc(Hwnd hwnd, std::uint32_t msg, std::uintptr_t wParam,
                                   std::intptr_t lParam) = 0;
  // Modal message box on the calling thread; the owner is disabled while it is shown.
  virtual int MessageBox(Hwnd owner, const WChar* text, const WChar* caption,
                         std::uint32_t type) = 0;

  // -- Input --
  virtual void KeybdEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags,
                          std::uintptr_t extraInfo) = 0;
  // High bit (0x8000) set while the key is held.
  virtual std::int16_t GetAsyncKeyState(int virtualKey) = 0;
  virtual std::int16_t GetKeyState(int virtualKey) = 0;

  // -- System information, fonts --
  virtual int GetSystemMetrics(int index) = 0;
  virtual std::uint16_t GetSystemDefaultLangID() = 0;
  virtual HFont CreateFontIndirect(const LogFont& font) = 0;
  // Reads a font's description back (the platform's GetObject on a font).
  virtual bool GetFontDescription(HFont font, LogFont* out) = 0;
  virtual bool DeleteFont(HFont font) = 0;

  // -- Resources of the program's own module --
  // Icon `id` at the system's icon size (the platform's LoadIcon): shared by every caller for
  // the module's life, so never destroyed. Null when the module has no such icon.
  virtual HIcon LoadIcon(std::uint32_t id) = 0;
  // String-table entry `id` (the platform's LoadString): its length, 0 when the entry is
  // missing or empty. `text` (may be null) receives the entry exactly as stored.
  virtual int LoadString(std::uint32_t id, WString* text) = 0;
};

}  // namespace pd
