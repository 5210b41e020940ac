// JSON forms of what the headless protocol reports: the window tree, the open message boxes
// and the simulated hardware. Questions asked of a snapshot are in window/snapshot_query.h.
#pragma once

#include <nlohmann/json.hpp>

#include "frontend/panel_render.h"
#include "window/window_snapshot.h"

namespace pd::sim::frontend {

// One window and its children: hwnd, class, id, text, rect, visible, enabled, focused,
// foreground (top-level), checked (buttons), combo (items, selection, dropped),
// children.
nlohmann::json WindowJson(const WindowSnapshot& window);
nlohmann::json MessageBoxJson(const MessageBoxInfo& box);
// {"width", "height", "windows": [front to back], "boxes": [oldest first]}
nlohmann::json ScreenJson(const ScreenSnapshot& snapshot);
// The simulated hardware, the library's state, the routes and the transfer.
nlohmann::json DeviceJson(const PanelModel& model);

}  // namespace pd::sim::frontend
