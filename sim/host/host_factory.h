// Picks what runs Parcel Dock for parceldock-sim: the simulated terminal in this process
// (SimHost) or parceldock.exe under Wine (WineHost), as `options.host` names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/host_options.h"
#include "host/terminal_host.h"

namespace pd::sim::frontend {

// Builds the terminal on `root` (already prepared) for the host `options.host` names;
// nullptr with `error` set when it cannot be built.
std::unique_ptr<TerminalHost> CreateTerminalHost(const SimOptions& options,
                                                 const std::filesystem::path& root,
                                                 std::string* error);

}  // namespace pd::sim::frontend
