/*
 * Implements each terminal library call by sending it to a bridge server and copying the reply
 * back. Every method packs its arguments into Values, passing a null out pointer as Absent, and
 * hands them to Call. Call writes one call message on the calling thread's own connection, then
 * reads until the reply, running and answering any relayed callbacks on the way. Connections live
 * in a thread_local table keyed by each client's serial, so threads never share a stream and a
 * failed exchange drops only the current thread's connection. Out values come back through
 * StoreInt or, for the drive path, a bounded text copy.
 */
#include "bridge_client.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <system_error>
#include <thread>

// GCC 12 at -O2 reports the text alternative of a Value copied out of an argument list as
// maybe uninitialised (a known false positive of its std::variant copy); the copies here
// only ever copy the alternative that is set.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pd::bridge {
namespace {

// The caller's current value travels as input. A null pointer becomes Absent, so the server can
// tell the out value is not wanted; the 'o' signature letter accepts either.
Value OutInt(const std::int32_t* p) { return p ? Value{*p} : Value{Absent{}}; }

void StoreInt(const std::vector<Value>& outs, std::size_t index, std::int32_t* p) {
  if (p == nullptr || index >= outs.size()) return;
  // An Absent or missing reply slot leaves the caller's variable as it was.
  if (const auto* v = std::get_if<std::int32_t>(&outs[index])) *p = *v;
}

// A text argument; nullopt for a null pointer or a text too long to carry.
std::optional<std::u16string> TextArg(const WChar* text) {
  if (text == nullptr) return std::nullopt;
  std::u16string s;
  for (; *text != 0; ++text) {
    // Stops at kMaxTextUnits - 1 units. With the terminator the encoder appends, the text is then
    // at most kMaxTextUnits units, the limit DecodeBody enforces.
    if (s.size() + 1 >= kMaxTextUnits) return std::nullopt;
    s.push_back(*text);
  }
  return s;
}

// Runs the program's callback on a thread of our own and waits for it.
std::int32_t RunCallback(Comm2ListenCallback callback, std::int32_t event, std::int32_t param) {
  std::int32_t result = 0;
  try {
    // The lambda writes result by reference, and joining before returning makes sure it has
    // finished. If the thread cannot be started, result stays 0, and that 0 is what the server
    // receives.
    std::thread runner([&] { result = callback(event, param); });
    runner.join();
  } catch (const std::system_error&) {
    // No thread to run it on: the callback is skipped rather than run on the caller's thread.
  }
  return result;
}

// Atomic so that clients built on different threads still get distinct serials. Serial 0 is never
// handed out.
std::atomic<std::uint64_t> gNextSerial{1};

// The calling thread's connections, by client; closed when the thread ends.
thread_local std::map<std::uint64_t, std::unique_ptr<IByteStream>> tStreams;

bool IsCallback(const Message& m) {
  // Only a callback carrying exactly two ints counts as one. Any other shape falls through to the
  // reply check in Call, which rejects it and drops the connection.
  return m.kind == MessageKind::kCallback && m.values.size() == 2 &&
         std::holds_alternative<std::int32_t>(m.values[0]) &&
         std::holds_alternative<std::int32_t>(m.values[1]);
}

}  // namespace

BridgeClient::BridgeClient(Connector connect)
    : connect_(std::move(connect)), serial_(gNextSerial++) {}

// Other threads' connections to this client stay theirs until they end.
BridgeClient::~BridgeClient() { DropThreadStream(); }

IByteStream* BridgeClient::ThreadStream() {
  if (auto it = tStreams.find(serial_); it != tStreams.end()) return it->second.get();
  // With no connector, or a refused connection, nothing is stored, so the thread's next call tries
  // again.
  std::unique_ptr<IByteStream> stream = connect_ ? connect_() : nullptr;
  if (!stream) return nullptr;
  return (tStreams[serial_] = std::move(stream)).get();
}

void BridgeClient::DropThreadStream() {
  auto it = tStreams.find(serial_);
  if (it == tStreams.end()) return;
  it->second->Shutdown();
  tStreams.erase(it);
}

void BridgeClient::ReleaseCurrentThread() { DropThreadStream(); }

std::int32_t BridgeClient::Call(FunctionId function, std::vector<Value> args,
                                std::vector<Value>& outs, Comm2ListenCallback callback) {
  IByteStream* stream = ThreadStream();
  if (stream == nullptr) return kGeneralFailure;
  if (!WriteMessage(*stream, Message{MessageKind::kCall, function, std::move(args)})) {
    // A failed write leaves the stream in an unknown state. It is dropped so that the next call
    // reconnects.
    DropThreadStream();
    return kGeneralFailure;
  }
  while (true) {
    Message message;
    if (ReadMessage(*stream, message) != ReadStatus::kOk) {
      // A read error or malformed frame in mid-call loses step with the server. Dropping the
      // stream makes the next call start clean.
      DropThreadStream();
      return kGeneralFailure;
    }
    if (IsCallback(message)) {
      // Without a callback the server still gets an answer, 0, and the listen can go on.
      const std::int32_t result =
          callback ? RunCallback(callback, std::get<std::int32_t>(message.values[0]),
                                 std::get<std::int32_t>(message.values[1]))
                   : 0;
      const Message answer{MessageKind::kCallbackResult, FunctionId::kNone, {result}};
      if (!WriteMessage(*stream, answer)) {
        DropThreadStream();
        return kGeneralFailure;
      }
      continue;
    }
    // The server refused the call; the connection itself is still in step.
    if (message.kind == MessageKind::kError) return kGeneralFailure;
    if (!ReplyFits(message, function)) {
      DropThreadStream();
      return kGeneralFailure;
    }
    // ReplyFits has made sure values[0] is the int result, so the rest are the out values in
    // signature order. For qxUSBGetSetting, a reply {r, open, mode, option} leaves outs = {open,
    // mode, option}.
    outs.assign(message.values.begin() + 1, message.values.end());
    return std::get<std::int32_t>(message.values[0]);
  }
}

std::int32_t BridgeClient::qxUSBGetSetting(std::int32_t* open, std::int32_t* mode,
                                           std::int32_t* option) {
  std::vector<Value> outs;
  const std::int32_t r =
      Call(FunctionId::kUSBGetSetting, {OutInt(open), OutInt(mode), OutInt(option)}, outs);
  StoreInt(outs, 0, open);
  StoreInt(outs, 1, mode);
  StoreInt(outs, 2, option);
  return r;
}

std::int32_t BridgeClient::qxUSBOpen(std::int32_t mode, std::int32_t option) {
  std::vector<Value> outs;
  return Call(FunctionId::kUSBOpen, {mode, option}, outs);
}

std::int32_t BridgeClient::qxUSBClose() {
  std::vector<Value> outs;
  return Call(FunctionId::kUSBClose, {}, outs);
}

std::int32_t BridgeClient::qxUSBGetConnectStatus(std::int32_t* status) {
  std::vector<Value> outs;
  const std::int32_t r = Call(FunctionId::kUSBGetConnectStatus, {OutInt(status)}, outs);
  StoreInt(outs, 0, status);
  return r;
}

std::int32_t BridgeClient::qxWLANOpen() {
  std::vector<Value> outs;
  return Call(FunctionId::kWLANOpen, {}, outs);
}

std::int32_t BridgeClient::qxWLANClose() {
  std::vector<Value> outs;
  return Call(FunctionId::kWLANClose, {}, outs);
}

std::int32_t BridgeClient::qxWLANGetStatus(std::int32_t* status) {
  std::vector<Value> outs;
  const std::int32_t r = Call(FunctionId::kWLANGetStatus, {OutInt(status)}, outs);
  StoreInt(outs, 0, status);
  return r;
}

std::int32_t BridgeClient::qxIsAdapterActive(std::int32_t adapterKind) {
  std::vector<Value> outs;
  return Call(FunctionId::kIsAdapterActive, {adapterKind}, outs);
}

std::int32_t BridgeClient::qxComm2SetDev(std::int32_t device) {
  std::vector<Value> outs;
  return Call(FunctionId::kComm2SetDev, {device}, outs);
}

std::int32_t BridgeClient::qxComm2GetDev(std::int32_t* device) {
  std::vector<Value> outs;
  const std::int32_t r = Call(FunctionId::kComm2GetDev, {OutInt(device)}, outs);
  StoreInt(outs, 0, device);
  return r;
}

std::int32_t BridgeClient::qxComm2ListenCB(std::int32_t waitSeconds, std::int32_t reserved,
                                           Comm2ListenCallback callback) {
  std::vector<Value> outs;
  // Only whether a callback exists is sent, as 1 or 0 for the 'c' letter. The pointer itself stays
  // here and is run for each relayed event.
  const std::int32_t given = callback != nullptr ? 1 : 0;
  return Call(FunctionId::kComm2ListenCB, {waitSeconds, reserved, given}, outs, callback);
}

std::int32_t BridgeClient::qxComm2Cancel() {
  std::vector<Value> outs;
  return Call(FunctionId::kComm2Cancel, {}, outs);
}

std::int32_t BridgeClient::qxGetDrivePath(std::int32_t drive, WChar* folder) {
  std::vector<Value> outs;
  // The 'O' letter wants 0 as a placeholder when the folder is wanted, and Absent when it is not.
  const Value given = folder != nullptr ? Value{0} : Value{Absent{}};
  const std::int32_t r = Call(FunctionId::kGetDrivePath, {drive, given}, outs);
  if (folder != nullptr && !outs.empty()) {
    if (const auto* text = std::get_if<std::u16string>(&outs[0])) {
      // The text is cut to kMaxPath - 1 units and then terminated, so folder must hold kMaxPath
      // units.
      const std::size_t n = std::min(text->size(), kMaxPath - 1);
      std::copy_n(text->begin(), n, folder);
      folder[n] = 0;
    }
  }
  return r;
}

std::int32_t BridgeClient::qxGetStatusBarDisplay(std::int32_t* shown, std::int32_t* bits) {
  std::vector<Value> outs;
  const std::int32_t r =
      Call(FunctionId::kGetStatusBarDisplay, {OutInt(shown), OutInt(bits)}, outs);
  StoreInt(outs, 0, shown);
  StoreInt(outs, 1, bits);
  return r;
}

std::int32_t BridgeClient::qxGetStatusBarSize(std::int32_t* height, std::int32_t* second) {
  std::vector<Value> outs;
  const std::int32_t r =
      Call(FunctionId::kGetStatusBarSize, {OutInt(height), OutInt(second)}, outs);
  StoreInt(outs, 0, height);
  StoreInt(outs, 1, second);
  return r;
}

std::int32_t BridgeClient::qxMaintenance() {
  std::vector<Value> outs;
  return Call(FunctionId::kMaintenance, {}, outs);
}

std::int32_t BridgeClient::qxIniWriteString(const WChar* section, const WChar* key,
                                            const WChar* value, const WChar* filePath) {
  auto s = TextArg(section), k = TextArg(key), v = TextArg(value), f = TextArg(filePath);
  // Any null or overlong text fails here, without contacting the server.
  if (!s || !k || !v || !f) return kGeneralFailure;
  std::vector<Value> outs;
  return Call(FunctionId::kIniWriteString, {*s, *k, *v, *f}, outs);
}

}  // namespace pd::bridge
