/*
 * Implements IByteStream on a POSIX socket descriptor, which the stream owns and closes on
 * destruction, and opens the client's loopback connection.
 */
#include "socket_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pd::bridge {

SocketStream::SocketStream(int fd) : fd_(fd) {
  // TCP_NODELAY sends each small frame at once rather than holding it to combine with later data.
  // A failure here is ignored.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

SocketStream::~SocketStream() { ::close(fd_); }

bool SocketStream::WriteAll(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SocketStream::ReadAll(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd_, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 means the peer closed; partial transfers continue from where they stopped.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// shutdown, not close, so a thread blocked in recv on this descriptor wakes, while the descriptor
// stays valid until destruction.
void SocketStream::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

std::unique_ptr<IByteStream> ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketStream>(fd);
}

}  // namespace pd::bridge
