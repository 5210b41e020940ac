// The simulated terminal's transfer service: hosts push files to the terminal over HTTP/1.1
// with curl as the client. Route 0 (USB cradle) listens on a Unix domain socket, routes 1
// (LAN) and 2 (wireless LAN) on TCP ports of 127.0.0.1 only, each while the terminal
// library says the route is bound.
//
//   curl -T FILE http://127.0.0.1:50080/                    one file over the LAN route
//   curl -T FILE http://127.0.0.1:50081/NAME                one file, stored as NAME
//   curl --unix-socket ROOT/usb-cradle.sock -T FILE http://terminal/
//   curl -F f=@a -F f=@b http://127.0.0.1:50080/            several files as one transfer
//
// A PUT (or a non-multipart POST) stores its body under the last segment of the URL path,
// percent-decoded. A multipart POST stores every part that has a filename, all or nothing.
// Each connection carries one request. A push that arrives while no Listen runs waits up to
// pendingPushMs for the next one. Results and answers: see transfer_config.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/sim_clock.h"
#include "terminal/transfer_service.h"
#include "transfer/transfer_config.h"

namespace pd::sim {

class HttpTransferService final : public ITransferService {
 public:
  // Creates the receive and staging folders when missing (the staging folder again whenever
  // it is found missing later) and removes the temporary files a crashed run left there.
  // Nothing is bound until SetBoundRoutes allows a route.
  HttpTransferService(SimClock& clock, TransferConfig config);
  // Ends a pending Listen (it returns -1), answers waiting hosts with 503, stops the
  // listeners and joins every thread.
  ~HttpTransferService() override;
  HttpTransferService(const HttpTransferService&) = delete;
  HttpTransferService& operator=(const HttpTransferService&) = delete;

  std::int32_t Listen(std::int32_t waitSeconds, Comm2ListenCallback callback) override;
  std::int32_t Cancel() override;
  void SetBoundRoutes(const BoundRoutes& routes) override;

  // Thread-safe snapshot for the simulator's screen.
  TransferProgress Progress() const;
  // TCP port of route 1 or 2 while it is bound; 0 otherwise (and for route 0).
  std::uint16_t BoundPort(int route) const;
  // TCP port of route 1 or 2: the bound one while bound, else the one its next bind tries
  // (the configured port, or with 0 the port picked at its last bind); 0 when it is yet to
  // be picked.
  std::uint16_t PortOf(int route) const;
  // Whether the route's listener is open.
  bool IsBound(int route) const;
  // Connections of the route being served (up to maxConnectionsPerRoute).
  int Connections(int route) const;
  const std::filesystem::path& SocketPath() const;
  // Why the last bind failed (empty when every requested route is bound).
  std::string LastBindError() const;
  // Why route `route` did not open the last time it was wanted, as the operator should read
  // it: "port 50080 in use", "socket path too long (...)", "a file is in the socket's place:
  // ..."; "" once it has opened (or was never refused).
  std::string BindError(int route) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pd::sim
