// A terminal library for bridge tests: records each call with its arguments (a null
// pointer as "null", a text's units beyond ASCII as \uXXXX), fills out values from its own
// counter so that every value it hands back is distinct, and can refuse calls without
// touching anything.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "terminal/terminal_library.h"

namespace pd::testing {

// Server threads can call this concurrently. The call log is guarded by `mutex_`, and the values
// written to out parameters come from an atomic counter.
class RecordingLibrary final : public ITerminalLibrary {
 public:
  // With `refuse` set, every call returns kRefused and writes nothing.
  static constexpr std::int32_t kRefused = -77;
  // Record checks this only after logging, so refused calls still appear in Calls().
  bool refuse = false;
  // What qxComm2ListenCB does with the callback; by default it calls it once with (1, 0)
  // and returns its result.
  std::function<std::int32_t(Comm2ListenCallback)> listen;

  // Returns a copy taken under the lock, so a test can inspect the log while server threads keep
  // recording.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                               std::int32_t* option) override {
    // The pointers are formatted before the fill runs, so the log shows the values passed in (for
    // example "in -5"). The fill runs only when the call is not refused.
    return Record("qxUSBGetSetting", {Ptr(open), Ptr(mode), Ptr(option)}, [&] {
      Fill(open);
      Fill(mode);
      Fill(option);
    });
  }
  std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) override {
    return Record("qxUSBOpen", {Int(mode), Int(option)});
  }
  std::int32_t qxUSBClose() override { return Record("qxUSBClose", {}); }
  std::int32_t qxUSBGetConnectStatus(std::int32_t* status) override {
    return Record("qxUSBGetConnectStatus", {Ptr(status)}, [&] { Fill(status); });
  }
  std::int32_t qxWLANOpen() override { return Record("qxWLANOpen", {}); }
  std::int32_t qxWLANClose() override { return Record("qxWLANClose", {}); }
  std::int32_t qxWLANGetStatus(std::int32_t* status) override {
    return Record("qxWLANGetStatus", {Ptr(status)}, [&] { Fill(status); });
  }
  std::int32_t qxIsAdapterActive(std::int32_t adapterKind) override {
    return Record("qxIsAdapterActive", {Int(adapterKind)});
  }
  std::int32_t qxComm2SetDev(std::int32_t device) override {
    return Record("qxComm2SetDev", {Int(device)});
  }
  std::int32_t qxComm2GetDev(std::int32_t* device) override {
    return Record("qxComm2GetDev", {Ptr(device)}, [&] { Fill(device); });
  }
  std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                               Comm2ListenCallback callback) override {
    // The callback is logged only as present ("callback") or absent ("null"), so logs compare
    // equal across runs.
    const std::int32_t r = Record(
        "qxComm2ListenCB",
        {Int(waitSeconds), Int(reserved), callback != nullptr ? "callback" : "null"});
    // A refused listen returns kRefused without invoking the callback or the `listen` hook.
    if (refuse) return r;
    if (listen) return listen(callback);
    // With no hook and a null callback, the listen returns Record's numbered result.
    return callback != nullptr ? callback(1, 0) : r;
  }
  std::int32_t qxComm2Cancel() override { return Record("qxComm2Cancel", {}); }
  std::int32_t qxGetDrivePath(std::int32_t drive, WChar* folder) override {
    return Record("qxGetDrivePath", {Int(drive), folder != nullptr ? "buffer" : "null"}, [&] {
      if (folder == nullptr) return;
      // For drive 1 this writes u"\\受信\\drv1" and a terminating 0. The digit comes from u'0' +
      // drive, so it is one character only for drives 0 to 9.
      const std::u16string text = u"\\受信\\drv" + std::u16string(1, u'0' + drive);
      std::copy(text.begin(), text.end(), folder);
      folder[text.size()] = 0;
    });
  }
  std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) override {
    return Record("qxGetStatusBarDisplay", {Ptr(shown), Ptr(bits)}, [&] {
      Fill(shown);
      Fill(bits);
    });
  }
  std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) override {
    return Record("qxGetStatusBarSize", {Ptr(height), Ptr(second)}, [&] {
      Fill(height);
      Fill(second);
    });
  }
  std::int32_t qxMaintenance() override { return Record("qxMaintenance", {}); }
  std::int32_t qxIniWriteString(const WChar* section, const WChar* key, const WChar* value,
                                const WChar* filePath) override {
    return Record("qxIniWriteString", {Text(section), Text(key), Text(value), Text(filePath)});
  }

 private:
  static std::string Int(std::int32_t v) { return std::to_string(v); }
  static std::string Ptr(const std::int32_t* p) { return p ? "in " + Int(*p) : "null"; }
  static std::string Text(const WChar* t) {
    std::string s = "\"";
    for (; *t != 0; ++t) {
      // Enough of UTF-8 for the tests' texts: the code unit in hex beyond ASCII.
      if (*t < 0x80) {
        s.push_back(static_cast<char>(*t));
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(*t));
        s += hex;
      }
    }
    return s + "\"";
  }
  // Null out parameters are left alone. Each non-null one gets the next counter value (500, 501,
  // …), which stays distinct across threads because next_ is atomic.
  void Fill(std::int32_t* p) {
    if (p) *p = next_++;
  }

  // Joins the arguments as "name(a, b)". The result is 1000 plus the call's position in the log,
  // taken under the same lock as the push: the first call returns 1001, the second 1002.
  std::int32_t Record(const char* name, std::vector<std::string> args,
                      const std::function<void()>& fill = {}) {
    std::string call = std::string(name) + "(";
    for (std::size_t i = 0; i < args.size(); ++i) call += (i ? ", " : "") + args[i];
    call += ")";
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      count = calls_.size();
    }
    // Refusal comes after logging and before any fill, so out parameters keep the caller's values.
    if (refuse) return kRefused;
    if (fill) fill();
    return static_cast<std::int32_t>(1000 + count);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<std::int32_t> next_{500};
};

}  // namespace pd::testing
