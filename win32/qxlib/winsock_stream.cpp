/*
 * Wraps a connected Winsock TCP socket as the bridge's IByteStream and opens that socket to the
 * loopback bridge server. ConnectLoopback creates, connects and configures the socket, then hands
 * ownership to WinsockStream, which closes it when destroyed. WriteAll and ReadAll loop until
 * every byte has moved. Shutdown stops both directions but leaves the socket open.
 */
#include "winsock_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace pd::qx {
namespace {

class WinsockStream final : public bridge::IByteStream {
 public:
  explicit WinsockStream(SOCKET socket) : socket_(socket) {}
  ~WinsockStream() override { ::closesocket(socket_); }
  WinsockStream(const WinsockStream&) = delete;
  WinsockStream& operator=(const WinsockStream&) = delete;

  bool WriteAll(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      // send takes an int length, so sizes above INT_MAX go out in INT_MAX chunks, and the loop
      // also resumes after a partial send.
      const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
      const int n = ::send(socket_, reinterpret_cast<const char*>(data), chunk, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool ReadAll(std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
      const int n = ::recv(socket_, reinterpret_cast<char*>(data), chunk, 0);
      // A return of zero (the peer closed) or below zero (an error) ends the read with false,
      // which can leave data partly filled.
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Shutdown() override { ::shutdown(socket_, SD_BOTH); }

 private:
  SOCKET socket_;
};

}  // namespace

std::unique_ptr<bridge::IByteStream> ConnectLoopback(std::uint16_t port) {
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return nullptr;
  }
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
  return std::make_unique<WinsockStream>(s);
}

}  // namespace pd::qx
