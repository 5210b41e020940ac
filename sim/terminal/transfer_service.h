// What the simulated terminal library hands its transfer calls to. The stand-in alone
// answers qxComm2ListenCB from its script; with a transfer service attached, hosts push real
// files over the transports and the listen waits for them.
#pragma once

#include <cstdint>

#include "terminal/terminal_library.h"

namespace pd::sim {

// Results of a listen besides those the program names (the whole table of the simulated
// results is in transfer/transfer_config.h).
// No route is bound: the listen starts while none is, or the last one closes during it.
inline constexpr std::int32_t kListenNoRoute = -264;
// The link of the route was lost (cradle undocked, LAN cable unplugged, wireless association
// dropped) while the listen waited or a transfer arrived, or was down when it started.
inline constexpr std::int32_t kListenLinkLost = -265;

// Which transports may accept hosts, derived from the terminal library's state: route 0 needs
// the USB unit open in COM mode with device 6 selected and the terminal in its cradle; route 1
// the USB unit open in LAN mode with device 4 and the LAN cable plugged; route 2 the wireless
// LAN on and associated with device 4. A route whose link goes down closes like any other.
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
