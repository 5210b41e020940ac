// Helper process for the named-mutex tests: opens a simulated kernel on a terminal root,
// creates the named mutex and prints the last error (0 or 183). With a third argument it
// keeps the mutex until that file exists.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/sim_clock.h"
#include "base/text.h"
#include "window/sim_kernel.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  pd::sim::ManualClock clock;
  pd::sim::SimWindowSystem ws(clock);
  pd::sim::SimKernel kernel(clock, ws, argv[1]);
  const std::u16string name = pd::sim::FromUtf8(argv[2]);
  pd::Handle h = kernel.CreateMutex(nullptr, false, name.c_str());
  std::printf("%u\n", static_cast<unsigned>(kernel.GetLastError()));
  std::fflush(stdout);
  if (argc > 3) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(argv[3]) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (h) kernel.CloseHandle(h);
  return 0;
}
