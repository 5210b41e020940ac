// The probe can also play another program of the terminal: one top-level window with a
// title (a boot application, the system menu) that closes when asked, after a delay or never,
// and lists lines of text (the system menu's entries) one below the other.
#pragma once

#include <string>
#include <vector>

namespace probe {

// Shows the window and runs until it closes. `entries`: one static control per line, top to
// bottom, with control ids 1, 2, ... in that order. `exitDelayMs` < 0: a close request is
// ignored. `foreground`: the window takes the foreground when it opens.
int RunStandInApp(const std::wstring& title, const std::vector<std::wstring>& entries,
                  int exitDelayMs, bool foreground);

}  // namespace probe
