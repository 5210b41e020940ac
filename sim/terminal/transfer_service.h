// What the simulated terminal library hands its transfer calls to. The stand-in alone
// answers qxComm2ListenCB from its script; with a transfer service attached, hosts push real
// files over the transports and the listen waits for them.
#pragma once

#include <cstdint>

#include "terminal/terminal_library.h"

namespace pd::sim {

// Which transports may accept hosts, derived from the terminal library's state: route 0 needs
// the USB unit open in COM mode with device 6 selected; route 1 the USB unit open in LAN mode
// with device 4; route 2 the wireless LAN on with device 4.
struct BoundRoutes {
  bool usb = false;
  bool lan = false;
  bool wlan = false;
  friend bool operator==(const BoundRoutes&, const BoundRoutes&) = default;
};

class ITransferService {
 public:
  virtual ~ITransferService() = default;
  // Blocks the calling thread for at most `waitSeconds` simulated seconds for a host to start
  // a transfer; calls `callback` on the calling thread when one connects; returns 0 once the
  // transfer is complete, or a negative result.
  virtual std::int32_t Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) = 0;
  // Makes a pending Listen return kListenCancelled soon. Callable from any thread.
  virtual std::int32_t Cancel() = 0;
  // Called by the library whenever the bound routes may have changed.
  virtual void SetBoundRoutes(const BoundRoutes& routes) = 0;
};

}  // namespace pd::sim
