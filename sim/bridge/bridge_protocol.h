// The loopback protocol between the terminal library DLLs (the client, on Windows) and the
// bridge server on the Linux side that answers each call with the terminal library there.
// Portable: built into the Windows DLLs and the Linux server alike; no platform headers.
//
// Frame: a 32-bit little-endian body length, then the body:
//   u8 kind, u8 function id (0 outside calls and replies), u8 value count, the values.
// Value: u8 tag, then
//   tag 1 (int):    int32 little-endian
//   tag 2 (text):   u32 unit count (terminator included), that many UTF-16LE units; the last
//                   unit is the terminator and no other unit is zero
//   tag 3 (absent): nothing (a null out pointer in a call, an untouched out text in a reply)
//
// Conversation on one connection (one connection per calling thread):
//   client: Call(function, arguments)      server: Reply(function, result, out values)
//   during qxComm2ListenCB the server may send Callback(event, param) any number of times;
//   the client answers each with CallbackResult(value) before the Reply comes.
//   Anything the server cannot take gets Error(code); after a frame it cannot delimit (too
//   long) the server closes the connection.
//
// Call arguments follow the function's signature, argument by argument:
//   'i' in int: int;  't' in text: text;  'c' callback: int 1 (given) or 0 (null);
//   'o' out int: the caller's current value (int) or absent for a null pointer;
//   'O' out text (kMaxPath units): int 0, or absent for a null pointer.
// Reply values: the result (int), then per out argument in order:
//   'o': the value (int) or absent;  'O': the text (text) or absent when the call left the
//   buffer untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pd::bridge {

inline constexpr std::uint32_t kMaxBodyBytes = 16 * 1024;
inline constexpr std::uint32_t kMaxTextUnits = 4096;
inline constexpr std::size_t kMaxValues = 8;
inline constexpr std::size_t kHeaderBytes = 4;
// What a call answers when the bridge cannot carry it.
inline constexpr std::int32_t kGeneralFailure = -1;

enum class MessageKind : std::uint8_t {
  kCall = 1,
  kReply = 2,
  kCallback = 3,
  kCallbackResult = 4,
  kError = 5,
};

// Function ids in the order of the terminal library interface.
enum class FunctionId : std::uint8_t {
  kNone = 0,
  kUSBGetSetting,
  kUSBOpen,
  kUSBClose,
  kUSBGetConnectStatus,
  kWLANOpen,
  kWLANClose,
  kWLANGetStatus,
  kIsAdapterActive,
  kComm2SetDev,
  kComm2GetDev,
  kComm2ListenCB,
  kComm2Cancel,
  kGetDrivePath,
  kGetStatusBarDisplay,
  kGetStatusBarSize,
  kMaintenance,
  kIniWriteString,
};

// Codes carried by an Error message.
enum class ErrorCode : std::int32_t {
  kMalformed = 1,        // the body does not decode
  kFrameTooLong = 2,     // the length prefix exceeds kMaxBodyBytes
  kUnknownFunction = 3,  // no such function id
  kBadArguments = 4,     // the values do not match the function's signature
  kUnexpected = 5,       // a message kind that is not expected here
};

struct FunctionSignature {
  FunctionId id;
  const char* name;       // the library function's name
  std::string_view args;  // one letter per argument, see above
};

// nullptr for an unknown id.
const FunctionSignature* FindFunction(FunctionId id);
const FunctionSignature* FindFunction(std::uint8_t id);

struct Absent {
  friend bool operator==(const Absent&, const Absent&) = default;
};
// A text travels without its terminator here.
using Value = std::variant<std::int32_t, std::u16string, Absent>;

struct Message {
  MessageKind kind = MessageKind::kError;
  FunctionId function = FunctionId::kNone;
  std::vector<Value> values;
  friend bool operator==(const Message&, const Message&) = default;
};

// The whole frame, length prefix included.
std::vector<std::uint8_t> EncodeFrame(const Message& message);

// The body length from a frame header; nullopt when it exceeds kMaxBodyBytes.
std::optional<std::uint32_t> BodyLength(const std::uint8_t (&header)[kHeaderBytes]);

// Decodes a body (without the length prefix). nullopt when malformed: short, unknown kind
// or tag, too many values, an unterminated or too long text, bytes left over.
std::optional<Message> DecodeBody(const std::uint8_t* body, std::size_t size);

// Checks a call against its function's signature; nullopt when it fits.
std::optional<ErrorCode> CheckCall(const Message& call);
// Checks a reply against the call's function; true when it fits.
bool ReplyFits(const Message& reply, FunctionId function);

Message MakeError(ErrorCode code);

// "127.0.0.1:PORT" → the port; nullopt for any other host or a port outside 1 to 65535.
std::optional<std::uint16_t> ParseLoopbackAddress(std::string_view address);

}  // namespace pd::bridge
