// Everything the program needs of the world, by role. One Platform is handed to a program
// instance; the terminal (real or simulated) supplies the implementations.
#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/window_system.h"

namespace pd {

// Declared in terminal/terminal_library.h, which sits beside the ports rather than below
// them: code that calls the terminal's libraries includes it.
class ITerminalLibrary;

struct Platform {
  IRegistry& registry;
  IFileSystem& files;
  IClock& clock;
  IWindowSystem& windows;
  IKernel& kernel;
  ITerminalLibrary& terminal;
};

}  // namespace pd
