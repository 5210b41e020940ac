// The ports of the simulated terminal for the port conformance cases: a window system and a
// kernel on a manual clock, the test process registered as the program.
#include "base/sim_clock.h"
#include "port_conformance.h"
#include "window/sim_kernel.h"
#include "window/sim_window_system.h"

namespace pd::testing {
namespace {

constexpr const WChar* kProgramName = u"pd_port_conformance.exe";

class SimPortPair final : public PortPair {
 public:
  SimPortPair() { kernel_.RegisterProgramProcess(kProgramName); }
  IWindowSystem& Windows() override { return ws_; }
  IKernel& Kernel() override { return kernel_; }
  WString ProgramName() override { return kProgramName; }

 private:
  sim::ManualClock clock_;
  sim::SimWindowSystem ws_{clock_};
  sim::SimKernel kernel_{clock_, ws_};
};

}  // namespace

std::unique_ptr<PortPair> MakePortPair() { return std::make_unique<SimPortPair>(); }
const char* ImplementationName() { return "sim"; }

}  // namespace pd::testing
