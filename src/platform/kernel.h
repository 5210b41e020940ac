// Kernel port: threads, waitable handles, the named mutex, process snapshots, the shell.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace pd {

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 0x102;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

inline constexpr std::uint32_t kTh32csSnapProcess = 0x2;
inline constexpr std::uint32_t kSynchronize = 0x00100000u;

using ThreadProc = std::uint32_t (*)(void* param);

struct ProcessEntry32 {
  std::uint32_t size = sizeof(ProcessEntry32);
  std::uint32_t processId = 0;
  std::uint32_t threadCount = 0;
  std::uint32_t parentProcessId = 0;
  WChar exeFile[kMaxPath] = {};  // executable file name, without folder
};

inline constexpr std::uint32_t kSeeMaskFlagNoUi = 0x400;
inline constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;
inline constexpr int kSwShowNormal = 1;

struct ShellExecuteInfo {
  std::uint32_t size = sizeof(ShellExecuteInfo);
  std::uint32_t mask = 0;
  Hwnd hwnd = nullptr;
  const WChar* verb = nullptr;
  const WChar* file = nullptr;
  const WChar* parameters = nullptr;
  const WChar* directory = nullptr;
  int show = 0;
  std::intptr_t instApp = 0;  // > 32 on success
  Handle process = nullptr;
};

class IKernel {
 public:
  virtual ~IKernel() = default;

  // Threads. `suspended` threads start running at ResumeThread.
  virtual Handle CreateThread(ThreadProc proc, void* param, bool suspended,
                              std::uint32_t* threadId) = 0;
  virtual std::uint32_t ResumeThread(Handle thread) = 0;
  virtual std::uint32_t GetCurrentThreadId() = 0;
  virtual std::uint32_t GetCurrentProcessId() = 0;

  // Thread, process and mutex handles are waitable.
  virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
  virtual bool CloseHandle(Handle handle) = 0;

  // The named mutex: a name that already exists sets the last error to kErrorAlreadyExists
  // and still returns a handle to it.
  virtual Handle CreateMutex(const void* security, bool initialOwner, const WChar* name) = 0;
  virtual std::uint32_t GetLastError() = 0;
  virtual void SetLastError(std::uint32_t error) = 0;

  // Process list snapshots (toolhelp) and waitable process handles.
  virtual Handle CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) = 0;
  virtual bool Process32First(Handle snapshot, ProcessEntry32* entry) = 0;
  virtual bool Process32Next(Handle snapshot, ProcessEntry32* entry) = 0;
  virtual bool CloseToolhelp32Snapshot(Handle snapshot) = 0;
  virtual Handle OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) = 0;

  // Runs a shell verb ("open", "explore", ...) on a path.
  virtual bool ShellExecuteEx(ShellExecuteInfo* info) = 0;
};

}  // namespace pd
