// The kernel port on the Win32 API (kernel32, shell32): threads, waits, the named mutex,
// toolhelp process snapshots, the shell. Handles pass through unchanged.
#pragma once

#include "platform/kernel.h"

namespace pd::win32 {

class Win32Kernel final : public IKernel {
 public:
  Handle CreateThread(ThreadProc proc, void* param, bool suspended,
                      std::uint32_t* threadId) override;
  std::uint32_t ResumeThread(Handle thread) override;
  std::uint32_t GetCurrentThreadId() override;
  std::uint32_t GetCurrentProcessId() override;
  std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
  bool CloseHandle(Handle handle) override;
  Handle CreateMutex(const void* security, bool initialOwner, const WChar* name) override;
  std::uint32_t GetLastError() override;
  void SetLastError(std::uint32_t error) override;
  Handle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) override;
  bool Process32First(Handle snapshot, ProcessEntry32* entry) override;
  bool Process32Next(Handle snapshot, ProcessEntry32* entry) override;
  bool CloseToolhelp32Snapshot(Handle snapshot) override;
  Handle OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) override;
  bool ShellExecuteEx(ShellExecuteInfo* info) override;
};

}  // namespace pd::win32
