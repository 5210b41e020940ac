// The bridge server: answers the terminal library DLLs' calls, arriving over loopback TCP,
// with a terminal library on this side (the simulated terminal's). One thread per
// connection; a callback the library makes during qxComm2ListenCB is relayed to the
// connection's client, which runs it and answers with its result. Listens on 127.0.0.1 only.
// Bad input (frames too long, undecodable, unknown functions, wrong arguments) is answered
// with an error message; it never ends the server.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/terminal_library.h"

namespace pd::bridge {

class BridgeServer {
 public:
  explicit BridgeServer(ITerminalLibrary& library);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Listens on 127.0.0.1:port (0: a port the system picks). False when it cannot.
  bool Start(std::uint16_t port = 0);
  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT": the value of PD_QX_BRIDGE for the DLLs.
  std::string Address() const;
  // Closes every connection and waits for their threads; a listen still waiting in the
  // library is cancelled. Idempotent.
  void Stop();

  // Connections currently open.
  int Connections() const;

 private:
  class Session;

  void AcceptLoop();
  void Serve(Session& session);
  void ReapFinished();

  ITerminalLibrary& library_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::list<std::unique_ptr<Session>> sessions_;
};

}  // namespace pd::bridge
