/*
 * Implements the kernel port on kernel32, Toolhelp and the shell. Each call converts between the
 * port's handle, string and entry types and the Win32 ones and forwards. Handles are
 * reinterpreted, so one returned by a method can be passed straight to CloseHandle or
 * WaitForSingleObject. Process enumeration goes through NextEntry, which checks the caller's entry
 * size before asking Toolhelp for an entry and copying it.
 */
#include "platform/win32_kernel.h"

#include "platform/windows_api.h"

#include <algorithm>

namespace pd::win32 {
namespace {

HANDLE W(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle P(HANDLE h) { return reinterpret_cast<Handle>(h); }
const wchar_t* Wide(const WChar* s) { return reinterpret_cast<const wchar_t*>(s); }

// The port's thread procedure has the Win64 thread-start shape (DWORD from one pointer).
LPTHREAD_START_ROUTINE StartRoutine(ThreadProc proc) {
  return reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(proc));
}

// The exe name is zeroed, copied up to the smaller of the two path lengths and terminated at its
// last element.
void CopyEntry(const PROCESSENTRY32W& from, ProcessEntry32* to) {
  to->processId = from.th32ProcessID;
  to->threadCount = from.cntThreads;
  to->parentProcessId = from.th32ParentProcessID;
  std::fill(std::begin(to->exeFile), std::end(to->exeFile), WChar{0});
  std::copy_n(reinterpret_cast<const WChar*>(from.szExeFile),
              std::min<std::size_t>(kMaxPath, MAX_PATH), to->exeFile);
  to->exeFile[kMaxPath - 1] = 0;
}

bool NextEntry(Handle snapshot, ProcessEntry32* entry, bool first) {
  // The caller must set entry->size to at least sizeof(ProcessEntry32). Otherwise the call fails
  // with ERROR_INVALID_PARAMETER as the last error, without touching the snapshot.
  if (entry == nullptr || entry->size < sizeof(ProcessEntry32)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  PROCESSENTRY32W e{};
  // Process32FirstW and Process32NextW need dwSize filled in before the call.
  e.dwSize = sizeof(e);
  const BOOL ok = first ? ::Process32FirstW(W(snapshot), &e) : ::Process32NextW(W(snapshot), &e);
  // On failure the entry is left as it was and the last error is Toolhelp's own.
  if (!ok) return false;
  CopyEntry(e, entry);
  return true;
}

}  // namespace

Handle Win32Kernel::CreateThread(ThreadProc proc, void* param, bool suspended,
                                 std::uint32_t* threadId) {
  DWORD id = 0;
  // suspended maps to CREATE_SUSPENDED; such a thread starts only after ResumeThread.
  const HANDLE thread = ::CreateThread(nullptr, 0, StartRoutine(proc), param,
                                       suspended ? CREATE_SUSPENDED : 0, &id);
  // threadId may be null when the caller needs only the handle.
  if (threadId != nullptr) *threadId = id;
  return P(thread);
}

std::uint32_t Win32Kernel::ResumeThread(Handle thread) { return ::ResumeThread(W(thread)); }
std::uint32_t Win32Kernel::GetCurrentThreadId() { return ::GetCurrentThreadId(); }
std::uint32_t Win32Kernel::GetCurrentProcessId() { return ::GetCurrentProcessId(); }

std::uint32_t Win32Kernel::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(W(handle), milliseconds);
}

bool Win32Kernel::CloseHandle(Handle handle) { return ::CloseHandle(W(handle)) != FALSE; }

Handle Win32Kernel::CreateMutex(const void* security, bool initialOwner, const WChar* name) {
  // security is passed as the security attributes without change.
  return P(::CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(const_cast<void*>(security)),
                          initialOwner ? TRUE : FALSE, Wide(name)));
}

std::uint32_t Win32Kernel::GetLastError() { return ::GetLastError(); }
void Win32Kernel::SetLastError(std::uint32_t error) { ::SetLastError(error); }

Handle Win32Kernel::CreateToolhelp32Snapshot(std::uint32_t flags, std::uint32_t processId) {
  return P(::CreateToolhelp32Snapshot(flags, processId));
}

bool Win32Kernel::Process32First(Handle snapshot, ProcessEntry32* entry) {
  return NextEntry(snapshot, entry, true);
}

bool Win32Kernel::Process32Next(Handle snapshot, ProcessEntry32* entry) {
  return NextEntry(snapshot, entry, false);
}

// A desktop snapshot is an ordinary kernel handle.
bool Win32Kernel::CloseToolhelp32Snapshot(Handle snapshot) {
  return ::CloseHandle(W(snapshot)) != FALSE;
}

Handle Win32Kernel::OpenProcess(std::uint32_t access, bool inherit, std::uint32_t processId) {
  return P(::OpenProcess(access, inherit ? TRUE : FALSE, processId));
}

bool Win32Kernel::ShellExecuteEx(ShellExecuteInfo* info) {
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof(sei);
  // The port's structure is copied into SHELLEXECUTEINFOW field by field.
  sei.fMask = info->mask;
  sei.hwnd = reinterpret_cast<HWND>(info->hwnd);
  sei.lpVerb = Wide(info->verb);
  sei.lpFile = Wide(info->file);
  sei.lpParameters = Wide(info->parameters);
  sei.lpDirectory = Wide(info->directory);
  sei.nShow = info->show;
  const BOOL ok = ::ShellExecuteExW(&sei);
  // instApp and process are written back whether or not the call succeeded.
  info->instApp = reinterpret_cast<std::intptr_t>(sei.hInstApp);
  info->process = P(sei.hProcess);
  return ok != FALSE;
}

}  // namespace pd::win32
