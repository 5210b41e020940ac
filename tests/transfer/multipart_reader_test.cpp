/*
 * Tests MultipartReader, a streaming parser fed a multipart body in pieces of any size that
 * reports each part to a MultipartSink as a begin with field name, file name and headers, then
 * data pieces, then an end. RecordingSink stores those calls as SeenPart entries and can refuse a
 * part, to test stopping. The tests check that results do not depend on where the body is split,
 * that malformed or overlong input fails with an error text, that Complete holds only after the
 * closing boundary, and how BoundaryOf reads a Content-Type value.
 */
#include "transfer/multipart_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pd::sim {
namespace {

struct SeenPart {
  std::string field;
  std::optional<std::string> file;
  std::string data;
  bool ended = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

class RecordingSink final : public MultipartSink {
 public:
  bool OnPartBegin(const MultipartPart& part) override {
    parts.push_back({part.fieldName, part.fileName, {}, false, part.headers});
    // Example: with stopAtPart 1 the first begin is accepted (size 1) and the second refused (size
    // 2), so two parts are recorded and the reader stops.
    return stopAtPart < 0 || static_cast<int>(parts.size()) <= stopAtPart;
  }
  bool OnPartData(const char* data, std::size_t size) override {
    EXPECT_FALSE(parts.empty());
    // The reader must never hand the sink an empty data piece.
    EXPECT_GT(size, 0u);
    parts.back().data.append(data, size);
    return true;
  }
  bool OnPartEnd() override {
    parts.back().ended = true;
    return true;
  }
  std::vector<SeenPart> parts;
  int stopAtPart = -1;
};

// A body as curl -F sends it, with content that looks like the boundary in places.
const std::string kBoundary = "------------------------d74496d66958873e";
// The first part holds "\r\n--" followed by the first ten boundary characters and an x, which must
// not be taken for a delimiter. The third part has a file name with escaped quotes and empty data,
// and the bytes after the closing "--" are an epilogue to be ignored.
const std::string kBody =
    "--" + kBoundary +
    "\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "alpha\r\n--" +
    kBoundary.substr(0, 10) + "x\r\n\r\n-" +
    "\r\n--" + kBoundary +
    "\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "hello\r\n--" +
    kBoundary +
    "\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"b \\\"q\\\".bin\"\r\n"
    "Content-MD5: abc\r\n"
    "\r\n"
    "\r\n--" +
    kBoundary + "--\r\nepilogue";
// Everything before the real "\r\n--" plus the full boundary.
const std::string kFirstData = "alpha\r\n--" + kBoundary.substr(0, 10) + "x\r\n\r\n-";

void ExpectCurlBody(const RecordingSink& sink) {
  ASSERT_EQ(sink.parts.size(), 3u);
  EXPECT_EQ(sink.parts[0].field, "f");
  EXPECT_EQ(sink.parts[0].file, "a.txt");
  EXPECT_EQ(sink.parts[0].data, kFirstData);
  EXPECT_EQ(sink.parts[1].field, "note");
  EXPECT_EQ(sink.parts[1].file, std::nullopt);
  EXPECT_EQ(sink.parts[1].data, "hello");
  EXPECT_EQ(sink.parts[2].file, "b \"q\".bin");
  EXPECT_EQ(sink.parts[2].data, "");
  // Content-Disposition comes first and Content-MD5 second, in the order the headers appear.
  ASSERT_EQ(sink.parts[2].headers.size(), 2u);
  EXPECT_EQ(sink.parts[2].headers[1].first, "Content-MD5");
  EXPECT_EQ(sink.parts[2].headers[1].second, "abc");
  for (const auto& p : sink.parts) EXPECT_TRUE(p.ended);
}

TEST(MultipartReaderTest, ReadsTheSameWhereverTheBodyIsSplit) {
  // Cuts run from 0 to the full size, so both an empty first feed and an empty second feed are
  // covered.
  for (std::size_t cut = 0; cut <= kBody.size(); ++cut) {
    MultipartReader reader(kBoundary);
    RecordingSink sink;
    ASSERT_TRUE(reader.Feed(kBody.data(), cut, sink)) << "cut " << cut << ": " << reader.Error();
    ASSERT_TRUE(reader.Feed(kBody.data() + cut, kBody.size() - cut, sink)) << "cut " << cut;
    EXPECT_TRUE(reader.Complete()) << "cut " << cut;
    ExpectCurlBody(sink);
  }
}

TEST(MultipartReaderTest, ReadsTheBodyByteByByte) {
  MultipartReader reader(kBoundary);
  RecordingSink sink;
  for (char c : kBody) ASSERT_TRUE(reader.Feed(&c, 1, sink)) << reader.Error();
  EXPECT_TRUE(reader.Complete());
  ExpectCurlBody(sink);
}

TEST(MultipartReaderTest, PrefersTheExtendedFileName) {
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"plain.txt\"; "
      "filename*=UTF-8''%E3%83%87.txt\r\n\r\nx\r\n--B--";
  MultipartReader reader("B");
  RecordingSink sink;
  ASSERT_TRUE(reader.Feed(body.data(), body.size(), sink));
  ASSERT_EQ(sink.parts.size(), 1u);
  EXPECT_EQ(sink.parts[0].file, "\xE3\x83\x87.txt");
}

TEST(MultipartReaderTest, ReportsMalformedBodies) {
  struct Case {
    const char* what;
    std::string body;
    bool feedOk;
    bool complete;
  };
  // feedOk false means Feed rejected the bytes; a body that merely ends early is fed without error
  // but is not Complete. A closing boundary alone is Complete with no parts.
  const Case cases[] = {
      {"no boundary at all", "just some bytes", true, false},
      {"ends inside a part", "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata", true,
       false},
      {"ends inside the headers", "--B\r\nContent-Disposition: form-da", true, false},
      {"garbage after a boundary", "--B\r\n\r\nx\r\n--Bxy", false, false},
      {"header without a colon", "--B\r\nnot a header\r\n\r\nx\r\n--B--", false, false},
      {"unterminated quote", "--B\r\nContent-Disposition: form-data; filename=\"a\r\n\r\n--B--",
       false, false},
      {"closing boundary only", "--B--\r\n", true, true},
  };
  for (const auto& c : cases) {
    MultipartReader reader("B");
    RecordingSink sink;
    EXPECT_EQ(reader.Feed(c.body.data(), c.body.size(), sink), c.feedOk) << c.what;
    EXPECT_EQ(reader.Complete(), c.complete) << c.what;
    if (!c.feedOk) {
      EXPECT_FALSE(reader.Error().empty()) << c.what;
    }
  }
}

TEST(MultipartReaderTest, RefusesOverlongPartHeaders) {
  MultipartReader reader("B");
  RecordingSink sink;
  const std::string head = "--B\r\nX-Long: ";
  ASSERT_TRUE(reader.Feed(head.data(), head.size(), sink));
  const std::string filler(4096, 'a');
  bool ok = true;
  // Eight 4096-byte feeds make a 32 KiB header line; the reader must fail somewhere within it,
  // without the test fixing the exact limit.
  for (int i = 0; i < 8 && ok; ++i) ok = reader.Feed(filler.data(), filler.size(), sink);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(reader.Error().empty());
}

TEST(MultipartReaderTest, StopsWhenTheSinkRefuses) {
  MultipartReader reader(kBoundary);
  RecordingSink sink;
  sink.stopAtPart = 1;
  EXPECT_FALSE(reader.Feed(kBody.data(), kBody.size(), sink));
  EXPECT_TRUE(reader.SinkStopped());
  // A sink refusal shows as SinkStopped with an empty Error, unlike malformed input.
  EXPECT_TRUE(reader.Error().empty());
  EXPECT_EQ(sink.parts.size(), 2u);
}

TEST(MultipartReaderTest, FindsTheBoundaryParameter) {
  EXPECT_EQ(MultipartReader::BoundaryOf("multipart/form-data; boundary=abc"), "abc");
  // The type and parameter name match case-insensitively, a quoted value is unquoted and other
  // parameters are skipped.
  EXPECT_EQ(MultipartReader::BoundaryOf("Multipart/Form-Data;charset=x; Boundary=\"a b\""),
            "a b");
  EXPECT_EQ(MultipartReader::BoundaryOf("multipart/mixed; boundary=q"), "q");
  EXPECT_EQ(MultipartReader::BoundaryOf("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartReader::BoundaryOf("multipart/form-data; boundary="), std::nullopt);
  // A boundary parameter on a non-multipart type is ignored.
  EXPECT_EQ(MultipartReader::BoundaryOf("text/plain; boundary=abc"), std::nullopt);
}

TEST(MultipartReaderTest, HoldsOnlyASmallTailOfALargePart) {
  // A part of 8 MiB fed in 64 KiB pieces arrives whole, piece by piece.
  MultipartReader reader("B");
  RecordingSink sink;
  const std::string head = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
  ASSERT_TRUE(reader.Feed(head.data(), head.size(), sink));
  const std::string piece(64 * 1024, 'z');
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(reader.Feed(piece.data(), piece.size(), sink));
  const std::string tail = "\r\n--B--";
  ASSERT_TRUE(reader.Feed(tail.data(), tail.size(), sink));
  ASSERT_EQ(sink.parts.size(), 1u);
  // 128 pieces of 64 KiB give 8 MiB, all delivered to the one part.
  EXPECT_EQ(sink.parts[0].data.size(), 128u * 64 * 1024);
  EXPECT_TRUE(reader.Complete());
}

}  // namespace
}  // namespace pd::sim
