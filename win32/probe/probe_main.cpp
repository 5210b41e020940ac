// probe.exe: runs beside Parcel Dock in the same Wine session and serves its host (the
// parceldock-sim Wine host) one JSON object per line on standard input and output.
//
// Requests ("op" and its fields), each answered with {"ok":true,...} or {"ok":false,"error"}:
//   screen                        the whole screen (screen_reader.h)
//   window hwnd                   one window and its children ("window": null when gone)
//   key vk up                     a key goes down (up false) or up (up true)
//   tap x y                       a stylus tap at a screen point
//   tapwindow hwnd                a tap in the middle of a window
//   tapitem hwnd index            a tap on an entry of a combo box's open list
//   answer hwnd button            presses a message box button
//   close hwnd                    posts WM_CLOSE
//   keyheld vk                    whether the key is down ("held")
//
// probe.exe --app TITLE | --app-hex UTF16HEX [--entry-hex UTF16HEX]... [--exit-after MS|never]
// [--foreground] plays another program of the terminal instead (stand_in_app.h); each
// --entry-hex adds a line of text below the last.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "input_driver.h"
#include "screen_reader.h"
#include "stand_in_app.h"

namespace {

using nlohmann::json;

HWND HwndOf(const json& request) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(request.value("hwnd", 0ull)));
}

// Text given as UTF-16 code units in hex, four digits each: it reaches the program intact
// whatever code page the host's locale gives Wine for the command line.
std::wstring FromHexUtf16(const std::wstring& hex) {
  std::wstring text;
  for (std::size_t k = 0; k + 4 <= hex.size(); k += 4) {
    text.push_back(static_cast<wchar_t>(std::wcstoul(hex.substr(k, 4).c_str(), nullptr, 16)));
  }
  return text;
}

json Reply(const std::string& error) {
  if (error.empty()) return {{"ok", true}};
  return {{"ok", false}, {"error", error}};
}

json Handle(const json& request) {
  const std::string op = request.value("op", "");
  if (op == "screen") {
    json j = probe::ReadScreen(GetCurrentProcessId());
    j["ok"] = true;
    return j;
  }
  if (op == "window") return {{"ok", true}, {"window", probe::ReadWindow(HwndOf(request))}};
  if (op == "key") {
    probe::SendKey(static_cast<WORD>(request.value("vk", 0)), request.value("up", false));
    return Reply({});
  }
  if (op == "tap") {
    probe::TapAt(request.value("x", 0), request.value("y", 0));
    return Reply({});
  }
  if (op == "tapwindow") return Reply(probe::TapWindow(HwndOf(request)));
  if (op == "tapitem") return Reply(probe::TapListItem(HwndOf(request), request.value("index", 0)));
  if (op == "answer") return Reply(probe::AnswerBox(HwndOf(request), request.value("button", 0)));
  if (op == "close") {
    if (!PostMessageW(HwndOf(request), WM_CLOSE, 0, 0)) return Reply("the window is gone");
    return Reply({});
  }
  if (op == "keyheld") {
    return {{"ok", true}, {"held", probe::KeyHeld(static_cast<WORD>(request.value("vk", 0)))}};
  }
  return Reply("unknown op \"" + op + "\"");
}

int Serve() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    json answer;
    try {
      answer = Handle(json::parse(line));
    } catch (const std::exception& e) {
      answer = Reply(std::string("bad request: ") + e.what());
    }
    const std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring title;
  std::vector<std::wstring> entries;
  int exitDelayMs = 0;
  bool foreground = false;
  bool app = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--app" && i + 1 < argc) {
      app = true;
      title = argv[++i];
    } else if (a == L"--app-hex" && i + 1 < argc) {
      app = true;
      title = FromHexUtf16(argv[++i]);
    } else if (a == L"--entry-hex" && i + 1 < argc) {
      entries.push_back(FromHexUtf16(argv[++i]));
    } else if (a == L"--exit-after" && i + 1 < argc) {
      const std::wstring v = argv[++i];
      exitDelayMs = v == L"never" ? -1 : _wtoi(v.c_str());
    } else if (a == L"--foreground") {
      foreground = true;
    }
  }
  if (app) return probe::RunStandInApp(title, entries, exitDelayMs, foreground);
  // The pointer rests in a corner: a window that opens under it would otherwise take the
  // pointer's entry, on which Wine sets its key state from the X server's and lets go of a
  // key held through SendInput.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  return Serve();
}
