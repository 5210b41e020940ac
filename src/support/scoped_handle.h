// Kernel handles closed by their owner's destructor, never by hand on each way out: a waitable
// handle (thread, process, mutex) through CloseHandle, a process-list snapshot through
// CloseToolhelp32Snapshot. A null or invalid handle is held as "none" and never closed.
#pragma once

#include <utility>

#include "platform/kernel.h"

namespace pd {

template <bool (IKernel::*Close)(Handle)>
class KernelHandle {
 public:
  KernelHandle() = default;
  KernelHandle(IKernel& kernel, Handle handle) : kernel_(&kernel), handle_(handle) {}
  ~KernelHandle() { reset(); }
  KernelHandle(KernelHandle&& other) noexcept
      : kernel_(other.kernel_), handle_(std::exchange(other.handle_, nullptr)) {}
  KernelHandle& operator=(KernelHandle&& other) noexcept {
    if (this != &other) {
      reset();
      kernel_ = other.kernel_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;

  Handle get() const { return handle_; }
  // Whether a handle is held (neither null nor the invalid value).
  explicit operator bool() const { return handle_ != nullptr && handle_ != InvalidHandle(); }

  // Closes the handle now, if one is held; the object then holds none.
  void reset() {
    const Handle handle = std::exchange(handle_, nullptr);
    if (handle != nullptr && handle != InvalidHandle()) (kernel_->*Close)(handle);
  }

 private:
  IKernel* kernel_ = nullptr;
  Handle handle_ = nullptr;
};

// A thread, process or mutex handle.
using ScopedHandle = KernelHandle<&IKernel::CloseHandle>;
// A toolhelp snapshot of the process list.
using ToolhelpSnapshot = KernelHandle<&IKernel::CloseToolhelp32Snapshot>;

}  // namespace pd
