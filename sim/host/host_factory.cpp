/*
 * Builds the host that options.host selects: WineHost for HostKind::Wine, SimHost for any other
 * value, each reporting failure through error.
 */
#include "host/host_factory.h"

#include "host/sim_host.h"
#include "host/wine_host.h"

namespace pd::sim::frontend {

std::unique_ptr<TerminalHost> CreateTerminalHost(const SimOptions& options,
                                                 const std::filesystem::path& root,
                                                 std::string* error) {
  if (options.host == HostKind::Wine) return WineHost::Create(options, root, error);
  return SimHost::Create(options, root, error);
}

}  // namespace pd::sim::frontend
