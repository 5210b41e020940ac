// The bridge's byte stream on a Winsock TCP socket, and the loopback connection to the
// bridge server.
#pragma once

#include <cstdint>
#include <memory>

#include "bridge_stream.h"

namespace pd::qx {

// Connects to 127.0.0.1:port; nullptr when nothing answers. Winsock must be started.
std::unique_ptr<bridge::IByteStream> ConnectLoopback(std::uint16_t port);

}  // namespace pd::qx
