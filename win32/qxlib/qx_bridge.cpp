// The DLL's one bridge client. It reads PD_QX_BRIDGE once, on the first call; without a
// usable address every call fails at once with the general failure.
#include "qx_bridge.h"

#include <winsock2.h>

#include <optional>

#include "bridge_client.h"
#include "bridge_protocol.h"
#include "winsock_stream.h"

namespace pd::qx {
namespace {

std::optional<std::uint16_t> BridgePort() {
  char address[64] = {};
  const DWORD n = ::GetEnvironmentVariableA("PD_QX_BRIDGE", address, sizeof address);
  if (n == 0 || n >= sizeof address) return std::nullopt;
  return bridge::ParseLoopbackAddress(address);
}

bridge::BridgeClient& Client() {
  // Never destroyed: threads may still call while the process ends.
  static bridge::BridgeClient* client = [] {
    WSADATA data;
    const bool started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    const std::optional<std::uint16_t> port = started ? BridgePort() : std::nullopt;
    return new bridge::BridgeClient([port]() -> std::unique_ptr<bridge::IByteStream> {
      if (!port) return nullptr;
      return ConnectLoopback(*port);
    });
  }();
  return *client;
}

}  // namespace

ITerminalLibrary& Bridge() { return Client(); }

void ReleaseThreadConnection() { Client().ReleaseCurrentThread(); }

}  // namespace pd::qx
