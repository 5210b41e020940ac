// The side panel of parceldock-sim: the simulated hardware, the transfer in progress, the
// receive folder, how to push a file, the last library calls, the update service and the
// keys. A pure function of a PanelModel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend/cell_grid.h"
#include "host/host_views.h"

namespace pd::sim::frontend {

// Words for the panel and the headless dumps.
std::string UsbModeName(std::int32_t mode);
std::string DeviceName(std::int32_t device);
// "USB connected", "LAN link up", ... for the state as the terminal library sees it.
std::string LinkSummary(const TerminalState& s);
// The wireless LAN in words that cannot contradict each other: "WLAN radio off (access
// point in reach)", "WLAN radio on, associated", "WLAN radio on, not associated".
std::string WlanSummary(const TerminalState& s);
// "12.3 KiB" style sizes.
std::string HumanBytes(std::uint64_t bytes);
// "[#####-----]" bar of `width` cells for done/total (no total: an empty bar).
std::string ProgressBar(std::uint64_t done, std::optional<std::uint64_t> total, int width);

// A shell command cut into lines of at most `width` characters that a shell (bash -c, or a
// paste) reads back as the same command: every line but the last ends in " \"; a word longer
// than a line is cut, after a '/' where it can be, with "\" at the line's end (inside single
// quotes "'\", the next line opening the quote again). The lines are meant to be shown from
// their first character, with nothing before them. A leading `home` folder of a path is
// written "~".
std::vector<std::string> ShellLines(const std::string& command, int width,
                                    const std::string& home = {});

// The keys of the simulator, the quit key first, as items that are wrapped together.
const std::vector<std::string>& KeyItems();
// The key items packed into lines of at most `columns`, the quit key first.
std::vector<std::string> KeyLines(int columns);

// The narrowest panel: all key lines fit in it, and the curl command's lines.
inline constexpr int kMinPanelColumns = 20;

// The panel. The key lines take the last rows and are kept first when rows are short (the
// quit key before all else); the sections fill the rows above them in order of use.
CellGrid RenderPanel(const PanelModel& model, int columns, int rows);

}  // namespace pd::sim::frontend
