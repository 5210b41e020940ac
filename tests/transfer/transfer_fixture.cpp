/*
 * Builds each test's simulated terminal: SetUp makes a fresh temporary root and fills config_ from
 * it, Start builds the service on a given clock with the chosen routes bound, and TearDown
 * destroys the service before deleting the root. Tests change config_ between SetUp and Start,
 * because Start is where the service is built from it. While the test acts as a host, ListenAsync
 * runs Listen on its own thread. The listen callback writes one process-wide log, which SetUp
 * clears. WaitUntil polls shared state under a wall-clock guard.
 */
#include "transfer/transfer_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace pd::testing {

// Made on first use and shared by all tests. OnHostConnected writes it from whichever thread runs
// Listen, so every field is atomic.
CallbackLog& Callbacks() {
  static CallbackLog log;
  return log;
}

// Stores the event, its parameter and the calling thread, then counts the call. It returns 1 on
// every call.
std::int32_t OnHostConnected(std::int32_t event, std::int32_t param) {
  Callbacks().event = event;
  Callbacks().param = param;
  Callbacks().thread = std::this_thread::get_id();
  Callbacks().calls.fetch_add(1);
  return 1;
}

// Route 0 is USB, 1 is LAN and 2 is WLAN. Any other number gives a value with no route bound.
BoundRoutes OnlyRoute(int route) {
  BoundRoutes r;
  r.usb = route == 0;
  r.lan = route == 1;
  r.wlan = route == 2;
  return r;
}

// Tries ports from 10000 up to just below the low end of the kernel's ephemeral range, as read
// from the file. For example, a low end of 32768 gives a span of 22768 and ports 10000 to 32767. A
// port counts as free when a loopback bind on it succeeds, and the socket is closed at once.
// Returns 0 when no port binds.
std::uint16_t QuietFreePort() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  // Start at a place that differs between processes running side by side.
  const int span = std::max(1, low - 10'000);
  const int first = 10'000 + static_cast<int>(::getpid() * 7919 % span);
  for (int i = 0; i < span; ++i) {
    // Walks all span ports, starting at first and wrapping back to 10000, so each port is tried
    // once.
    const auto port = static_cast<std::uint16_t>(10'000 + (first - 10'000 + i) % span);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Only host_ is created here. The receive folder is created later, for example by PutReceived.
void TransferFixture::SetUp() {
  char pattern[] = "/tmp/pd-transfer-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  root_ = pattern;
  receive_ = root_ / "FlashDisk" / "QX_FILES" / "drv1";
  host_ = root_ / "host";
  std::filesystem::create_directories(host_);
  config_ = TransferConfig::ForTerminal(root_, receive_);
  // Tests reach the TCP routes through BoundPort, never through a fixed port number.
  config_.lanPort = 0;
  config_.wlanPort = 0;
  // The log outlives each test, so values from an earlier test would otherwise still be there.
  Callbacks().calls = 0;
  Callbacks().event = 0;
  Callbacks().param = -1;
}

void TransferFixture::TearDown() {
  // The service goes first, so the folders it uses are removed only after it is destroyed.
  service_.reset();
  std::error_code ec;
  // This overload reports errors through ec, so a failed removal does not throw inside TearDown.
  std::filesystem::remove_all(root_, ec);
}

// Replaces any running service. A bind error is only a nonfatal expectation, and the service is
// returned anyway.
HttpTransferService& TransferFixture::Start(SimClock& clock, BoundRoutes routes) {
  service_ = std::make_unique<HttpTransferService>(clock, config_);
  service_->SetBoundRoutes(routes);
  EXPECT_EQ(service_->LastBindError(), "");
  return *service_;
}

// The lambda keeps a raw pointer, so the service must not be stopped or replaced before the future
// has been read.
std::future<std::int32_t> TransferFixture::ListenAsync(std::int32_t seconds) {
  HttpTransferService* service = service_.get();
  return std::async(std::launch::async,
                    [service, seconds] { return service->Listen(seconds, &OnHostConnected); });
}

// For route 0, curl gets --unix-socket, so the host name in the URL is only sent, never resolved.
std::string TransferFixture::Url(int route, const std::string& path) const {
  if (route == 0) return "http://terminal" + path;
  return "http://127.0.0.1:" + std::to_string(service_->BoundPort(route)) + path;
}

// The Unix socket option comes first, then the caller's arguments, and the URL always comes last.
std::vector<std::string> TransferFixture::Curl(int route, std::vector<std::string> args,
                                               const std::string& path) const {
  std::vector<std::string> all;
  if (route == 0) all = {"--unix-socket", config_.socketPath.string()};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(Url(route, path));
  return all;
}

std::filesystem::path TransferFixture::HostFile(const std::string& name,
                                                const std::string& content) {
  const auto path = host_ / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

void TransferFixture::PutReceived(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(receive_);
  std::ofstream(receive_ / name, std::ios::binary) << content;
}

// A file that cannot be opened gives "<missing>", so an equality check fails with a readable
// value.
std::string TransferFixture::Received(const std::string& name) const {
  std::ifstream in(receive_ / name, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {
// Any error ends the listing, so a missing folder gives an empty list. The names are sorted so
// that tests can compare them with sorted vectors.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

std::vector<std::string> TransferFixture::ReceivedNames() const { return Names(receive_); }

std::vector<std::string> TransferFixture::StagingNames() const {
  return Names(config_.stagingFolder);
}

// Checks done every millisecond. After 30 seconds of steady-clock time, which the simulated clocks
// cannot move, it records a nonfatal failure and returns, and the test goes on.
void TransferFixture::WaitUntil(const std::function<bool()>& done, const char* what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting until " << what;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace pd::testing
