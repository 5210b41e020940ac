// A simulated terminal root in a fresh temporary folder with a transfer service on it, and
// hosts (curl, raw sockets) to push to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sim_clock.h"
#include "transfer/host_client.h"
#include "transfer/http_transfer_service.h"

namespace pd::testing {

using sim::BoundRoutes;
using sim::HttpTransferService;
using sim::SimClock;
using sim::TransferConfig;

// What the listen callback saw (a plain function pointer cannot carry a context).
struct CallbackLog {
  std::atomic<int> calls{0};
  std::atomic<int> event{0};
  std::atomic<int> param{-1};
  std::atomic<std::thread::id> thread{};
};
CallbackLog& Callbacks();
std::int32_t OnHostConnected(std::int32_t event, std::int32_t param);

BoundRoutes OnlyRoute(int route);

// A free loopback port below the kernel's ephemeral range, so that no other socket is given
// it by chance while a test has released it (a client may even connect to itself through a
// released ephemeral port).
std::uint16_t QuietFreePort();

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  HttpTransferService& Start(SimClock& clock, BoundRoutes routes = OnlyRoute(1));
  HttpTransferService& Service() { return *service_; }
  void Stop() { service_.reset(); }

  // Runs Listen on a thread of its own.
  std::future<std::int32_t> ListenAsync(std::int32_t seconds = 50);

  // The URL and the extra curl arguments that reach `route`.
  std::string Url(int route, const std::string& path = "/") const;
  std::vector<std::string> Curl(int route, std::vector<std::string> args,
                                const std::string& path = "/") const;

  std::filesystem::path HostFile(const std::string& name, const std::string& content);
  void PutReceived(const std::string& name, const std::string& content);
  std::string Received(const std::string& name) const;
  std::vector<std::string> ReceivedNames() const;
  std::vector<std::string> StagingNames() const;

  // Polls `done` (a guard against hangs, not a timing check).
  static void WaitUntil(const std::function<bool()>& done, const char* what);

  std::filesystem::path root_;
  std::filesystem::path receive_;
  std::filesystem::path host_;
  TransferConfig config_;

 private:
  std::unique_ptr<HttpTransferService> service_;
};

}  // namespace pd::testing
