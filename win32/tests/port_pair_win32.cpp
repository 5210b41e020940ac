// The Win32 adapters for the port conformance cases (run under Wine or Windows).
#include "platform/win32_kernel.h"
#include "platform/win32_window_system.h"
#include "platform/windows_api.h"
#include "port_conformance.h"

namespace pd::testing {
namespace {

class Win32PortPair final : public PortPair {
 public:
  IWindowSystem& Windows() override { return ws_; }
  IKernel& Kernel() override { return kernel_; }
  // Returns only the executable's file name. GetModuleFileNameW gives the running module's full
  // path, and everything up to the last backslash or slash is dropped, so C:\t\run.exe gives
  // run.exe.
  WString ProgramName() override {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring_view full(path, n);
    const auto slash = full.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) full.remove_prefix(slash + 1);
    return WString(full.begin(), full.end());
  }

 private:
  // Both ports live as members, so Windows() and Kernel() return the same objects for the pair's
  // whole life.
  win32::Win32WindowSystem ws_;
  win32::Win32Kernel kernel_;
};

}  // namespace

std::unique_ptr<PortPair> MakePortPair() { return std::make_unique<Win32PortPair>(); }
const char* ImplementationName() { return "win32"; }

}  // namespace pd::testing
