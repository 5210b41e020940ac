// qxcheck.exe: calls every export of the four terminal libraries through their import
// libraries, as a terminal program does, and prints what each call answered, one line per
// call. Run beside the DLLs with PD_QX_BRIDGE set to a running bridge server.
//
// The last step listens on a second thread and cancels from the main thread once a line
// arrives on standard input (the driver sends it when the listen waits in the library);
// a second line ends the program.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qx_exports.h"

namespace {

DWORD gCallerThread = 0;
volatile LONG gCallbacks = 0;
volatile LONG gCallbacksOnCaller = 0;

std::int32_t ListenCallback(std::int32_t event, std::int32_t param) {
  ::InterlockedIncrement(&gCallbacks);
  if (::GetCurrentThreadId() == gCallerThread) ::InterlockedIncrement(&gCallbacksOnCaller);
  return event + param;
}

std::string Utf8(const wchar_t* text) {
  char out[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
  return out;
}

DWORD WINAPI HeldListen(void* result) {
  *static_cast<std::int32_t*>(result) = qxComm2ListenCB(50, 0, &ListenCallback);
  return 0;
}

}  // namespace

int main() {
  std::int32_t a = -5, b = -5, c = -5;
  std::int32_t r = qxUSBGetSetting(&a, &b, &c);
  std::printf("qxUSBGetSetting %d %d %d %d\n", r, a, b, c);
  std::printf("qxUSBOpen %d\n", qxUSBOpen(3, 1));
  a = -5;
  r = qxUSBGetConnectStatus(&a);
  std::printf("qxUSBGetConnectStatus %d %d\n", r, a);
  std::printf("qxWLANOpen %d\n", qxWLANOpen());
  a = -5;
  r = qxWLANGetStatus(&a);
  std::printf("qxWLANGetStatus %d %d\n", r, a);
  std::printf("qxIsAdapterActive %d\n", qxIsAdapterActive(1));
  std::printf("qxWLANClose %d\n", qxWLANClose());
  std::printf("qxUSBClose %d\n", qxUSBClose());
  std::printf("qxComm2SetDev %d\n", qxComm2SetDev(6));
  a = -5;
  r = qxComm2GetDev(&a);
  std::printf("qxComm2GetDev %d %d\n", r, a);
  wchar_t folder[260] = L"old";
  r = qxGetDrivePath(1, folder);
  std::printf("qxGetDrivePath %d %s\n", r, Utf8(folder).c_str());
  a = b = -5;
  r = qxGetStatusBarDisplay(&a, &b);
  std::printf("qxGetStatusBarDisplay %d %d %d\n", r, a, b);
  a = b = -5;
  r = qxGetStatusBarSize(&a, &b);
  std::printf("qxGetStatusBarSize %d %d %d\n", r, a, b);
  r = qxIniWriteString(L"Maintenance", L"FileName", L"TA_Package\u66F4\u65B0.pkx",
                       L"\\FlashDisk\\Windows\\__mainteapi.tmp");
  std::printf("qxIniWriteString %d\n", r);
  std::printf("qxMaintenance %d\n", qxMaintenance());

  gCallerThread = ::GetCurrentThreadId();
  r = qxComm2ListenCB(50, 0, &ListenCallback);
  std::printf("qxComm2ListenCB %d callbacks %ld on caller %ld\n", r, gCallbacks,
              gCallbacksOnCaller);

  std::int32_t held = -5;
  HANDLE thread = ::CreateThread(nullptr, 0, &HeldListen, &held, 0, nullptr);
  if (thread == nullptr) return 1;
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  r = qxComm2Cancel();
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  std::printf("qxComm2Cancel %d listen %d\n", r, held);
  std::fflush(stdout);
  // The ended thread's connection is closed by now; the driver looks before we end.
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
  return 0;
}
