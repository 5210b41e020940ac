// The server takes any bytes a client sends: bad frames get an error message, the
// connection stays usable when the frame could be delimited, and the server goes on serving.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "bridge/bridge_server.h"
#include "bridge/bridge_stream.h"
#include "bridge/recording_library.h"
#include "bridge/socket_stream.h"

namespace pd::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;
using pd::testing::RecordingLibrary;

// Builds the wire frame for `body`: a 4-byte little-endian length, then the body bytes. For
// example, a 3-byte body gives {3, 0, 0, 0, b0, b1, b2}, and an empty body gives just {0, 0, 0,
// 0}.
Bytes Frame(const Bytes& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  Bytes frame = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Expected answers are whole Messages built by MakeError, so the test compares the server's answer
// by equality and not field by field.
Message Error(ErrorCode code) { return MakeError(code); }

class BridgeServerInputTest : public ::testing::Test {
 protected:
  // Each test gets a freshly started server over its own RecordingLibrary; the ASSERT in SetUp
  // stops the test when Start fails.
  void SetUp() override { ASSERT_TRUE(server.Start()); }

  std::unique_ptr<IByteStream> Connect() { return ConnectLoopback(server.Port()); }

  // A valid call on the stream gets its reply.
  void ExpectServed(IByteStream& stream) {
    // The library records this call as "qxComm2SetDev(6)". Running it after each bad frame shows
    // that the same connection still carries requests and replies in order.
    ASSERT_TRUE(WriteMessage(stream, {MessageKind::kCall, FunctionId::kComm2SetDev, {6}}));
    Message reply;
    ASSERT_EQ(ReadMessage(stream, reply), ReadStatus::kOk);
    EXPECT_EQ(reply.kind, MessageKind::kReply);
    EXPECT_EQ(reply.function, FunctionId::kComm2SetDev);
  }

  // Declared before `server`, so the library is built first and destroyed last, outliving the
  // server that is given it.
  RecordingLibrary library;
  BridgeServer server{library};
};

TEST_F(BridgeServerInputTest, BadFramesGetAnErrorAndTheConnectionGoesOn) {
  const struct {
    const char* what;
    Bytes frame;
    ErrorCode error;
  } cases[] = {
      {"empty body", Frame({}), ErrorCode::kMalformed},
      {"unknown kind", Frame({9, 1, 0}), ErrorCode::kMalformed},
      {"unterminated text",
       Frame({1, 17, 4, 2, 1, 0, 0, 0, 'a', 0, 2, 1, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 2, 1,
              0, 0, 0, 0, 0}),
       ErrorCode::kMalformed},
      {"unknown function", Frame({1, 200, 0}), ErrorCode::kUnknownFunction},
      {"function zero", Frame({1, 0, 0}), ErrorCode::kUnknownFunction},
      {"missing argument", Frame({1, 2, 1, 1, 3, 0, 0, 0}), ErrorCode::kBadArguments},
      {"text for a number", Frame({1, 9, 1, 2, 1, 0, 0, 0, 0, 0}), ErrorCode::kBadArguments},
      {"callback result outside a listen", Frame({4, 0, 1, 1, 0, 0, 0, 0}), ErrorCode::kUnexpected},
      {"reply from the client", Frame({2, 3, 1, 1, 0, 0, 0, 0}), ErrorCode::kUnexpected},
  };
  auto stream = Connect();
  ASSERT_NE(stream, nullptr);
  // On one connection, each bad frame's error answer must come back before the valid call that
  // follows it is served.
  for (const auto& c : cases) {
    ASSERT_TRUE(stream->WriteAll(c.frame.data(), c.frame.size())) << c.what;
    Message answer;
    ASSERT_EQ(ReadMessage(*stream, answer), ReadStatus::kOk) << c.what;
    EXPECT_EQ(answer, Error(c.error)) << c.what;
    ExpectServed(*stream);
  }
  // Each pass makes exactly one valid call through ExpectServed, so the count equals the number of
  // cases only if no bad frame reached the library.
  EXPECT_EQ(library.Calls().size(), std::size(cases));  // only the valid calls arrived
}

TEST_F(BridgeServerInputTest, OverlongFrameIsAnsweredAndTheConnectionClosed) {
  auto stream = Connect();
  ASSERT_NE(stream, nullptr);
  // The header announces 0x7FFFFFFF body bytes, followed by only three. The server cannot skip
  // that much, so it must answer and then close.
  const Bytes header = {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  ASSERT_TRUE(stream->WriteAll(header.data(), header.size()));
  Message answer;
  ASSERT_EQ(ReadMessage(*stream, answer), ReadStatus::kOk);
  EXPECT_EQ(answer, Error(ErrorCode::kFrameTooLong));
  // After the error answer, the next read finds the connection closed, not another message.
  EXPECT_EQ(ReadMessage(*stream, answer), ReadStatus::kClosed);

  // A fresh connection is still served, so the refusal ended only the offending connection.
  auto next = Connect();
  ASSERT_NE(next, nullptr);
  ExpectServed(*next);
}

TEST_F(BridgeServerInputTest, ClientGoneMidFrameLeavesTheServerServing) {
  {
    // The stream is destroyed when this block ends, which leaves the server holding a frame that
    // announced more bytes than it got.
    auto stream = Connect();
    ASSERT_NE(stream, nullptr);
    const Bytes partial = {40, 0, 0, 0, 1, 17};  // announces 40 bytes, sends 2
    ASSERT_TRUE(stream->WriteAll(partial.data(), partial.size()));
  }
  auto next = Connect();
  ASSERT_NE(next, nullptr);
  ExpectServed(*next);
  // The unfinished frame never became a call: the only recorded call is the one from ExpectServed.
  EXPECT_EQ(library.Calls(), std::vector<std::string>{"qxComm2SetDev(6)"});
}

TEST_F(BridgeServerInputTest, WrongAnswerToACallbackEndsThatConnectionOnly) {
  std::promise<std::int32_t> libraryGot;
  // Runs on the server's library call. It blocks in callback(1, 0) until the server has the
  // client's result for that callback, then passes what the callback returned to the test.
  library.listen = [&](Comm2ListenCallback callback) {
    libraryGot.set_value(callback(1, 0));
    return 0;
  };
  auto stream = Connect();
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(WriteMessage(*stream, {MessageKind::kCall, FunctionId::kComm2ListenCB, {50, 0, 1}}));
  Message callback;
  ASSERT_EQ(ReadMessage(*stream, callback), ReadStatus::kOk);
  // The server forwards the library's callback arguments (1, 0) with no function id and waits for
  // a kCallbackResult.
  EXPECT_EQ(callback, (Message{MessageKind::kCallback, FunctionId::kNone, {1, 0}}));
  // A new call instead of the callback's result.
  ASSERT_TRUE(WriteMessage(*stream, {MessageKind::kCall, FunctionId::kUSBClose, {}}));
  Message rest;
  EXPECT_EQ(ReadMessage(*stream, rest), ReadStatus::kClosed);
  // get() waits for the library thread. Once that connection broke, the callback returned 0 to the
  // library instead of a client's result.
  EXPECT_EQ(libraryGot.get_future().get(), 0);

  auto next = Connect();
  ASSERT_NE(next, nullptr);
  ExpectServed(*next);
}

TEST_F(BridgeServerInputTest, StopClosesIdleConnections) {
  // Both connections are served and then left idle, so Stop has to close connections that are not
  // in the middle of a request.
  auto a = Connect();
  auto b = Connect();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ExpectServed(*a);
  ExpectServed(*b);
  server.Stop();
  Message m;
  EXPECT_EQ(ReadMessage(*a, m), ReadStatus::kClosed);
  EXPECT_EQ(ReadMessage(*b, m), ReadStatus::kClosed);
  EXPECT_EQ(server.Connections(), 0);
  // After Stop, the port no longer accepts connections.
  EXPECT_EQ(ConnectLoopback(server.Port()), nullptr);
}

}  // namespace
}  // namespace pd::bridge
