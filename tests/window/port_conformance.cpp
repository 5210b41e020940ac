/*
 * Implements the conformance fixture. Each case gets fresh ports and registers a logging window
 * class whose static procedure finds the running fixture through a process-wide pointer. That
 * procedure records every message it receives, with the receiving thread, and then passes it to
 * default processing. Cases create windows through the fixture so that top-level windows and
 * dialogs are destroyed at teardown, pump the queue, and read the log with Take or TakeFor. The
 * log, the filter and the owned list share one mutex because messages may arrive on other threads.
 */
#include "port_conformance.h"

#include <iomanip>
#include <sstream>

namespace pd::testing {

std::string Describe(const std::vector<Seen>& seen) {
  std::ostringstream os;
  for (const auto& m : seen) {
    // std::hex stays in effect until std::dec, so wParam and lParam also print in hex, while the
    // thread id prints in decimal.
    os << "  hwnd=" << m.hwnd << " msg=0x" << std::hex << m.message << " w=0x" << m.wParam
       << " l=0x" << m.lParam << std::dec << " thread=" << m.threadId << "\n";
  }
  return os.str();
}

std::string Narrow(const WString& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      std::ostringstream os;
      os << "\\u" << std::hex << std::setw(4) << std::setfill('0') << static_cast<unsigned>(c);
      out += os.str();
    }
  }
  return out;
}

PortTest*& PortTest::Current() {
  static PortTest* current = nullptr;
  return current;
}

PortTest::PortTest() : ports(MakePortPair()), ws(ports->Windows()), kernel(ports->Kernel()) {
  // Set before RegisterClass and any window creation, because LoggingProc reaches the fixture only
  // through this pointer.
  Current() = this;
  // A second registration of the class in the same process fails on Win32; the procedure
  // is the same static one, so the first registration serves every case.
  ws.RegisterClass(kLogClass, LoggingProc);
}

PortTest::~PortTest() {
  // Destroyed newest first; IsWindow skips handles a case already destroyed, such as the walking
  // window of OwnedWindow.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
    if (ws.IsWindow(*it)) ws.DestroyWindow(*it);
  }
  // Pumped while Current still points here, so messages posted during destruction are still logged
  // rather than dropped.
  Pump();
  Current() = nullptr;
}

std::intptr_t PortTest::LoggingProc(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  PortTest* self = Current();
  // After teardown the pointer is null and messages get 0 without default processing.
  if (self == nullptr) return 0;
  self->Log(h, m, w, l);
  return self->ws.DefWindowProc(h, m, w, l);
}

void PortTest::Log(Hwnd h, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
  const std::uint32_t tid = kernel.GetCurrentThreadId();
  std::lock_guard lk(mu_);
  // An empty filter logs every message.
  if (!watched_.empty() && !watched_.count(m)) return;
  seen_.push_back(Seen{h, m, w, l, tid});
}

Hwnd PortTest::NewWindow(const WChar* title, std::uint32_t style, int x, int y, int width,
                         int height, Hwnd parent, std::uintptr_t id) {
  Hwnd h = ws.CreateWindowEx(0, kLogClass, title, style, x, y, width, height, parent, id, nullptr);
  // Child windows are not recorded, since they go with their parent.
  if (h && !(style & kWsChild)) {
    std::lock_guard lk(mu_);
    owned_.push_back(h);
  }
  return h;
}

Hwnd PortTest::NewDialog(const DialogTemplate& tmpl, WndProc proc, std::intptr_t param,
                         Hwnd parent) {
  Hwnd h = ws.CreateDialogIndirectParam(tmpl, parent, proc, param);
  if (h) {
    std::lock_guard lk(mu_);
    owned_.push_back(h);
  }
  return h;
}

void PortTest::Pump() {
  Msg m;
  while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
    ws.TranslateMessage(&m);
    ws.DispatchMessage(&m);
  }
}

void PortTest::PumpDialog(Hwnd dialog) {
  Msg m;
  while (ws.PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
    if (!ws.IsDialogMessage(dialog, &m)) {
      ws.TranslateMessage(&m);
      ws.DispatchMessage(&m);
    }
  }
}

void PortTest::Watch(std::initializer_list<std::uint32_t> messages) {
  std::lock_guard lk(mu_);
  watched_.insert(messages.begin(), messages.end());
  // Watch only adds to the filter and never removes earlier entries; it also discards what was
  // logged so far.
  seen_.clear();
}

std::vector<Seen> PortTest::Take() {
  std::lock_guard lk(mu_);
  auto out = std::move(seen_);
  // Clearing after the move leaves seen_ in a known empty state.
  seen_.clear();
  return out;
}

std::vector<Seen> PortTest::TakeFor(std::initializer_list<Hwnd> windows) {
  std::set<Hwnd> keep(windows);
  std::vector<Seen> out;
  for (const auto& m : Take()) {
    if (keep.count(m.hwnd)) out.push_back(m);
  }
  return out;
}

Hwnd PortTest::OwnedWindow(Hwnd owner) {
  // NewWindow records it as owned, but it is destroyed below; the destructor's IsWindow check then
  // skips it.
  Hwnd any = NewWindow(nullptr, 0, 0, 0, 0, 0);  // never shown; a handle to walk from
  Hwnd found = nullptr;
  for (Hwnd h = ws.GetWindow(any, kGwHwndFirst); h != nullptr; h = ws.GetWindow(h, kGwHwndNext)) {
    // The first match in window order wins, and nullptr comes back when no window is owned by
    // `owner`.
    if (h != owner && ws.GetWindow(h, kGwOwner) == owner) {
      found = h;
      break;
    }
  }
  ws.DestroyWindow(any);
  return found;
}

}  // namespace pd::testing
