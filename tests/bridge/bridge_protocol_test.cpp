/*
 * Tests the bridge's wire format and its checks. A frame is a 4-byte little-endian body length
 * followed by a body of kind, function and value count bytes, then tagged values: an int as tag 1
 * and four bytes, a text as tag 2, a 4-byte unit count and UTF-16 units ending in a zero. The
 * tests round-trip messages, pin the exact byte layout and length limit, and list bodies the
 * decoder must refuse. CheckCall and ReplyFits match values against each function's signature, and
 * ParseLoopbackAddress accepts only loopback addresses with a port.
 */
#include "bridge/bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pd::bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Strips the header from an encoded frame, leaving the bytes DecodeBody takes.
Bytes Body(const Message& m) {
  Bytes frame = EncodeFrame(m);
  return Bytes(frame.begin() + kHeaderBytes, frame.end());
}

TEST(BridgeProtocolTest, MessagesSurviveEncodingAndDecoding) {
  // The messages cover the smallest int32, an empty text, a surrogate pair, a text one unit under
  // kMaxTextUnits and absent values.
  const std::vector<Message> messages = {
      {MessageKind::kCall, FunctionId::kUSBOpen, {3, -2147483647 - 1}},
      {MessageKind::kCall, FunctionId::kIniWriteString,
       {u"Maintenance", u"", u"更新 \U0001F4E6", std::u16string(kMaxTextUnits - 1, u'x')}},
      {MessageKind::kCall, FunctionId::kUSBGetSetting, {Absent{}, 7, Absent{}}},
      {MessageKind::kReply, FunctionId::kGetDrivePath, {0, u"\\FlashDisk\\QX_FILES\\drv1"}},
      {MessageKind::kCallback, FunctionId::kNone, {1, 0}},
      {MessageKind::kCallbackResult, FunctionId::kNone, {-1}},
      {MessageKind::kError, FunctionId::kNone, {static_cast<std::int32_t>(ErrorCode::kMalformed)}},
      {MessageKind::kReply, FunctionId::kUSBClose, {0}},
  };
  for (const Message& m : messages) {
    const Bytes frame = EncodeFrame(m);
    std::uint8_t header[kHeaderBytes];
    std::copy_n(frame.begin(), kHeaderBytes, header);
    // The length read back from the header must equal the rest of the frame.
    ASSERT_EQ(BodyLength(header), frame.size() - kHeaderBytes);
    const Bytes body = Body(m);
    EXPECT_EQ(DecodeBody(body.data(), body.size()), m);
  }
}

TEST(BridgeProtocolTest, WireLayoutIsLittleEndianWithTaggedValues) {
  const Bytes frame = EncodeFrame({MessageKind::kCall, FunctionId::kUSBOpen, {0x01020304, u"A"}});
  // The length 17 is 3 bytes of kind, function and count, 5 for the tagged int, and 9 for the text
  // (a tag, a 4-byte count of 2, and two 2-byte units).
  const Bytes expected = {
      17, 0, 0, 0,                    // body length
      1, 2, 2,                        // call, qxUSBOpen, two values
      1, 0x04, 0x03, 0x02, 0x01,      // int
      2, 2, 0, 0, 0, 'A', 0, 0, 0,    // text: two units, "A" and the terminator
  };
  EXPECT_EQ(frame, expected);
}

TEST(BridgeProtocolTest, FrameLengthBeyondTheLimitIsRefused) {
  const auto length = [](std::uint32_t n) {
    // Writes n into the header little-endian, low byte first.
    const std::uint8_t header[kHeaderBytes] = {
        static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
        static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    return BodyLength(header);
  };
  EXPECT_EQ(length(kMaxBodyBytes), kMaxBodyBytes);
  // kMaxBodyBytes itself is accepted; one byte more, or the largest uint32, is refused.
  EXPECT_EQ(length(kMaxBodyBytes + 1), std::nullopt);
  EXPECT_EQ(length(0xFFFFFFFF), std::nullopt);
}

TEST(BridgeProtocolTest, MalformedBodiesAreRefused) {
  const struct {
    const char* what;
    Bytes body;
  } cases[] = {
      {"empty", {}},
      {"no value count", {1, 2}},
      {"kind zero", {0, 2, 0}},
      {"kind past the last", {6, 2, 0}},
      {"more values than allowed", {1, 2, static_cast<std::uint8_t>(kMaxValues + 1)}},
      {"fewer values than counted", {1, 2, 2, 1, 0, 0, 0, 0}},
      {"unknown tag", {1, 2, 1, 9, 0, 0, 0, 0}},
      {"int cut short", {1, 2, 1, 1, 0, 0}},
      {"text of no units", {1, 17, 1, 2, 0, 0, 0, 0}},
      {"text without terminator", {1, 17, 1, 2, 1, 0, 0, 0, 'A', 0}},
      {"text with a zero inside", {1, 17, 1, 2, 3, 0, 0, 0, 'A', 0, 0, 0, 0, 0}},
      {"text longer than its bytes", {1, 17, 1, 2, 9, 0, 0, 0, 'A', 0, 0, 0}},
      {"text count beyond the limit", {1, 17, 1, 2, 0, 0, 0, 0x80, 0, 0}},
      {"odd byte in a text", {1, 17, 1, 2, 1, 0, 0, 0, 0}},
      {"byte left over", {2, 3, 1, 1, 0, 0, 0, 0, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeBody(c.body.data(), c.body.size()), std::nullopt) << c.what;
  }
}

TEST(BridgeProtocolTest, CallsAreCheckedAgainstTheSignature) {
  const struct {
    const char* what;
    Message call;
    // A nullopt error means the call fits its function's signature.
    std::optional<ErrorCode> error;
  } cases[] = {
      {"fits", {MessageKind::kCall, FunctionId::kUSBOpen, {3, 1}}, std::nullopt},
      {"null outs fit", {MessageKind::kCall, FunctionId::kUSBGetSetting, {Absent{}, Absent{}, 0}},
       std::nullopt},
      {"folder given", {MessageKind::kCall, FunctionId::kGetDrivePath, {1, 0}}, std::nullopt},
      {"no function", {MessageKind::kCall, FunctionId::kNone, {}}, ErrorCode::kUnknownFunction},
      {"function past the last", {MessageKind::kCall, static_cast<FunctionId>(18), {}},
       ErrorCode::kUnknownFunction},
      {"not a call", {MessageKind::kCallbackResult, FunctionId::kNone, {0}}, ErrorCode::kUnexpected},
      {"missing argument", {MessageKind::kCall, FunctionId::kUSBOpen, {3}}, ErrorCode::kBadArguments},
      {"extra argument", {MessageKind::kCall, FunctionId::kUSBClose, {3}}, ErrorCode::kBadArguments},
      {"text for an int", {MessageKind::kCall, FunctionId::kComm2SetDev, {u"6"}},
       ErrorCode::kBadArguments},
      {"absent in argument", {MessageKind::kCall, FunctionId::kComm2SetDev, {Absent{}}},
       ErrorCode::kBadArguments},
      {"callback flag 2", {MessageKind::kCall, FunctionId::kComm2ListenCB, {50, 0, 2}},
       ErrorCode::kBadArguments},
      {"folder as text", {MessageKind::kCall, FunctionId::kGetDrivePath, {1, u"x"}},
       ErrorCode::kBadArguments},
      {"absent text", {MessageKind::kCall, FunctionId::kIniWriteString, {u"a", u"b", Absent{}, u"d"}},
       ErrorCode::kBadArguments},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckCall(c.call), c.error) << c.what;
}

// A reply holds the result followed by the out values; a null out comes back as Absent, and the
// reply's function must be the one that was called.
TEST(BridgeProtocolTest, RepliesAreCheckedAgainstTheCall) {
  EXPECT_TRUE(ReplyFits({MessageKind::kReply, FunctionId::kUSBGetSetting, {0, 1, Absent{}, 3}},
                        FunctionId::kUSBGetSetting));
  EXPECT_TRUE(ReplyFits({MessageKind::kReply, FunctionId::kGetDrivePath, {0, Absent{}}},
                        FunctionId::kGetDrivePath));
  EXPECT_FALSE(ReplyFits({MessageKind::kReply, FunctionId::kUSBOpen, {0}},
                         FunctionId::kUSBClose));  // another function's reply
  EXPECT_FALSE(ReplyFits({MessageKind::kReply, FunctionId::kComm2GetDev, {0}},
                         FunctionId::kComm2GetDev));  // out value missing
  EXPECT_FALSE(ReplyFits({MessageKind::kReply, FunctionId::kGetDrivePath, {0, 5}},
                         FunctionId::kGetDrivePath));  // number for the folder
  EXPECT_FALSE(ReplyFits({MessageKind::kReply, FunctionId::kUSBClose, {u"0"}},
                         FunctionId::kUSBClose));  // result not a number
}

TEST(BridgeProtocolTest, OnlyLoopbackAddressesWithAPortAreTaken) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"127.0.0.1:5555", 5555}, {"127.0.0.1:65535", 65535}, {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt}, {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:12x", std::nullopt}, {"10.0.0.1:5555", std::nullopt},
      {"localhost:5555", std::nullopt}, {"", std::nullopt}, {"127.0.0.1:-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLoopbackAddress(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace pd::bridge
