// The streaming multipart reader: a body of any bytes read in one piece and read cut into
// pieces (at points the input chooses) gives the same parts, the same contents and the
// same outcome; part data never arrives outside a part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "transfer/multipart_reader.h"

namespace {

// The sink fills this while a body is read. Each begin adds an empty entry to contents, and that
// part's data is appended to it, so reads cut at different points can be compared entry by entry.
// inPart is what lets the callbacks check that parts are opened and closed in order.
struct Recorded {
  std::vector<std::string> events;  // "begin name file", "data", "end"
  std::vector<std::string> contents;
  bool inPart = false;
};

// Every callback returns true, so this sink never stops the reader on its own.
class RecordingSink final : public pd::sim::MultipartSink {
 public:
  explicit RecordingSink(Recorded& r) : r_(r) {}
  bool OnPartBegin(const pd::sim::MultipartPart& part) override {
    FUZZ_CHECK(!r_.inPart, "a part begins inside a part");
    r_.inPart = true;
    r_.events.push_back("begin " + part.fieldName + " " + (part.fileName ? "file:" + *part.fileName : "-"));
    r_.contents.emplace_back();
    return true;
  }
  bool OnPartData(const char* data, std::size_t size) override {
    FUZZ_CHECK(r_.inPart, "part data outside a part");
    r_.contents.back().append(data, size);
    return true;
  }
  bool OnPartEnd() override {
    FUZZ_CHECK(r_.inPart, "a part ends that never began");
    r_.inPart = false;
    r_.events.push_back("end");
    return true;
  }

 private:
  Recorded& r_;
};

struct Outcome {
  Recorded recorded;
  bool ok = true;
  bool complete = false;
};

// Feeds firstCut bytes first and then step bytes at a time, stopping at the first failed Feed. For
// example, a 10-byte body with firstCut 3 and step 4 is fed as 3, 4 and 3 bytes. An empty body is
// never fed at all.
Outcome Read(const std::string& boundary, std::string_view body, std::size_t firstCut,
             std::size_t step) {
  Outcome out;
  pd::sim::MultipartReader reader(boundary);
  RecordingSink sink(out.recorded);
  std::size_t at = 0;
  std::size_t piece = firstCut;
  while (out.ok && at < body.size()) {
    const std::size_t n = std::min(piece, body.size() - at);
    out.ok = reader.Feed(body.data() + at, n, sink);
    at += n;
    piece = step;
  }
  if (!out.ok) FUZZ_CHECK(!reader.Error().empty() || reader.SinkStopped(), "failed without a reason");
  out.complete = reader.Complete();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Content-Type \0\0 body; two bytes of the body's end choose where it is cut.
  pd::fuzz::FieldReader in(data, size);
  const std::string_view contentType = in.Next();
  std::string_view body = in.Rest();
  // The last two bytes are taken off the body: firstCut becomes 1 to 256 and step 1 to 17. For
  // example, 0x05 and 0x20 give firstCut 6 and step 1 + 32 % 17 = 16. A body shorter than two
  // bytes is kept whole and cut byte by byte.
  std::size_t firstCut = 1, step = 1;
  if (body.size() >= 2) {
    firstCut = 1 + static_cast<unsigned char>(body[body.size() - 2]);
    step = 1 + static_cast<unsigned char>(body[body.size() - 1]) % 17;
    body.remove_suffix(2);
  }
  const auto boundary = pd::sim::MultipartReader::BoundaryOf(contentType);
  if (!boundary) return 0;
  FUZZ_CHECK(!boundary->empty() && boundary->size() <= 200, "a boundary of a bad length");

  // A piece size one larger than the body feeds the whole body in a single call.
  const Outcome whole = Read(*boundary, body, body.size() + 1, body.size() + 1);
  const Outcome cut = Read(*boundary, body, firstCut, step);
  FUZZ_CHECK(whole.ok == cut.ok, "cutting the body changes whether it is read");
  FUZZ_CHECK(whole.complete == cut.complete, "cutting the body changes whether it is complete");
  // Parts are compared only when both reads succeeded.
  if (whole.ok) {
    FUZZ_CHECK(whole.recorded.events == cut.recorded.events, "cutting the body changes its parts");
    FUZZ_CHECK(whole.recorded.contents == cut.recorded.contents,
               "cutting the body changes a part's contents");
  }
  if (whole.complete) FUZZ_CHECK(!whole.recorded.inPart, "complete with a part still open");
  return 0;
}
