// The bridge to the terminal library on the Linux side, one per DLL: the DLL's exports
// forward every call to it. It connects to PD_QX_BRIDGE (127.0.0.1:PORT) on first use.
#pragma once

#include "terminal/terminal_library.h"

namespace pd::qx {

ITerminalLibrary& Bridge();

// Drops the calling thread's connection (called when a thread of the process ends).
void ReleaseThreadConnection();

}  // namespace pd::qx
