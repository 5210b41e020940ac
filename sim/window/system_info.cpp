// Construction, configuration, system metrics, the language identifier, fonts and icons.
#include "base/text.h"
#include "window/window_state.h"

namespace pd::sim {

using detail::ClassKind;

// st_ is built in the initializer list before the body, because CreateFontIndirect locks st_->mu.
SimWindowSystem::SimWindowSystem(SimClock& clock, WindowSystemConfig config)
    : clock_(clock), st_(std::make_unique<detail::State>()) {
  st_->config = config;
  auto add = [&](const WChar* name, ClassKind kind, BuiltinProc proc) {
    detail::ClassEntry e;
    e.name = name;
    e.kind = kind;
    e.builtin = proc;
    st_->classes.push_back(std::move(e));
  };
  // "#Hosted", list boxes and Explorer windows all share PlainProc; only the other classes have
  // their own procedure.
  add(u"#Hosted", ClassKind::Plain, &SimWindowSystem::PlainProc);
  add(kClassDialog, ClassKind::Dialog, &SimWindowSystem::DialogClassProc);
  add(kClassMessageBox, ClassKind::MessageBox, &SimWindowSystem::MessageBoxProc);
  add(kClassButton, ClassKind::Button, &SimWindowSystem::ButtonProc);
  add(kClassStatic, ClassKind::Static, &SimWindowSystem::StaticProc);
  add(kClassEdit, ClassKind::Edit, &SimWindowSystem::EditProc);
  add(kClassComboBox, ClassKind::ComboBox, &SimWindowSystem::ComboProc);
  add(kClassListBox, ClassKind::Plain, &SimWindowSystem::PlainProc);
  add(kClassExplorer, ClassKind::Plain, &SimWindowSystem::PlainProc);

  auto desktop = std::make_unique<Window>();
  // Window ids are taken from nextWindowId in steps of 4; the desktop takes the first one.
  desktop->id = st_->nextWindowId;
  st_->nextWindowId += 4;
  desktop->className = u"#32769";
  desktop->style = kWsVisible;
  // The desktop rect follows the screen size; SetScreenSize and SetSystemMetric rebuild it.
  desktop->rect = Rect{0, 0, config.screenWidth, config.screenHeight};
  st_->desktop = desktop->id;
  st_->windows[desktop->id] = std::move(desktop);

  LogFont lf;
  lf.height = kDefaultDialogFontHeight;
  lf.weight = 400;
  const WString face = kDefaultDialogFontFace;
  // At most kLfFaceSize - 1 characters are copied, leaving the last slot for the terminator
  // CreateFontIndirect writes.
  std::copy_n(face.data(), std::min(face.size(), kLfFaceSize - 1), lf.faceName);
  // DeleteFont refuses this handle, so dialogs without a font of their own always have one.
  st_->defaultFont = CreateFontIndirect(lf);

  // Lets OnHostThreadExit run when host threads end. The destructor unregisters first, while st_
  // still exists, so the registry never keeps a pointer to a destroyed object.
  AddThreadExitListener(this);
}

SimWindowSystem::~SimWindowSystem() { RemoveThreadExitListener(this); }

void SimWindowSystem::SetScreenSize(int width, int height) {
  Lock lk(st_->mu);
  st_->config.screenWidth = width;
  st_->config.screenHeight = height;
  if (Window* d = FindLocked(st_->desktop)) d->rect = Rect{0, 0, width, height};
  ChangedLocked();
}

void SimWindowSystem::SetSystemMetric(int index, int value) {
  Lock lk(st_->mu);
  auto& c = st_->config;
  switch (index) {
    case kSmCxScreen: c.screenWidth = value; break;
    case kSmCyScreen: c.screenHeight = value; break;
    case kSmCyCaption: c.captionHeight = value; break;
    case kSmCxDlgFrame: c.dialogFrameWidth = value; break;
    case kSmCyDlgFrame: c.dialogFrameHeight = value; break;
    // Indexes that cannot be set change nothing and do not bump the change counter.
    default: return;
  }
  // Rebuilt for every settable index, even the caption and frame metrics, which leaves it
  // unchanged for those.
  if (Window* d = FindLocked(st_->desktop)) d->rect = Rect{0, 0, c.screenWidth, c.screenHeight};
  ChangedLocked();
}

void SimWindowSystem::SetSystemDefaultLangID(std::uint16_t langId) {
  Lock lk(st_->mu);
  // No ChangedLocked call: the language id is not counted as a visible change.
  st_->config.systemLangId = langId;
}

int SimWindowSystem::GetSystemMetrics(int index) {
  Lock lk(st_->mu);
  const auto& c = st_->config;
  switch (index) {
    case kSmCxScreen: return c.screenWidth;
    case kSmCyScreen: return c.screenHeight;
    case kSmCyCaption: return c.captionHeight;
    case kSmCxDlgFrame: return c.dialogFrameWidth;
    case kSmCyDlgFrame: return c.dialogFrameHeight;
    // Fixed answers that cannot be configured: borders are 1 pixel, scroll bar metrics are 13, and
    // every other unknown index gives 0.
    case 5:  // SM_CXBORDER
    case 6:  // SM_CYBORDER
      return 1;
    case 2:   // SM_CXVSCROLL
    case 3:   // SM_CYHSCROLL
    case 20:  // SM_CYVSCROLL
    case 21:  // SM_CXHSCROLL
      return 13;
    default:
      return 0;
  }
}

std::uint16_t SimWindowSystem::GetSystemDefaultLangID() {
  Lock lk(st_->mu);
  return st_->config.systemLangId;
}

HFont SimWindowSystem::CreateFontIndirect(const LogFont& font) {
  Lock lk(st_->mu);
  const std::uintptr_t id = st_->nextFont;
  // Font ids step by 4 and the counter only grows, so a deleted font's handle is not handed out
  // again.
  st_->nextFont += 4;
  st_->fonts[id] = font;
  // Forces a terminator even when the caller filled the whole faceName array.
  st_->fonts[id].faceName[kLfFaceSize - 1] = u'\0';
  return HandleFromId<HFont>(id);
}

bool SimWindowSystem::GetFontDescription(HFont font, LogFont* out) {
  Lock lk(st_->mu);
  auto it = st_->fonts.find(IdFromHandle(font));
  // An unknown handle or a null `out` gives false and leaves `out` untouched.
  if (it == st_->fonts.end() || !out) return false;
  *out = it->second;
  return true;
}

bool SimWindowSystem::DeleteFont(HFont font) {
  Lock lk(st_->mu);
  // The default dialog font cannot be deleted. Otherwise the result is true only when the handle
  // was known.
  if (font == st_->defaultFont) return false;
  return st_->fonts.erase(IdFromHandle(font)) > 0;
}

}  // namespace pd::sim
