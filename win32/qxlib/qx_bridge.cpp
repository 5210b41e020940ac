// Placeholder until the bridge client lands: every call fails as with an absent bridge.
#include "qx_bridge.h"

namespace pd::qx {
namespace {

constexpr std::int32_t kFailure = -1;

class NoBridge final : public ITerminalLibrary {
 public:
  std::int32_t qxUSBGetSetting(std::int32_t*, std::int32_t*, std::int32_t*) override { return kFailure; }
  std::int32_t qxUSBOpen(std::int32_t, std::int32_t) override { return kFailure; }
  std::int32_t qxUSBClose() override { return kFailure; }
  std::int32_t qxUSBGetConnectStatus(std::int32_t*) override { return kFailure; }
  std::int32_t qxWLANOpen() override { return kFailure; }
  std::int32_t qxWLANClose() override { return kFailure; }
  std::int32_t qxWLANGetStatus(std::int32_t*) override { return kFailure; }
  std::int32_t qxIsAdapterActive(std::int32_t) override { return kFailure; }
  std::int32_t qxComm2SetDev(std::int32_t) override { return kFailure; }
  std::int32_t qxComm2GetDev(std::int32_t*) override { return kFailure; }
  std::int32_t qxComm2ListenCB(std::int32_t, std::int32_t, Comm2ListenCallback) override { return kFailure; }
  std::int32_t qxComm2Cancel() override { return kFailure; }
  std::int32_t qxGetDrivePath(std::int32_t, WChar*) override { return kFailure; }
  std::int32_t qxGetStatusBarDisplay(std::int32_t*, std::int32_t*) override { return kFailure; }
  std::int32_t qxGetStatusBarSize(std::int32_t*, std::int32_t*) override { return kFailure; }
  std::int32_t qxMaintenance() override { return kFailure; }
  std::int32_t qxIniWriteString(const WChar*, const WChar*, const WChar*, const WChar*) override { return kFailure; }
};

}  // namespace

ITerminalLibrary& Bridge() {
  static NoBridge bridge;
  return bridge;
}

void ReleaseThreadConnection() {}

}  // namespace pd::qx
