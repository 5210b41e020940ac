/*
 * Drives probe.exe over pipes and turns its JSON answers into window-system snapshots. Start
 * stores the ChildSpec so that Request can start the probe again after a failed write or a missed
 * deadline. Each Request writes one JSON line and reads one line back through ReadLine, which
 * keeps any unread bytes in buffer_. One mutex serialises Start, Request and Stop, so only one
 * request is in flight at a time. SnapshotFromProbe and WindowFromProbe rebuild the ScreenSnapshot
 * and WindowSnapshot trees, filling absent keys with zeros, empty text or defaults.
 */
#include "host/probe_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.h"

namespace pd::sim::frontend {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Message box styles as MessageBox takes them, rebuilt from what the box shows.
constexpr std::uint32_t kMbOkCancel = 0x1;
constexpr std::uint32_t kMbAbortRetryIgnore = 0x2;
constexpr std::uint32_t kMbYesNoCancel = 0x3;
constexpr std::uint32_t kMbYesNo = 0x4;
constexpr std::uint32_t kMbRetryCancel = 0x5;
constexpr std::uint32_t kMbIconHand = 0x10;
constexpr std::uint32_t kMbIconQuestion = 0x20;
constexpr std::uint32_t kMbIconExclamation = 0x30;
constexpr std::uint32_t kMbIconAsterisk = 0x40;
constexpr std::uint32_t kMbDefButton2 = 0x100;
constexpr std::uint32_t kMbDefButton3 = 0x200;

// A missing key reads as 0 and gives a null handle.
Hwnd HwndOf(const json& j, const char* key) {
  return reinterpret_cast<Hwnd>(static_cast<std::uintptr_t>(j.value(key, std::uint64_t{0})));
}

// Anything but a four-element array gives a default Rect rather than an error.
Rect RectOf(const json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_array() || j[key].size() != 4) return {};
  return Rect{j[key][0].get<std::int32_t>(), j[key][1].get<std::int32_t>(),
              j[key][2].get<std::int32_t>(), j[key][3].get<std::int32_t>()};
}

// Compares the button IDs as a set, so order does not matter: {kIdCancel, kIdOk} still gives
// kMbOkCancel. A set that matches none of these gives 0.
std::uint32_t ButtonsStyle(const std::vector<int>& b) {
  auto is = [&](std::initializer_list<int> ids) {
    return std::is_permutation(b.begin(), b.end(), ids.begin(), ids.end());
  };
  if (is({kIdOk, kIdCancel})) return kMbOkCancel;
  if (is({3, 4, 5})) return kMbAbortRetryIgnore;
  if (is({kIdYes, kIdNo, kIdCancel})) return kMbYesNoCancel;
  if (is({kIdYes, kIdNo})) return kMbYesNo;
  if (is({4, kIdCancel})) return kMbRetryCancel;
  return 0;
}

std::uint32_t IconStyle(const std::string& icon) {
  if (icon == "hand") return kMbIconHand;
  if (icon == "question") return kMbIconQuestion;
  if (icon == "exclamation") return kMbIconExclamation;
  if (icon == "asterisk") return kMbIconAsterisk;
  return 0;
}

// The default button falls back to the first button. Its position adds kMbDefButton2 at index 1 or
// kMbDefButton3 at index 2, and nothing at index 0. Example: buttons {kIdYes, kIdNo, kIdCancel}
// with default kIdNo give kMbYesNoCancel | kMbDefButton2.
MessageBoxInfo BoxFromProbe(const json& b) {
  MessageBoxInfo box;
  box.box = HwndOf(b, "hwnd");
  box.owner = HwndOf(b, "owner");
  box.text = FromUtf8(b.value("text", ""));
  box.caption = FromUtf8(b.value("caption", ""));
  for (const json& id : b.value("buttons", json::array())) box.buttons.push_back(id.get<int>());
  box.defaultButton = b.value("default", box.buttons.empty() ? 0 : box.buttons.front());
  box.type = ButtonsStyle(box.buttons) | IconStyle(b.value("icon", ""));
  const auto at = std::find(box.buttons.begin(), box.buttons.end(), box.defaultButton);
  const auto index = at - box.buttons.begin();
  if (index == 1) box.type |= kMbDefButton2;
  if (index == 2) box.type |= kMbDefButton3;
  box.threadId = b.value("thread", 0u);
  return box;
}

}  // namespace

// Keeps the spec so that later restarts reuse it, and clears stopped_ so that Request may start
// the probe again.
bool ProbeClient::Start(const ChildSpec& spec, std::string* error) {
  std::lock_guard lock(mutex_);
  spec_ = spec;
  stopped_ = false;
  return StartLocked(error);
}

// The caller holds mutex_. Clearing buffer_ drops any partial line left by the previous probe;
// otherwise it would be read as the first answer of the new one.
bool ProbeClient::StartLocked(std::string* error) {
  auto child = ChildProcess::Start(spec_, error);
  if (!child) return false;
  child_ = std::move(*child);
  buffer_.clear();
  broken_ = false;
  return true;
}

// After Stop, broken_ and stopped_ are both set, so Request returns nullopt without restarting
// until Start is called again. Closing stdin first lets the probe end on its own; it is killed
// only if it still runs after 3 s.
void ProbeClient::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  child_.CloseStdin();
  if (!child_.Wait(std::chrono::milliseconds(3000))) child_.Kill();
  broken_ = true;
}

// Returns the first complete line in buffer_, reading more from the probe's stdout until the
// deadline, and strips a trailing CR. A timeout, a poll error, EOF or a read error gives false.
// Bytes after the newline stay buffered for the next call, and all partial reads share the one
// deadline.
bool ProbeClient::ReadLine(std::string* line, Clock::time_point deadline) {
  while (true) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{child_.stdoutFd(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(child_.stdoutFd(), chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Writes the whole line, retrying after short writes and EINTR. A failed write or a missed answer
// marks the probe broken, so the next call restarts it. An answer that is not valid JSON returns
// nullopt but leaves the probe running.
std::optional<json> ProbeClient::Request(const json& request, std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  if (broken_ && !stopped_) {
    // A probe that answered late or went away is replaced: its view of the screen is all
    // the host has, and a late answer would be taken for the next request's.
    child_.Kill();
    StartLocked(nullptr);
  }
  // A failed restart leaves broken_ set, so this returns nullopt.
  if (broken_ || child_.stdinFd() < 0) return std::nullopt;
  const std::string line = request.dump() + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(child_.stdinFd(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      return std::nullopt;
    }
    done += static_cast<std::size_t>(n);
  }
  std::string answer;
  if (!ReadLine(&answer, Clock::now() + timeout)) {
    broken_ = true;
    return std::nullopt;
  }
  json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Recurses into the children, passing this window's handle as their parent; SnapshotFromProbe
// gives top-level windows nullptr. checked and combo are set only when the probe sent them.
WindowSnapshot WindowFromProbe(const json& w, Hwnd parent) {
  WindowSnapshot s;
  s.hwnd = HwndOf(w, "hwnd");
  s.parent = parent;
  s.owner = HwndOf(w, "owner");
  s.className = FromUtf8(w.value("class", ""));
  s.id = w.value("id", 0);
  s.text = FromUtf8(w.value("text", ""));
  s.style = w.value("style", 0u);
  s.exStyle = w.value("exStyle", 0u);
  s.rect = RectOf(w, "rect");
  s.clientRect = RectOf(w, "client");
  s.visible = w.value("visible", false);
  s.enabled = w.value("enabled", false);
  s.focused = w.value("focused", false);
  s.foreground = w.value("foreground", false);
  s.threadId = w.value("thread", 0u);
  s.processId = w.value("process", 0u);
  if (w.contains("checked")) s.checked = w["checked"].get<int>();
  s.pushed = w.value("pushed", false);
  if (w.contains("combo")) {
    const json& c = w["combo"];
    ComboSnapshot combo;
    for (const json& item : c.value("items", json::array())) {
      combo.items.push_back(FromUtf8(item.get<std::string>()));
    }
    combo.selection = c.value("selection", -1);
    combo.dropped = c.value("dropped", false);
    combo.listRect = RectOf(c, "list");
    combo.itemHeight = c.value("itemHeight", 0);
    s.combo = std::move(combo);
  }
  for (const json& child : w.value("children", json::array())) {
    s.children.push_back(WindowFromProbe(child, s.hwnd));
  }
  return s;
}

// The size is read only from a two-element "screen" array. A box is attached to the top-level
// window whose handle matches its own, and every box also stays in messageBoxes.
ScreenSnapshot SnapshotFromProbe(const json& screen) {
  ScreenSnapshot s;
  if (screen.contains("screen") && screen["screen"].size() == 2) {
    s.width = screen["screen"][0].get<int>();
    s.height = screen["screen"][1].get<int>();
  }
  s.foreground = HwndOf(screen, "foreground");
  for (const json& b : screen.value("boxes", json::array())) {
    s.messageBoxes.push_back(BoxFromProbe(b));
  }
  for (const json& w : screen.value("windows", json::array())) {
    WindowSnapshot top = WindowFromProbe(w, nullptr);
    for (const MessageBoxInfo& box : s.messageBoxes) {
      if (box.box == top.hwnd) top.messageBox = box;
    }
    s.windows.push_back(std::move(top));
  }
  return s;
}

}  // namespace pd::sim::frontend
