// parceldock.exe: the program on the real Win32 API. The ports are the Win32 adapters, the
// terminal library the four terminal library DLLs.
#include "platform/windows_api.h"

#include "app/parcel_dock_app.h"
#include "platform/win32_clock.h"
#include "platform/win32_file_system.h"
#include "platform/win32_kernel.h"
#include "platform/win32_registry.h"
#include "platform/win32_window_system.h"
#include "terminal/win32_terminal_library.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  pd::win32::Win32Registry registry;
  pd::win32::Win32FileSystem files;
  pd::win32::Win32Clock clock;
  pd::win32::Win32WindowSystem windows;
  pd::win32::Win32Kernel kernel;
  pd::win32::Win32TerminalLibrary terminal;
  const pd::Platform platform{registry, files, clock, windows, kernel, terminal};
  // A second copy ends silently, as on the terminal; both end with status 0.
  pd::RunParcelDock(platform);
  return 0;
}
