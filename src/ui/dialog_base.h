// The application framework's modal dialog: a window procedure hub with a message map for
// initialisation and commands, data exchange, OK/Cancel handling and message
// pre-translation, run modally on the calling thread through the window-system port.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pd {

class DialogBase {
 public:
  // The dialog is built from template `templateId` of the program's module.
  DialogBase(const Platform& platform, std::uint32_t templateId);
  virtual ~DialogBase();
  DialogBase(const DialogBase&) = delete;
  DialogBase& operator=(const DialogBase&) = delete;

  // Creates the dialog and runs its modal loop; returns the EndDialog result (-1 when the
  // dialog could not be created).
  std::intptr_t DoModal();

  Hwnd hwnd() const { return hwnd_; }
  Hwnd GetDlgItem(int id) const;
  const Platform& platform() const { return platform_; }

 protected:
  // Binds controls to members; `saveAndValidate` false fills the controls.
  virtual bool DoDataExchange(bool saveAndValidate);
  // Offered every message of the modal loop first; true consumes it. The default leaves
  // every message to the dialog navigation.
  virtual bool PreTranslateMessage(Msg& msg);
  // Every message of the dialog window; returns non-zero when the message was handled,
  // zero to let the default dialog processing run.
  virtual std::intptr_t WindowProc(std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam);
  // The message map: initialisation and commands.
  std::intptr_t DefaultWindowProc(std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam);
  // Returns whether the system should set the focus.
  virtual bool OnInitDialog();
  // A command from a control or the dialog manager; true when handled.
  virtual bool OnCommand(std::uint16_t id, std::uint16_t code, Hwnd control);
  virtual void OnOK();
  virtual void OnCancel();

  bool UpdateData(bool saveAndValidate);
  void EndDialog(int result);

  const Platform& platform_;

 private:
  static std::intptr_t StaticDialogProc(Hwnd hwnd, std::uint32_t message, std::uintptr_t wParam,
                                        std::intptr_t lParam);
  static bool StaticPreTranslate(void* context, Msg& msg);

  std::uint32_t templateId_;
  Hwnd hwnd_ = nullptr;
};

}  // namespace pd
