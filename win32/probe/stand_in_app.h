// The probe can also play another program of the terminal: one top-level window with a
// title (a boot application, the system menu) that closes when asked, after a delay or never.
#pragma once

#include <string>

namespace probe {

// Shows the window and runs until it closes. `exitDelayMs` < 0: a close request is ignored.
// `foreground`: the window takes the foreground when it opens.
int RunStandInApp(const std::wstring& title, int exitDelayMs, bool foreground);

}  // namespace probe
