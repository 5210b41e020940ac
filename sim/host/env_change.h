// The changes of environment a terminal host can make (the headless protocol's "env").
#pragma once

namespace pd::sim::frontend {

enum class EnvChange {
  Dock,
  Undock,
  Plug,
  Unplug,
  Associate,
  Dissociate,
  SystemMenuOpen,
  SystemMenuClose,
  BootAppsStart,
  DiskFull,  // every registry save from now on fails as on a full disk
  DiskOk,    // saves work again
};

}  // namespace pd::sim::frontend
