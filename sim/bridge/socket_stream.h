// A byte stream on a connected POSIX socket, and the loopback connection the client side
// makes to a bridge server.
#pragma once

#include <memory>

#include "bridge_stream.h"

namespace pd::bridge {

class SocketStream final : public IByteStream {
 public:
  explicit SocketStream(int fd);  // takes ownership
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  bool WriteAll(const std::uint8_t* data, std::size_t size) override;
  bool ReadAll(std::uint8_t* data, std::size_t size) override;
  void Shutdown() override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to 127.0.0.1:port; nullptr when nothing answers.
std::unique_ptr<IByteStream> ConnectLoopback(std::uint16_t port);

}  // namespace pd::bridge
