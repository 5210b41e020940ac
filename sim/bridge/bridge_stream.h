// A connected byte stream and the reading and writing of whole messages on it. Portable:
// the Windows DLLs put it on a Winsock socket, the Linux side on a POSIX socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge_protocol.h"

namespace pd::bridge {

class IByteStream {
 public:
  virtual ~IByteStream() = default;
  // Each returns true only when every byte went or came; false once the peer is gone.
  virtual bool WriteAll(const std::uint8_t* data, std::size_t size) = 0;
  virtual bool ReadAll(std::uint8_t* data, std::size_t size) = 0;
  // Ends the conversation in both directions; a blocked ReadAll returns false. Callable
  // from any thread.
  virtual void Shutdown() = 0;
};

bool WriteMessage(IByteStream& stream, const Message& message);

enum class ReadStatus {
  kOk,
  kClosed,     // the peer is gone
  kTooLong,    // the length prefix exceeds the limit; the stream cannot be followed further
  kMalformed,  // a whole body arrived but does not decode; the next frame can be read
};

ReadStatus ReadMessage(IByteStream& stream, Message& message);

}  // namespace pd::bridge
