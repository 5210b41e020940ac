// JSON forms of what the headless protocol reports: the window tree, the open message boxes
// and the simulated hardware.
#pragma once

#include <nlohmann/json.hpp>

#include "frontend/panel_render.h"
#include "window/window_snapshot.h"

namespace pd::sim::frontend {

// "yes", "no", "ok", "cancel" for a message box button id (else the number as text), and
// back (0 when unknown).
std::string ButtonName(int id);
int ButtonIdFromName(const std::string& name);

// One window and its children: hwnd, class, id, text, rect, visible, enabled, focused,
// foreground (top-level), checked (buttons), combo (items, selection, dropped),
// children.
nlohmann::json WindowJson(const WindowSnapshot& window);
nlohmann::json MessageBoxJson(const MessageBoxInfo& box);
// {"width", "height", "windows": [front to back], "boxes": [oldest first]}
nlohmann::json ScreenJson(const ScreenSnapshot& snapshot);
// The simulated hardware, the library's state, the routes and the transfer.
nlohmann::json DeviceJson(const PanelModel& model);

// Finds the window with control id `id` in the tree of `top` (depth first); nullptr when
// none has it.
const WindowSnapshot* FindControl(const WindowSnapshot& top, int id);

}  // namespace pd::sim::frontend
