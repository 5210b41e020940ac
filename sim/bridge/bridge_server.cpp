/*
 * Runs the Linux side of the bridge. An accept thread hands each loopback connection to a Session
 * with its own thread, which reads calls, checks them, runs them on the terminal library through
 * Dispatch and writes the replies. While a session is inside qxComm2ListenCB it is registered as
 * the callback relay, so library callbacks reach ListenTrampoline and go to that client as
 * Callback frames, answered by CallbackResult. The server's mutex guards the session list and each
 * session's finished and listening flags, and changed_ is signalled when they change. Stop refuses
 * new listens, shuts every stream, cancels a waiting listen and joins all threads.
 */
#include "bridge_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "bridge_protocol.h"
#include "bridge_stream.h"
#include "socket_stream.h"

namespace pd::bridge {
namespace {

// Where a library callback made during a listen goes: the connection that asked for it.
class CallbackRelay {
 public:
  // Called on whatever thread the library calls back on; the return value is handed back to the
  // library.
  virtual std::int32_t Relay(std::int32_t event, std::int32_t param) = 0;

 protected:
  // Protected and non-virtual because relays are never destroyed through this base.
  ~CallbackRelay() = default;
};

// The library gets a plain function pointer without context. The listening connection is
// found through the calling thread; a library that calls back on a thread of its own is
// served when exactly one connection is listening.
thread_local CallbackRelay* tListening = nullptr;
// Holds every relay whose session is currently inside a listen. It is consulted only when the
// calling thread has no relay of its own.
std::mutex gListeningMutex;
std::vector<CallbackRelay*> gListening;

// Prefers the calling thread's relay, which is set when the library calls back on the listening
// thread. Otherwise it uses the global list, but only when that list holds exactly one relay. With
// two listens running the owner cannot be told apart, so the library gets 0, just as it does with
// none.
std::int32_t ListenTrampoline(std::int32_t event, std::int32_t param) {
  CallbackRelay* relay = tListening;
  if (relay == nullptr) {
    std::lock_guard lock(gListeningMutex);
    if (gListening.size() == 1) relay = gListening.front();
  }
  return relay != nullptr ? relay->Relay(event, param) : 0;
}

// Registers a relay for the life of one library listen, both for its own thread and in the global
// list. It removes the relay on leaving, even when the dispatch throws.
class ListeningScope {
 public:
  explicit ListeningScope(CallbackRelay* relay) : relay_(relay) {
    tListening = relay;
    std::lock_guard lock(gListeningMutex);
    gListening.push_back(relay);
  }
  ~ListeningScope() {
    tListening = nullptr;
    std::lock_guard lock(gListeningMutex);
    // The constructor added this relay and only this destructor removes it, so find locates the
    // entry.
    gListening.erase(std::find(gListening.begin(), gListening.end(), relay_));
  }
  ListeningScope(const ListeningScope&) = delete;
  ListeningScope& operator=(const ListeningScope&) = delete;

 private:
  CallbackRelay* relay_;
};

// std::get throws bad_variant_access when the value is not an int.
std::int32_t IntOf(const Value& v) { return std::get<std::int32_t>(v); }

// An out integer: the caller's value, or no pointer at all.
class OutInt {
 public:
  // An int from the client means the caller passed a pointer holding that value. Absent means a
  // null pointer, so ptr() gives nullptr and value() reports Absent again.
  explicit OutInt(const Value& v) : given_(std::holds_alternative<std::int32_t>(v)) {
    if (given_) value_ = IntOf(v);
  }
  std::int32_t* ptr() { return given_ ? &value_ : nullptr; }
  Value value() const { return given_ ? Value{value_} : Value{Absent{}}; }

 private:
  bool given_;
  std::int32_t value_ = 0;
};

// An out text buffer of kMaxPath units; reports "untouched" when the library wrote nothing.
class OutText {
 public:
  // Every unit is set to this filler before the call. If the first unit still holds it afterwards,
  // the library is taken to have left the buffer alone, and the reply carries Absent.
  static constexpr WChar kUnwritten = 0xFFFF;
  // A given buffer arrives as int 0; its content is not used, only whether it was given.
  explicit OutText(const Value& v) : given_(std::holds_alternative<std::int32_t>(v)) {
    std::fill(std::begin(buffer_), std::end(buffer_), kUnwritten);
  }
  WChar* ptr() { return given_ ? buffer_ : nullptr; }
  Value value() const {
    if (!given_ || buffer_[0] == kUnwritten) return Absent{};
    // Only the first kMaxPath-1 units are searched, so an unterminated buffer yields at most
    // kMaxPath-1 units. For example, a library writing u"AB" and then 0 gives a two-unit text.
    const WChar* end = std::find(std::begin(buffer_), std::end(buffer_) - 1, WChar{0});
    return std::u16string(buffer_, end);
  }

 private:
  bool given_;
  WChar buffer_[kMaxPath];
};

// Calls the library function the (checked) call names and builds the reply.
Message Dispatch(ITerminalLibrary& lib, const Message& call) {
  // Arguments are read by position as the signature letters describe them, so the call must
  // already fit its signature.
  const std::vector<Value>& a = call.values;
  std::vector<Value> reply;
  switch (call.function) {
    case FunctionId::kUSBGetSetting: {
      // The out integers live in these objects for the call's duration. The reply lists the result
      // first, then each out value in argument order.
      OutInt open(a[0]), mode(a[1]), option(a[2]);
      reply = {lib.qxUSBGetSetting(open.ptr(), mode.ptr(), option.ptr()), open.value(),
               mode.value(), option.value()};
      break;
    }
    case FunctionId::kUSBOpen:
      reply = {lib.qxUSBOpen(IntOf(a[0]), IntOf(a[1]))};
      break;
    case FunctionId::kUSBClose:
      reply = {lib.qxUSBClose()};
      break;
    case FunctionId::kUSBGetConnectStatus: {
      OutInt status(a[0]);
      reply = {lib.qxUSBGetConnectStatus(status.ptr()), status.value()};
      break;
    }
    case FunctionId::kWLANOpen:
      reply = {lib.qxWLANOpen()};
      break;
    case FunctionId::kWLANClose:
      reply = {lib.qxWLANClose()};
      break;
    case FunctionId::kWLANGetStatus: {
      OutInt status(a[0]);
      reply = {lib.qxWLANGetStatus(status.ptr()), status.value()};
      break;
    }
    case FunctionId::kIsAdapterActive:
      reply = {lib.qxIsAdapterActive(IntOf(a[0]))};
      break;
    case FunctionId::kComm2SetDev:
      reply = {lib.qxComm2SetDev(IntOf(a[0]))};
      break;
    case FunctionId::kComm2GetDev: {
      OutInt device(a[0]);
      reply = {lib.qxComm2GetDev(device.ptr()), device.value()};
      break;
    }
    // The client's int 1 for a given callback becomes ListenTrampoline, since the library takes a
    // plain function pointer; the real callback runs on the client.
    case FunctionId::kComm2ListenCB:
      reply = {lib.qxComm2ListenCB(IntOf(a[0]), IntOf(a[1]),
                                   IntOf(a[2]) != 0 ? &ListenTrampoline : nullptr)};
      break;
    case FunctionId::kComm2Cancel:
      reply = {lib.qxComm2Cancel()};
      break;
    case FunctionId::kGetDrivePath: {
      OutText folder(a[1]);
      reply = {lib.qxGetDrivePath(IntOf(a[0]), folder.ptr()), folder.value()};
      break;
    }
    case FunctionId::kGetStatusBarDisplay: {
      OutInt shown(a[0]), bits(a[1]);
      reply = {lib.qxGetStatusBarDisplay(shown.ptr(), bits.ptr()), shown.value(), bits.value()};
      break;
    }
    case FunctionId::kGetStatusBarSize: {
      OutInt height(a[0]), second(a[1]);
      reply = {lib.qxGetStatusBarSize(height.ptr(), second.ptr()), height.value(),
               second.value()};
      break;
    }
    case FunctionId::kMaintenance:
      reply = {lib.qxMaintenance()};
      break;
    case FunctionId::kIniWriteString: {
      // c_str() adds the terminator that the wire value leaves out.
      const auto& s = std::get<std::u16string>(a[0]);
      const auto& k = std::get<std::u16string>(a[1]);
      const auto& v = std::get<std::u16string>(a[2]);
      const auto& f = std::get<std::u16string>(a[3]);
      reply = {lib.qxIniWriteString(s.c_str(), k.c_str(), v.c_str(), f.c_str())};
      break;
    }
    // The id that names no function is answered with a general failure.
    case FunctionId::kNone:
      reply = {kGeneralFailure};
      break;
  }
  return Message{MessageKind::kReply, call.function, std::move(reply)};
}

}  // namespace

// One connection: its stream and thread, the flags the server reads under its own mutex, and its
// role as callback relay during a listen.
class BridgeServer::Session final : public CallbackRelay {
 public:
  explicit Session(int fd) : stream(fd) {}

  // Sends the callback to the client and waits for its result. A client that answers
  // anything else, or is gone, ends the connection; the library then gets 0.
  std::int32_t Relay(std::int32_t event, std::int32_t param) override {
    // Serializes relays coming from several library threads, so each Callback frame is followed by
    // its own CallbackResult on the stream.
    std::lock_guard lock(relayMutex_);
    // Once a relay has failed, the stream is already shut down, so later callbacks return 0 at
    // once.
    if (broken_) return 0;
    if (WriteMessage(stream, Message{MessageKind::kCallback, FunctionId::kNone, {event, param}})) {
      Message answer;
      if (ReadMessage(stream, answer) == ReadStatus::kOk &&
          answer.kind == MessageKind::kCallbackResult && answer.values.size() == 1 &&
          std::holds_alternative<std::int32_t>(answer.values[0])) {
        return IntOf(answer.values[0]);
      }
    }
    // Marking the session broken and shutting the stream makes Serve's next read or write fail.
    // The session then ends once the library's listen returns.
    broken_ = true;
    stream.Shutdown();
    return 0;
  }

  SocketStream stream;
  std::thread thread;
  // Guarded by the server's mutex.
  bool finished = false;
  // True while Serve is inside the library's listen. Stop calls qxComm2Cancel only while some
  // session has it set.
  bool listening = false;

 private:
  std::mutex relayMutex_;
  bool broken_ = false;
};

BridgeServer::BridgeServer(ITerminalLibrary& library) : library_(library) {}

BridgeServer::~BridgeServer() { Stop(); }

// A second start is refused while a listener or accept thread exists. With port 0 the system picks
// the port, and getsockname reads it back into port_, so Address reports the real one.
bool BridgeServer::Start(std::uint16_t port) {
  if (listenFd_ >= 0 || acceptThread_.joinable()) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // Binds to the loopback address only.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  {
    std::lock_guard lock(mutex_);
    // Cleared so that a server stopped earlier can start again; Stop left listenFd_ at -1 and
    // joined the accept thread.
    stopping_ = false;
  }
  acceptThread_ = std::thread(&BridgeServer::AcceptLoop, this);
  return true;
}

std::string BridgeServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

// Finished sessions stay in the list until reaped, so only those still running are counted.
int BridgeServer::Connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(sessions_.begin(), sessions_.end(),
                                        [](const auto& s) { return !s->finished; }));
}

void BridgeServer::AcceptLoop() {
  while (true) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // An accept that fails after Stop has shut the listening socket ends the loop here.
    if (fd < 0) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // When descriptors or memory run out, the loop waits briefly and retries instead of ending
      // the server.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Any other accept error ends accepting; sessions already running go on.
      return;
    }
    // Finished sessions are joined before a new one is added, and outside the lock because join
    // may wait.
    ReapFinished();
    std::lock_guard lock(mutex_);
    // Checked again under the lock, because Stop may have begun after accept returned; such a
    // connection is closed unserved.
    if (stopping_) {
      ::close(fd);
      return;
    }
    auto session = std::make_unique<Session>(fd);
    Session& s = *session;
    sessions_.push_back(std::move(session));
    // The lock is still held, and Serve sets finished under it. So this session cannot be reaped
    // before s.thread is assigned.
    s.thread = std::thread(&BridgeServer::Serve, this, std::ref(s));
  }
}

// Moves finished sessions out of the list under the lock, then joins their threads without it. The
// unique_ptrs in done keep each session alive until its join.
void BridgeServer::ReapFinished() {
  std::list<std::unique_ptr<Session>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // After the splice, it belongs to done, so the next step must come from next.
      auto next = std::next(it);
      if ((*it)->finished) done.splice(done.end(), sessions_, it);
      it = next;
    }
  }
  for (auto& s : done) s->thread.join();
}

// Runs one connection's request loop until the client goes, a write fails or a frame cannot be
// delimited. Malformed bodies and failed checks are answered with an Error, and the loop goes on.
void BridgeServer::Serve(Session& s) {
  while (true) {
    Message call;
    const ReadStatus status = ReadMessage(s.stream, call);
    if (status == ReadStatus::kClosed) break;
    if (status == ReadStatus::kTooLong) {
      // The rest of the stream cannot be delimited: answer and close.
      WriteMessage(s.stream, MakeError(ErrorCode::kFrameTooLong));
      break;
    }
    if (status == ReadStatus::kMalformed) {
      if (!WriteMessage(s.stream, MakeError(ErrorCode::kMalformed))) break;
      continue;
    }
    if (const auto error = CheckCall(call)) {
      if (!WriteMessage(s.stream, MakeError(*error))) break;
      continue;
    }
    Message reply;
    // Once Stop has begun, a new listen gets a general failure instead of entering the library.
    // listening is set in the same locked step, so Stop sees every listen that did enter and can
    // cancel it.
    if (call.function == FunctionId::kComm2ListenCB) {
      bool refused = false;
      {
        std::lock_guard lock(mutex_);
        refused = stopping_;
        s.listening = !refused;
      }
      if (refused) {
        reply = Message{MessageKind::kReply, call.function, {kGeneralFailure}};
      } else {
        {
          // The scope closes before listening is cleared and the reply is written, so this relay
          // leaves the global list as soon as the library's listen returns.
          ListeningScope scope(&s);
          reply = Dispatch(library_, call);
        }
        {
          std::lock_guard lock(mutex_);
          s.listening = false;
        }
        // Wakes Stop, which waits on changed_.
        changed_.notify_all();
      }
    } else {
      reply = Dispatch(library_, call);
    }
    if (!WriteMessage(s.stream, reply)) break;
  }
  // The descriptor itself is closed only when the session is destroyed; shutdown just ends the
  // conversation.
  s.stream.Shutdown();
  {
    std::lock_guard lock(mutex_);
    // Set last. From here ReapFinished or Stop may join and destroy the session.
    s.finished = true;
  }
  changed_.notify_all();
}

// stopping_ is set first so the accept loop and new listens see it. Shutting the listening socket
// then wakes the blocked accept so its thread can be joined.
void BridgeServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  // Closed only after the accept thread has ended, so accept never runs on a closed descriptor.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  std::unique_lock lock(mutex_);
  // Shutting every stream ends sessions blocked on a read. A session inside the library's listen
  // ends only when that listen returns.
  for (auto& s : sessions_) s->stream.Shutdown();
  // A connection waiting in the library's listen ends only when the listen does.
  const auto allFinished = [&] {
    return std::all_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s->finished; });
  };
  while (!allFinished()) {
    const bool listening = std::any_of(sessions_.begin(), sessions_.end(),
                                       [](const auto& s) { return s->listening; });
    // The lock is released around the cancel so the session can take it to clear listening and set
    // finished when its listen returns.
    if (listening) {
      lock.unlock();
      library_.qxComm2Cancel();
      lock.lock();
    }
    // Wakes on changed_ or after 20 ms, so the cancel is repeated while any session is still
    // listening.
    changed_.wait_for(lock, std::chrono::milliseconds(20), allFinished);
  }
  // The moved-from list is cleared so a later Stop finds nothing to join. The threads are joined
  // after unlocking.
  std::list<std::unique_ptr<Session>> done = std::move(sessions_);
  sessions_.clear();
  lock.unlock();
  for (auto& s : done) s->thread.join();
}

}  // namespace pd::bridge
