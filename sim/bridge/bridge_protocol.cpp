/*
 * Encodes and decodes the bridge's messages and checks them against each function's signature. A
 * frame starts with the body's length, little-endian, in kHeaderBytes bytes. The body holds kind,
 * function and value-count bytes, followed by tagged values: an int as four little-endian bytes, a
 * text as its unit count (terminator included) then that many UTF-16LE units, an absent value as
 * its tag alone. kFunctions gives each function's argument letters; CheckCall holds a call to
 * them, and ReplyFits holds a reply to the out letters among them. DecodeBody refuses any body
 * that does not parse exactly.
 */
#include "bridge_protocol.h"

#include <array>
#include <charconv>

namespace pd::bridge {
namespace {

constexpr std::uint8_t kTagInt = 1;
constexpr std::uint8_t kTagText = 2;
constexpr std::uint8_t kTagAbsent = 3;

// Argument letters: 'i' is an int and 't' a text. 'c' is an int that is 0 or 1. 'o' is an out int,
// an int or Absent in both directions. 'O' is an out text: 0 or Absent in the call, text or Absent
// in the reply.
constexpr std::array<FunctionSignature, 17> kFunctions{{
    {FunctionId::kUSBGetSetting, "qxUSBGetSetting", "ooo"},
    {FunctionId::kUSBOpen, "qxUSBOpen", "ii"},
    {FunctionId::kUSBClose, "qxUSBClose", ""},
    {FunctionId::kUSBGetConnectStatus, "qxUSBGetConnectStatus", "o"},
    {FunctionId::kWLANOpen, "qxWLANOpen", ""},
    {FunctionId::kWLANClose, "qxWLANClose", ""},
    {FunctionId::kWLANGetStatus, "qxWLANGetStatus", "o"},
    {FunctionId::kIsAdapterActive, "qxIsAdapterActive", "i"},
    {FunctionId::kComm2SetDev, "qxComm2SetDev", "i"},
    {FunctionId::kComm2GetDev, "qxComm2GetDev", "o"},
    {FunctionId::kComm2ListenCB, "qxComm2ListenCB", "iic"},
    {FunctionId::kComm2Cancel, "qxComm2Cancel", ""},
    {FunctionId::kGetDrivePath, "qxGetDrivePath", "iO"},
    {FunctionId::kGetStatusBarDisplay, "qxGetStatusBarDisplay", "oo"},
    {FunctionId::kGetStatusBarSize, "qxGetStatusBarSize", "oo"},
    {FunctionId::kMaintenance, "qxMaintenance", ""},
    {FunctionId::kIniWriteString, "qxIniWriteString", "tttt"},
}};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool U8(std::uint8_t& v) {
    // pos_ never passes size_, so the difference cannot wrap. Each read either succeeds whole or
    // leaves the position alone.
    if (size_ - pos_ < 1) return false;
    v = data_[pos_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (size_ - pos_ < 2) return false;
    v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(std::uint32_t& v) {
    if (size_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{data_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return true;
  }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

bool IsInt(const Value& v) { return std::holds_alternative<std::int32_t>(v); }
bool IsText(const Value& v) { return std::holds_alternative<std::u16string>(v); }
bool IsAbsent(const Value& v) { return std::holds_alternative<Absent>(v); }

}  // namespace

const FunctionSignature* FindFunction(FunctionId id) {
  for (const auto& f : kFunctions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// An id byte that matches no entry gives nullptr, since the table is searched by value.
const FunctionSignature* FindFunction(std::uint8_t id) {
  return FindFunction(static_cast<FunctionId>(id));
}

std::vector<std::uint8_t> EncodeFrame(const Message& message) {
  // The header is reserved as zeros and filled in once the body's length is known.
  std::vector<std::uint8_t> out(kHeaderBytes, 0);
  out.push_back(static_cast<std::uint8_t>(message.kind));
  out.push_back(static_cast<std::uint8_t>(message.function));
  out.push_back(static_cast<std::uint8_t>(message.values.size()));
  for (const Value& value : message.values) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      out.push_back(kTagInt);
      PutU32(out, static_cast<std::uint32_t>(*number));
    } else if (const auto* text = std::get_if<std::u16string>(&value)) {
      out.push_back(kTagText);
      // The count includes the terminator. u"ab" encodes as tag 2, then 03 00 00 00, then 61 00 62
      // 00 00 00.
      PutU32(out, static_cast<std::uint32_t>(text->size() + 1));
      for (char16_t unit : *text) {
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
      }
      out.push_back(0);
      out.push_back(0);
    } else {
      out.push_back(kTagAbsent);
    }
  }
  // The length is written low byte first across the header bytes. A call holding the single int 5
  // has a body of 3 + 1 + 4 = 8 bytes.
  const auto bodyLength = static_cast<std::uint32_t>(out.size() - kHeaderBytes);
  for (std::size_t i = 0; i < kHeaderBytes; ++i) {
    out[i] = static_cast<std::uint8_t>(bodyLength >> (8 * i));
  }
  return out;
}

std::optional<std::uint32_t> BodyLength(const std::uint8_t (&header)[kHeaderBytes]) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < kHeaderBytes; ++i) length |= std::uint32_t{header[i]} << (8 * i);
  // Refused here, so a caller can reject an oversized length from the header alone.
  if (length > kMaxBodyBytes) return std::nullopt;
  return length;
}

std::optional<Message> DecodeBody(const std::uint8_t* body, std::size_t size) {
  Reader in(body, size);
  std::uint8_t kind = 0, function = 0, count = 0;
  if (!in.U8(kind) || !in.U8(function) || !in.U8(count)) return std::nullopt;
  // Only kinds from kCall to kError are accepted. The function byte is left to CheckCall and
  // ReplyFits.
  if (kind < static_cast<std::uint8_t>(MessageKind::kCall) ||
      kind > static_cast<std::uint8_t>(MessageKind::kError) || count > kMaxValues) {
    return std::nullopt;
  }
  Message message;
  message.kind = static_cast<MessageKind>(kind);
  message.function = static_cast<FunctionId>(function);
  for (std::uint8_t i = 0; i < count; ++i) {
    std::uint8_t tag = 0;
    if (!in.U8(tag)) return std::nullopt;
    if (tag == kTagInt) {
      std::uint32_t v = 0;
      if (!in.U32(v)) return std::nullopt;
      message.values.emplace_back(static_cast<std::int32_t>(v));
    } else if (tag == kTagText) {
      std::uint32_t units = 0;
      // A zero count is refused because the terminator is mandatory. Checking Left() / 2 first
      // means the U16 reads below cannot run short.
      if (!in.U32(units) || units == 0 || units > kMaxTextUnits || in.Left() / 2 < units) {
        return std::nullopt;
      }
      std::u16string text;
      text.reserve(units - 1);
      for (std::uint32_t u = 0; u < units; ++u) {
        std::uint16_t unit = 0;
        in.U16(unit);
        const bool last = u + 1 == units;
        if ((unit == 0) != last) return std::nullopt;  // terminator last, and only there
        if (!last) text.push_back(static_cast<char16_t>(unit));
      }
      message.values.emplace_back(std::move(text));
    } else if (tag == kTagAbsent) {
      message.values.emplace_back(Absent{});
    } else {
      return std::nullopt;
    }
  }
  // Bytes left over after the counted values make the body invalid.
  if (in.Left() != 0) return std::nullopt;
  return message;
}

std::optional<ErrorCode> CheckCall(const Message& call) {
  if (call.kind != MessageKind::kCall) return ErrorCode::kUnexpected;
  const FunctionSignature* f = FindFunction(call.function);
  if (f == nullptr) return ErrorCode::kUnknownFunction;
  std::size_t next = 0;
  // Each letter consumes one value, in order, and too few or too many values give kBadArguments.
  // Example: qxComm2ListenCB with {30, 0, 2} fails at 'c', since 2 is neither 0 nor 1.
  for (char arg : f->args) {
    if (next >= call.values.size()) return ErrorCode::kBadArguments;
    const Value& v = call.values[next++];
    bool fits = false;
    switch (arg) {
      case 'i':
        fits = IsInt(v);
        break;
      case 't':
        fits = IsText(v);
        break;
      case 'c':
        fits = IsInt(v) && (std::get<std::int32_t>(v) == 0 || std::get<std::int32_t>(v) == 1);
        break;
      case 'o':
        fits = IsInt(v) || IsAbsent(v);
        break;
      case 'O':
        fits = (IsInt(v) && std::get<std::int32_t>(v) == 0) || IsAbsent(v);
        break;
    }
    if (!fits) return ErrorCode::kBadArguments;
  }
  if (next != call.values.size()) return ErrorCode::kBadArguments;
  return std::nullopt;
}

bool ReplyFits(const Message& reply, FunctionId function) {
  const FunctionSignature* f = FindFunction(function);
  if (f == nullptr || reply.kind != MessageKind::kReply || reply.function != function ||
      reply.values.empty() || !IsInt(reply.values[0])) {
    return false;
  }
  std::size_t next = 1;
  for (char arg : f->args) {
    // In-only letters produce no reply value, and out letters map to the values from index 1 on.
    // So qxGetDrivePath ("iO") replies {result, text or Absent}.
    if (arg != 'o' && arg != 'O') continue;
    if (next >= reply.values.size()) return false;
    const Value& v = reply.values[next++];
    if (!IsAbsent(v) && !(arg == 'o' ? IsInt(v) : IsText(v))) return false;
  }
  return next == reply.values.size();
}

Message MakeError(ErrorCode code) {
  // The code is the only value. The client treats any error message as kGeneralFailure without
  // reading the code.
  return Message{MessageKind::kError, FunctionId::kNone, {static_cast<std::int32_t>(code)}};
}

std::optional<std::uint16_t> ParseLoopbackAddress(std::string_view address) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (address.substr(0, kHost.size()) != kHost) return std::nullopt;
  const std::string_view port = address.substr(kHost.size());
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace pd::bridge
