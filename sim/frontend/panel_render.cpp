#include "frontend/panel_render.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

namespace pd::sim::frontend {
namespace {

class Writer {
 public:
  Writer(CellGrid& grid) : grid_(grid) {}

  bool Full() const { return row_ >= grid_.rows(); }

  void Heading(const std::string& text) {
    if (Full()) return;
    grid_.Put(0, row_++, text, Attr{Role::Accent, kFlagBold});
  }
  void Line(const std::string& text, Role role = Role::Panel, std::uint8_t flags = 0) {
    if (Full()) return;
    grid_.Put(1, row_++, text, Attr{role, flags});
  }
  // A long text cut into lines of the panel's width.
  void Wrapped(const std::string& text, Role role = Role::Panel) {
    std::u32string rest = DecodeUtf8(text);
    const int width = std::max(grid_.columns() - 2, 8);
    while (!rest.empty() && !Full()) {
      std::u32string line;
      int w = 0;
      std::size_t i = 0;
      for (; i < rest.size(); ++i) {
        const int cw = CharWidth(rest[i]);
        if (w + cw > width) break;
        w += cw;
        line.push_back(rest[i]);
      }
      rest.erase(0, i);
      grid_.Put(1, row_++, EncodeUtf8(line), Attr{role, kFlagNone});
      if (i == 0) break;
    }
  }
  void Gap() {
    if (!Full()) ++row_;
  }
  int RowsLeft() const { return grid_.rows() - row_; }

 private:
  CellGrid& grid_;
  int row_ = 0;
};

const char* YesNo(bool b, const char* yes, const char* no) { return b ? yes : no; }

}  // namespace

std::string UsbModeName(std::int32_t mode) {
  switch (mode) {
    case 2: return "LAN";
    case 3: return "COM";
    default: return "mode " + std::to_string(mode);
  }
}

std::string DeviceName(std::int32_t device) {
  switch (device) {
    case 0: return "none";
    case 4: return "network";
    case 6: return "USB unit";
    default: return std::to_string(device);
  }
}

std::string LinkSummary(const TerminalState& s) {
  std::vector<std::string> up;
  if (s.usbOpen == 1 && s.usbMode == 3 && s.cradleDocked) up.push_back("USB connected");
  if (s.usbOpen == 1 && s.usbMode == 2 && s.lanCablePlugged) up.push_back("LAN link up");
  if (s.wlanOn && s.wlanAssociated) up.push_back("WLAN link up");
  if (up.empty()) return "no link";
  std::string out;
  for (const auto& u : up) out += (out.empty() ? "" : ", ") + u;
  return out;
}

std::string HumanBytes(std::uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f KiB", bytes / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  }
  return buf;
}

std::string ProgressBar(std::uint64_t done, std::optional<std::uint64_t> total, int width) {
  const int inner = std::max(width - 2, 1);
  int filled = 0;
  if (total && *total > 0) {
    filled = static_cast<int>(std::min<std::uint64_t>(done, *total) * inner / *total);
  } else if (total && *total == 0) {
    filled = inner;
  }
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(inner - filled), '-') + "]";
}

CellGrid RenderPanel(const PanelModel& m, int columns, int rows) {
  CellGrid grid(columns, rows, Attr{Role::Panel, kFlagNone});
  Writer w(grid);
  const TerminalState& d = m.device;

  w.Heading("Terminal  (Parcel Dock: " + m.programState + ")");
  w.Line(std::string("Cradle ") + YesNo(d.cradleDocked, "docked", "undocked") + "  LAN cable " +
         YesNo(d.lanCablePlugged, "plugged", "unplugged"));
  w.Line(std::string("WLAN ") + YesNo(d.wlanOn, "on", "off") + ", " +
         YesNo(d.wlanAssociated, "associated", "not associated"));
  w.Line("USB unit " +
         (d.usbOpen == 1 ? "open " + UsbModeName(d.usbMode) : std::string("closed")) +
         "  device " + DeviceName(d.commDevice));
  w.Line("Link: " + LinkSummary(d));
  if (m.f1Held) w.Line("F1 held (until the next answer)", Role::Warning, kFlagBold);
  if (m.systemMenuOpen) w.Line("System menu open", Role::Accent);
  w.Gap();

  w.Heading("Transfer");
  const TransferProgress& p = m.progress;
  if (!m.transferServiceRunning) {
    w.Line("transfer service not running");
  } else if (p.inProgress) {
    w.Line("receiving " + ToUtf8(p.fileName));
    char rate[48];
    std::snprintf(rate, sizeof rate, "%s/s", HumanBytes(static_cast<std::uint64_t>(
                                                 std::max(m.rateBytesPerSecond, 0.0)))
                                                 .c_str());
    w.Line(ProgressBar(p.bytesReceived, p.expectedBytes, std::min(columns - 2, 24)));
    w.Line(HumanBytes(p.bytesReceived) +
           (p.expectedBytes ? " of " + HumanBytes(*p.expectedBytes) : std::string{}) + ", " +
           rate);
  } else {
    std::string s = p.listening ? "waiting for a host" : "not listening";
    if (p.pendingPushes > 0) s += ", " + std::to_string(p.pendingPushes) + " push(es) waiting";
    w.Line(s);
    if (!p.fileName.empty()) {
      w.Line("last: " + ToUtf8(p.fileName) + " (result " + std::to_string(p.lastResult) + ")");
    }
  }
  w.Gap();

  w.Heading("Push a file");
  if (m.curlCommand.empty()) {
    w.Line("no route open (start standby)");
  } else {
    w.Wrapped(m.curlCommand, Role::Accent);
  }
  w.Gap();

  w.Heading("Receive folder \\FlashDisk\\QX_FILES\\drv1");
  if (m.files.empty()) w.Line("(empty)");
  const std::size_t maxFiles = 4;
  for (std::size_t i = 0; i < m.files.size() && i < maxFiles; ++i) {
    w.Line(m.files[i].name + "  " + HumanBytes(m.files[i].size));
  }
  if (m.files.size() > maxFiles) w.Line("... " + std::to_string(m.files.size() - maxFiles) + " more");
  w.Gap();

  w.Heading("Update service");
  if (!m.lastMaintenance) {
    w.Line("not called");
  } else {
    const MaintenanceRequest& r = *m.lastMaintenance;
    w.Line("called " + std::to_string(m.maintenanceCount) + "x; would install:");
    if (r.requestFileFound) {
      w.Wrapped(ToUtf8(r.fileName));
      w.Line("PkxDelete=" + ToUtf8(r.pkxDelete) + " NoDispEnd=" + ToUtf8(r.noDispEnd));
    } else {
      w.Line("no request file", Role::Warning);
    }
  }
  w.Gap();

  // The keys take the last lines; the calls fill what is left between.
  static const char* kKeys[] = {
      "Keys: arrows Enter Bksp Esc Tab Space; click=tap",
      "F1 hold  F2 cradle  F3 cable  F4 WLAN assoc",
      "F5 system menu  F6 boot apps  F7 start program",
      "F10 or Ctrl-Q: power the terminal off",
  };
  const int keyRows = static_cast<int>(std::size(kKeys)) + 1;
  const int callRows = w.RowsLeft() - keyRows - 1;
  if (callRows > 0) {
    w.Heading("Library calls");
    const std::size_t n = std::min<std::size_t>(m.lastCalls.size(), static_cast<std::size_t>(callRows));
    for (std::size_t i = m.lastCalls.size() - n; i < m.lastCalls.size(); ++i) {
      w.Line(m.lastCalls[i], Role::Panel, kFlagDim);
    }
    while (w.RowsLeft() > keyRows) w.Gap();
  }
  if (!m.note.empty()) {
    w.Line(m.note, Role::Warning);
  } else {
    w.Gap();
  }
  for (const char* k : kKeys) w.Line(k, Role::Accent);
  return grid;
}

}  // namespace pd::sim::frontend
