/*
 * Runs a dialog modally and routes its window messages to the owning C++ object. DoModal records
 * the object in a thread-local "creating" slot before the platform creates the window. The first
 * message for an unknown window binds that window to the object in the thread's map. Later
 * messages are looked up there and passed to the virtual WindowProc. Entries are removed at
 * kWmDestroy or when DoModal returns. By default, DefaultWindowProc maps initialisation to
 * OnInitDialog and commands to OnCommand.
 */
#include "ui/dialog_base.h"

#include <utility>
#include <vector>

namespace pd {
namespace {

// Dialogs of the calling thread by window, as the framework's per-thread handle map: a
// dialog's messages are always handled on the thread that created it.
thread_local std::vector<std::pair<Hwnd, DialogBase*>> tlsDialogs;
thread_local DialogBase* tlsCreating = nullptr;

}  // namespace

DialogBase::DialogBase(const Platform& platform, std::uint32_t templateId)
    : platform_(platform), templateId_(templateId) {}

DialogBase::~DialogBase() = default;

std::intptr_t DialogBase::DoModal() {
  // This must be set before DialogBoxParam, because messages arrive before the window handle is
  // returned.
  tlsCreating = this;
  const std::intptr_t result = platform_.windows.DialogBoxParam(
      templateId_, nullptr, &StaticDialogProc, reinterpret_cast<std::intptr_t>(this),
      &StaticPreTranslate, this);
  // If no message ever arrived, the slot still holds this object and is cleared so that a later
  // dialog is not bound to it.
  if (tlsCreating == this) tlsCreating = nullptr;
  // This also drops the entry when no kWmDestroy removed it.
  std::erase_if(tlsDialogs, [&](const auto& entry) { return entry.second == this; });
  hwnd_ = nullptr;
  return result;
}

Hwnd DialogBase::GetDlgItem(int id) const {
  return hwnd_ == nullptr ? nullptr : platform_.windows.GetDlgItem(hwnd_, id);
}

std::intptr_t DialogBase::StaticDialogProc(Hwnd hwnd, std::uint32_t message,
                                           std::uintptr_t wParam, std::intptr_t lParam) {
  DialogBase* self = nullptr;
  for (const auto& [window, dialog] : tlsDialogs) {
    if (window == hwnd) self = dialog;
  }
  if (self == nullptr) {
    // The first message of a dialog being created on this thread binds it.
    if (tlsCreating == nullptr) return 0;
    self = tlsCreating;
    tlsCreating = nullptr;
    self->hwnd_ = hwnd;
    tlsDialogs.emplace_back(hwnd, self);
  }
  if (message == kWmDestroy) {
    std::erase_if(tlsDialogs, [&](const auto& entry) { return entry.first == hwnd; });
    const std::intptr_t result = self->WindowProc(message, wParam, lParam);
    // hwnd_ is cleared only after the handler has run, so the destroy handler can still use hwnd()
    // and GetDlgItem.
    self->hwnd_ = nullptr;
    return result;
  }
  return self->WindowProc(message, wParam, lParam);
}

bool DialogBase::StaticPreTranslate(void* context, Msg& msg) {
  return static_cast<DialogBase*>(context)->PreTranslateMessage(msg);
}

bool DialogBase::DoDataExchange(bool) { return true; }

bool DialogBase::PreTranslateMessage(Msg&) { return false; }

std::intptr_t DialogBase::WindowProc(std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam) {
  return DefaultWindowProc(message, wParam, lParam);
}

std::intptr_t DialogBase::DefaultWindowProc(std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
  switch (message) {
    case kWmInitDialog:
      return OnInitDialog() ? 1 : 0;
    case kWmCommand:
      // The low word of wParam is the id and the high word is the code; for example, 0x00010002
      // gives id 2 and code 1.
      return OnCommand(static_cast<std::uint16_t>(wParam & 0xFFFF),
                       static_cast<std::uint16_t>((wParam >> 16) & 0xFFFF),
                       HandleFromId<Hwnd>(static_cast<std::uintptr_t>(lParam)))
                 ? 1
                 : 0;
    default:
      return 0;
  }
}

bool DialogBase::OnInitDialog() {
  UpdateData(false);
  return true;
}

bool DialogBase::OnCommand(std::uint16_t id, std::uint16_t, Hwnd) {
  if (id == kIdOk) {
    OnOK();
    return true;
  }
  if (id == kIdCancel) {
    OnCancel();
    return true;
  }
  return false;
}

void DialogBase::OnOK() {
  // The dialog stays open when validation fails.
  if (!UpdateData(true)) return;
  EndDialog(kIdOk);
}

void DialogBase::OnCancel() { EndDialog(kIdCancel); }

bool DialogBase::UpdateData(bool saveAndValidate) { return DoDataExchange(saveAndValidate); }

void DialogBase::EndDialog(int result) {
  if (hwnd_ != nullptr) platform_.windows.EndDialog(hwnd_, result);
}

}  // namespace pd
