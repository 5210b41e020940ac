/*
 * Keeps the terminal's boot applications in the simulated registry, and starts and ends them as
 * kernel processes. Configure writes the BootApl entries and remembers each named app's exit
 * delay. StartAll reads the entries back, so apps set in the registry alone also start, and
 * records each pid under its upper-cased name, which Running and EndAll use. The system menu is a
 * window opened through the kernel; it counts as open when a window's text equals the localized
 * title.
 */
#include "host/boot_apps.h"

#include <cstring>

#include "base/sim_registry.h"
#include "base/text.h"
#include "platform/registry.h"
#include "terminal/sim_terminal.h"
#include "window/sim_kernel.h"

namespace pd::sim::frontend {
namespace {

// Little-endian layout of a DWORD value: 0x12345678 becomes the bytes 78 56 34 12.
std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// UTF-16LE bytes ending in a two-byte terminator: u"A" gives 41 00 00 00.
std::vector<std::uint8_t> TextBytes(const WString& text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

WString TextOf(const std::vector<std::uint8_t>& bytes) {
  WString out;
  // Reads byte pairs up to the first zero character; a trailing odd byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Entry 3 with u"Path" gives BootApl3Path.
WString EntryName(int entry, const char16_t* what) {
  return u"BootApl" + FromUtf8(std::to_string(entry)) + what;
}

}  // namespace

WString SystemMenuTitle(std::uint16_t language) {
  // 2052 gives the Chinese title and 1033 the English one; any other language falls through to
  // Japanese.
  if (language == 2052) return u"QX终端系统菜单";
  if (language == 1033) return u"QX System Menu";
  return u"QXシステムメニュー";
}

std::vector<WString> SystemMenuEntries(std::uint16_t language) {
  if (language == 2052) {
    return {u"通讯设置", u"启动程序", u"屏幕与背光", u"日期和时间", u"电源管理", u"版本信息"};
  }
  if (language == 1033) {
    return {u"Communication", u"Boot applications", u"Display and backlight", u"Date and time",
            u"Power management", u"Version information"};
  }
  return {u"通信設定", u"起動アプリケーション", u"画面とバックライト", u"日付と時刻",
          u"電源管理", u"バージョン情報"};
}

// Example: a command with the quoted path \Windows\Scan.exe followed by arguments gives Scan.exe;
// an unclosed quote gives an empty name, which ConfiguredExecutables skips.
WString ExecutableOfCommand(const WString& command) {
  WString path = command;
  if (!path.empty() && path.front() == u'"') {
    const auto close = path.find(u'"', 1);
    path = close == WString::npos ? WString{} : path.substr(1, close - 1);
  }
  const auto slash = path.find_last_of(u'\\');
  return slash == WString::npos ? path : path.substr(slash + 1);
}

BootApps::BootApps(SimTerminal& terminal, std::uint16_t language)
    : terminal_(terminal), language_(language) {}

bool BootApps::Configure(const std::vector<BootAppOption>& apps, std::string* error) {
  // An empty list leaves whatever the registry already holds.
  if (apps.empty()) return true;
  if (apps.size() > kBootAplEntries) {
    if (error) *error = "at most 5 boot applications (--boot-app) can be configured";
    return false;
  }
  SimRegistry& reg = terminal_.registry();
  auto put = [&](const WString& name, std::uint32_t type, std::vector<std::uint8_t> data) {
    const auto current = reg.GetValue(kBootAplKey, name);
    // A value that already has the same type and bytes is not written again.
    if (current && current->type == type && current->data == data) return true;
    return reg.PutValue(kBootAplKey, name, type, std::move(data)) == kErrorSuccess;
  };
  std::lock_guard lock(mutex_);
  for (int entry = 1; entry <= kBootAplEntries; ++entry) {
    // Entries past the list get Select 0, but their Path value is left as it was.
    const bool used = entry <= static_cast<int>(apps.size());
    bool ok = put(EntryName(entry, u"Select"), kRegDword, DwordBytes(used ? 1 : 0));
    if (used) {
      const BootAppOption& app = apps[static_cast<std::size_t>(entry - 1)];
      const WString name = FromUtf8(app.name);
      ok = ok && put(EntryName(entry, u"Path"), kRegSz, TextBytes(u"\\Windows\\" + name));
      // Delays are keyed by the upper-cased name, so StartAll can match registry paths whatever
      // their case.
      exitDelays_[ToUpper(name)] = app.exitDelayMs;
    }
    if (!ok) {
      if (error) *error = "the boot applications cannot be written to the registry: " +
                          reg.LastSaveError();
      return false;
    }
  }
  return true;
}

std::vector<WString> BootApps::ConfiguredExecutables() {
  std::vector<WString> out;
  SimRegistry& reg = terminal_.registry();
  for (int entry = 1; entry <= kBootAplEntries; ++entry) {
    const auto select = reg.GetValue(kBootAplKey, EntryName(entry, u"Select"));
    // An entry is in use only when its Select value has at least four bytes and those four bytes,
    // read in host byte order, equal 1.
    if (!select || select->data.size() < 4) continue;
    std::uint32_t v = 0;
    std::memcpy(&v, select->data.data(), 4);
    if (v != 1) continue;
    const auto path = reg.GetValue(kBootAplKey, EntryName(entry, u"Path"));
    if (!path) continue;
    const WString exe = ExecutableOfCommand(TextOf(path->data));
    if (!exe.empty()) out.push_back(exe);
  }
  return out;
}

std::string BootApps::StartAll() {
  SimKernel& kernel = terminal_.kernel();
  const std::vector<WString> executables = ConfiguredExecutables();
  if (executables.empty()) return "no boot applications configured";
  std::lock_guard lock(mutex_);
  for (const WString& exe : executables) {
    // Parcel Dock is skipped here; the caller starts it as the terminal's own program.
    if (EqualsIgnoreCase(exe, SimTerminal::kProgramExecutable)) continue;
    const WString key = ToUpper(exe);
    auto running = processes_.find(key);
    // A name whose recorded pid is still running is not started twice.
    if (running != processes_.end() && kernel.IsProcessRunning(running->second)) continue;
    // A name that Configure never saw starts with a delay of 0; a configured app keeps its stored
    // value, which may be empty.
    std::optional<std::uint32_t> delay = 0;
    if (auto d = exitDelays_.find(key); d != exitDelays_.end()) delay = d->second;
    WString title = exe;
    // The title drops a trailing .exe in any case, so Scan.exe gives Scan.
    if (title.size() > 4 && EqualsIgnoreCase(title.substr(title.size() - 4), u".exe")) {
      title.resize(title.size() - 4);
    }
    ApplicationOptions options;
    options.activate = false;
    processes_[key] = kernel.StartApplication(exe, title, delay, options);
  }
  return {};
}

bool BootApps::IsConfigured(const WString& executable) {
  for (const WString& exe : ConfiguredExecutables()) {
    if (EqualsIgnoreCase(exe, executable)) return true;
  }
  return false;
}

void BootApps::EndAll() {
  SimKernel& kernel = terminal_.kernel();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, pid] : processes_) kernel.TerminateApplication(pid);
    processes_.clear();
  }
  // Checked after the lock is released; SystemMenuOpen reads only the window list.
  if (SystemMenuOpen()) kernel.CloseSystemMenu();
}

std::vector<std::string> BootApps::Running() {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [name, pid] : processes_) {
    if (terminal_.kernel().IsProcessRunning(pid)) out.push_back(ToUtf8(name));
  }
  return out;
}

std::string BootApps::OpenSystemMenu() {
  if (SystemMenuOpen()) return "the system menu is already open";
  terminal_.kernel().OpenSystemMenu(SystemMenuTitle(language_), SystemMenuEntries(language_));
  return {};
}

std::string BootApps::CloseSystemMenu() {
  if (!SystemMenuOpen()) return "the system menu is not open";
  terminal_.kernel().CloseSystemMenu();
  return {};
}

bool BootApps::SystemMenuOpen() {
  const WString title = SystemMenuTitle(language_);
  for (const auto& w : terminal_.windows().Snapshot().windows) {
    if (w.text == title) return true;
  }
  return false;
}

}  // namespace pd::sim::frontend
