// The client side of the bridge: the terminal library interface answered by a bridge server
// over loopback. Portable; the terminal library DLLs use it with Winsock streams, the tests
// with POSIX sockets.
//
// Each calling thread gets its own connection, made on its first call and closed when the
// thread ends, so a cancel issued on one thread reaches the server while another thread
// waits in qxComm2ListenCB. A callback the
// server relays during a listen runs on a thread of the client's own, never on the caller's
// blocked thread; the client waits for it and answers with its result. A call that cannot
// reach the server, or loses it midway, returns kGeneralFailure; the thread's next call
// connects anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bridge_stream.h"
#include "terminal/terminal_library.h"

namespace pd::bridge {

// Opens a new connection to the server; nullptr when it cannot be reached.
using Connector = std::function<std::unique_ptr<IByteStream>()>;

class BridgeClient final : public ITerminalLibrary {
 public:
  explicit BridgeClient(Connector connect);
  ~BridgeClient() override;

  std::int32_t qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                               std::int32_t* option) override;
  std::int32_t qxUSBOpen(std::int32_t mode, std::int32_t option) override;
  std::int32_t qxUSBClose() override;
  std::int32_t qxUSBGetConnectStatus(std::int32_t* status) override;
  std::int32_t qxWLANOpen() override;
  std::int32_t qxWLANClose() override;
  std::int32_t qxWLANGetStatus(std::int32_t* status) override;
  std::int32_t qxIsAdapterActive(std::int32_t adapterKind) override;
  std::int32_t qxComm2SetDev(std::int32_t device) override;
  std::int32_t qxComm2GetDev(std::int32_t* device) override;
  std::int32_t qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                               Comm2ListenCallback callback) override;
  std::int32_t qxComm2Cancel() override;
  std::int32_t qxGetDrivePath(std::int32_t drive, WChar* folder) override;
  std::int32_t qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) override;
  std::int32_t qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) override;
  std::int32_t qxMaintenance() override;
  std::int32_t qxIniWriteString(const WChar* section, const WChar* key, const WChar* value,
                                const WChar* filePath) override;

  // Closes the calling thread's connection (when the thread ends).
  void ReleaseCurrentThread();

 private:
  // Sends the call and waits for its reply, relaying callbacks meanwhile. On success `outs`
  // holds the reply's out values.
  std::int32_t Call(FunctionId function, std::vector<Value> args, std::vector<Value>& outs,
                    Comm2ListenCallback callback = nullptr);
  IByteStream* ThreadStream();
  void DropThreadStream();

  Connector connect_;
  // Tells this client's connections apart in the threads' connection tables (an address
  // could be reused by a later client).
  const std::uint64_t serial_;
};

}  // namespace pd::bridge
