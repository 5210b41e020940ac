// Questions asked of a screen snapshot: which control has an id, and the names the headless
// protocol gives the buttons of a message box. They read the snapshot only.
#pragma once

#include <string>

#include "window/window_snapshot.h"

namespace pd::sim {

// The window with control id `id` in the tree of `top` (depth first, `top` itself not
// included); nullptr when none has it.
const WindowSnapshot* FindControl(const WindowSnapshot& top, int id);

// The control with `id` in the frontmost visible top-level window that holds one.
const WindowSnapshot* FrontmostControl(const ScreenSnapshot& snapshot, int id);

// "yes", "no", "ok", "cancel" for a message box button id (else the number as text), and
// back (0 when unknown).
std::string ButtonName(int id);
int ButtonIdFromName(const std::string& name);

}  // namespace pd::sim
