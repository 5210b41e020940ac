/*
 * Implements the terminal library port by passing each method, with its arguments and result
 * unchanged, to the DLL export of the same name declared in qx_exports.h. The only work done here
 * is bridging types. WChar pointers become wchar_t pointers by reinterpret_cast, which the static
 * asserts below make sound. The port's Comm2ListenCallback is handed over as the library's
 * QxListenCallback because the two are asserted to be one type.
 */
#include "win32_terminal_library.h"

#include <type_traits>

#include "qx_exports.h"

namespace pd::win32 {
namespace {

// Where wchar_t is 32-bit, each string cast in this file would misread the text, so the build
// stops instead.
static_assert(sizeof(wchar_t) == sizeof(WChar), "wide characters are 16-bit");
// Because the types are the same, qxComm2ListenCB passes the callback with no wrapper, and it
// still runs on the library's own thread.
static_assert(std::is_same_v<QxListenCallback, Comm2ListenCallback>,
              "the library's callback type is the port's");

// Only the pointer is reinterpreted, with no conversion or copy, so the text must stay alive for
// the whole call.
const wchar_t* Wide(const WChar* text) { return reinterpret_cast<const wchar_t*>(text); }

}  // namespace

std::int32_t Win32TerminalLibrary::qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                                                   std::int32_t* option) {
  return ::qxUSBGetSetting(open, mode, option);
}
std::int32_t Win32TerminalLibrary::qxUSBOpen(std::int32_t mode, std::int32_t option) {
  return ::qxUSBOpen(mode, option);
}
std::int32_t Win32TerminalLibrary::qxUSBClose() { return ::qxUSBClose(); }
std::int32_t Win32TerminalLibrary::qxUSBGetConnectStatus(std::int32_t* status) {
  return ::qxUSBGetConnectStatus(status);
}
std::int32_t Win32TerminalLibrary::qxWLANOpen() { return ::qxWLANOpen(); }
std::int32_t Win32TerminalLibrary::qxWLANClose() { return ::qxWLANClose(); }
std::int32_t Win32TerminalLibrary::qxWLANGetStatus(std::int32_t* status) {
  return ::qxWLANGetStatus(status);
}
std::int32_t Win32TerminalLibrary::qxIsAdapterActive(std::int32_t adapterKind) {
  return ::qxIsAdapterActive(adapterKind);
}
std::int32_t Win32TerminalLibrary::qxComm2SetDev(std::int32_t device) {
  return ::qxComm2SetDev(device);
}
std::int32_t Win32TerminalLibrary::qxComm2GetDev(std::int32_t* device) {
  return ::qxComm2GetDev(device);
}
std::int32_t Win32TerminalLibrary::qxComm2ListenCB(std::int32_t waitSeconds,
                                                   std::int32_t reserved,
                                                   Comm2ListenCallback callback) {
  return ::qxComm2ListenCB(waitSeconds, reserved, callback);
}
std::int32_t Win32TerminalLibrary::qxComm2Cancel() { return ::qxComm2Cancel(); }
// The export writes into folder, so the caller's buffer must hold the 260 wide characters that
// qx_exports.h asks for.
std::int32_t Win32TerminalLibrary::qxGetDrivePath(std::int32_t drive, WChar* folder) {
  return ::qxGetDrivePath(drive, reinterpret_cast<wchar_t*>(folder));
}
std::int32_t Win32TerminalLibrary::qxGetStatusBarDisplay(std::int32_t* shown,
                                                         std::int32_t* bits) {
  return ::qxGetStatusBarDisplay(shown, bits);
}
std::int32_t Win32TerminalLibrary::qxGetStatusBarSize(std::int32_t* height,
                                                      std::int32_t* second) {
  return ::qxGetStatusBarSize(height, second);
}
std::int32_t Win32TerminalLibrary::qxMaintenance() { return ::qxMaintenance(); }
std::int32_t Win32TerminalLibrary::qxIniWriteString(const WChar* section, const WChar* key,
                                                    const WChar* value,
                                                    const WChar* filePath) {
  return ::qxIniWriteString(Wide(section), Wide(key), Wide(value), Wide(filePath));
}

}  // namespace pd::win32
