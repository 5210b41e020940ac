/*
 * Carries whole messages on any IByteStream. WriteMessage encodes and sends one frame, while
 * ReadMessage reads the header, checks the length, reads exactly that many body bytes and decodes
 * them.
 */
#include "bridge_stream.h"

#include <vector>

namespace pd::bridge {

bool WriteMessage(IByteStream& stream, const Message& message) {
  const std::vector<std::uint8_t> frame = EncodeFrame(message);
  return stream.WriteAll(frame.data(), frame.size());
}

ReadStatus ReadMessage(IByteStream& stream, Message& message) {
  std::uint8_t header[kHeaderBytes] = {};
  if (!stream.ReadAll(header, sizeof header)) return ReadStatus::kClosed;
  const std::optional<std::uint32_t> length = BodyLength(header);
  // None of the oversized body is read, so the stream is left mid-frame.
  if (!length) return ReadStatus::kTooLong;
  std::vector<std::uint8_t> body(*length);
  // An empty body skips the read and goes straight to DecodeBody.
  if (!body.empty() && !stream.ReadAll(body.data(), body.size())) return ReadStatus::kClosed;
  std::optional<Message> decoded = DecodeBody(body.data(), body.size());
  if (!decoded) return ReadStatus::kMalformed;
  message = std::move(*decoded);
  return ReadStatus::kOk;
}

}  // namespace pd::bridge
