// The chunked decoder fed in pieces of every size: the pieces never change what is decoded.
#include "transfer/request_body.h"

#include <gtest/gtest.h>

#include <string>

namespace pd::sim {
namespace {

struct Decoded {
  bool ok = false;
  bool complete = false;
  std::string data;
  std::string error;
};

// Cuts the body into consecutive slices of `piece` bytes, the last one shorter when the size does
// not divide evenly, and stops at the first Feed that returns false. For example, an 11-byte body
// with piece 4 is fed as slices of 4, 4 and 3 bytes.
Decoded Decode(const std::string& body, std::size_t piece) {
  ChunkedDecoder decoder;
  Decoded out;
  // The sink appends each run of decoded bytes and always returns true, so any failure must come
  // from the decoder itself.
  const auto sink = [&](const char* data, std::size_t size) {
    out.data.append(data, size);
    return true;
  };
  out.ok = true;
  for (std::size_t at = 0; at < body.size() && out.ok; at += piece) {
    out.ok = decoder.Feed(body.data() + at, std::min(piece, body.size() - at), sink);
  }
  out.complete = decoder.Complete();
  out.error = decoder.Error();
  return out;
}

TEST(ChunkedDecoderTest, PiecesOfAnySizeDecodeAlike) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
    std::string data;
  };
  const Case cases[] = {
      {"chunks, extensions and a trailer",
       "4;a=b\r\nWiki\r\n5 ; c\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nX-T: 1\r\n\r\n", true,
       "Wikipedia in\r\n\r\nchunks."},
      {"nothing but the last chunk", "0\r\n\r\n", true, ""},
      {"bytes after the last chunk are not read", "1\r\nz\r\n0\r\n\r\nGET / HTTP/1.1\r\n", true, "z"},
      {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", false, "ab"},
      {"size line without CR", "2\nab\r\n0\r\n\r\n", false, ""},
      {"trailer field without a colon", "0\r\nnonsense\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    // Piece sizes run from 1 byte up to the whole body, so each case is decoded body.size() times,
    // each time with different split points.
    for (std::size_t piece = 1; piece <= c.body.size(); ++piece) {
      const Decoded d = Decode(c.body, piece);
      EXPECT_EQ(d.ok, c.ok) << c.what << " in pieces of " << piece;
      // Complete must equal ok: a good body has to reach its last chunk, and a broken one must
      // not.
      EXPECT_EQ(d.complete, c.ok) << c.what << " in pieces of " << piece;
      EXPECT_EQ(d.data, c.data) << c.what << " in pieces of " << piece;
      EXPECT_EQ(d.error.empty(), c.ok) << c.what << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace pd::sim
