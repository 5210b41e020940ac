/*
 * Builds the nlohmann::json objects the headless protocol reports. WindowJson recurses into each
 * child and embeds MessageBoxJson when a window carries a message box. ScreenJson maps the
 * snapshot's windows and boxes in the order they are stored. DeviceJson flattens the PanelModel's
 * device state, bound routes, curl command and transfer progress into one object. Optional parts
 * are written only when present, so a missing key means the snapshot had no such value.
 */
#include "frontend/json_dump.h"

#include "base/text.h"
#include "window/snapshot_query.h"

namespace pd::sim::frontend {

using nlohmann::json;

json WindowJson(const WindowSnapshot& w) {
  json j;
  j["hwnd"] = IdFromHandle(w.hwnd);
  j["class"] = ToUtf8(w.className);
  j["id"] = w.id;
  j["text"] = ToUtf8(w.text);
  j["rect"] = {w.rect.left, w.rect.top, w.rect.right, w.rect.bottom};
  j["visible"] = w.visible;
  j["enabled"] = w.enabled;
  j["focused"] = w.focused;
  // Only top-level windows, with a null parent, get "foreground" and "process". Child entries lack
  // these keys.
  if (w.parent == nullptr) {
    j["foreground"] = w.foreground;
    j["process"] = w.processId;
  }
  // The optional check state becomes true for any nonzero value. It is written only when the
  // snapshot has one.
  if (w.checked) j["checked"] = *w.checked != 0;
  if (w.combo) {
    json items = json::array();
    for (const auto& item : w.combo->items) items.push_back(ToUtf8(item));
    j["combo"] = {{"items", items},
                  {"selection", w.combo->selection},
                  {"dropped", w.combo->dropped}};
  }
  if (w.edit) j["edit"] = {{"text", ToUtf8(w.edit->text)}};
  if (w.messageBox) j["messageBox"] = MessageBoxJson(*w.messageBox);
  // A window without children gets no "children" key at all, rather than an empty array.
  if (!w.children.empty()) {
    json children = json::array();
    for (const auto& c : w.children) children.push_back(WindowJson(c));
    j["children"] = std::move(children);
  }
  return j;
}

// Each button id and the default button become names through ButtonName.
json MessageBoxJson(const MessageBoxInfo& box) {
  json buttons = json::array();
  for (int id : box.buttons) buttons.push_back(ButtonName(id));
  // The icon comes from masking the type with 0xF0 and comparing the result with the named icon
  // constants. Bits outside 0xF0 do not affect it, and a masked value matching none of them gives
  // "none".
  return {{"hwnd", IdFromHandle(box.box)},
          {"text", ToUtf8(box.text)},
          {"caption", ToUtf8(box.caption)},
          {"type", box.type},
          {"icon", (box.type & 0xF0) == kMbIconExclamation ? "exclamation"
                   : (box.type & 0xF0) == kMbIconHand       ? "hand"
                   : (box.type & 0xF0) == kMbIconQuestion   ? "question"
                   : (box.type & 0xF0) == kMbIconAsterisk   ? "asterisk"
                                                            : "none"},
          {"buttons", buttons},
          {"default", ButtonName(box.defaultButton)}};
}

json ScreenJson(const ScreenSnapshot& s) {
  json windows = json::array();
  for (const auto& w : s.windows) windows.push_back(WindowJson(w));
  json boxes = json::array();
  for (const auto& b : s.messageBoxes) boxes.push_back(MessageBoxJson(b));
  return {{"width", s.width}, {"height", s.height}, {"windows", windows}, {"boxes", boxes}};
}

json DeviceJson(const PanelModel& m) {
  const TerminalState& d = m.device;
  json j;
  j["cradleDocked"] = d.cradleDocked;
  j["lanCablePlugged"] = d.lanCablePlugged;
  j["wlanAssociated"] = d.wlanAssociated;
  j["usb"] = {{"open", d.usbOpen}, {"mode", d.usbMode}, {"option", d.usbOption}};
  j["wlanOn"] = d.wlanOn;
  j["commDevice"] = d.commDevice;
  j["statusBar"] = {{"shown", d.statusBarShown},
                    {"bits", d.statusBarBits},
                    {"height", d.statusBarHeight}};
  j["link"] = LinkSummary(d);
  // One flag per route, telling whether it is bound: USB, LAN and wireless LAN.
  j["bound"] = {{"usb", m.bound.usb}, {"lan", m.bound.lan}, {"wlan", m.bound.wlan}};
  j["curl"] = m.curlCommand;
  const TransferProgress& p = m.progress;
  json t = {{"listening", p.listening},       {"inProgress", p.inProgress},
            {"route", p.route},               {"file", ToUtf8(p.fileName)},
            {"bytes", p.bytesReceived},       {"filesDone", p.filesDone},
            {"pendingPushes", p.pendingPushes}, {"lastResult", p.lastResult}};
  // "expected" is always present. It is null when the progress has no expected size.
  t["expected"] = p.expectedBytes ? json(*p.expectedBytes) : json(nullptr);
  j["transfer"] = std::move(t);
  j["f1Held"] = m.f1Held;
  j["systemMenuOpen"] = m.systemMenuOpen;
  j["program"] = m.programState;
  j["maintenanceCalls"] = m.maintenanceCount;
  j["problems"] = m.problems;
  return j;
}

}  // namespace pd::sim::frontend
