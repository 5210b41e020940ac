// The registry file reader and writer: any bytes are read without a crash, and a file that
// is accepted is written in a form that reads back to the same tree, so that writing it
// again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/reg_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pd::sim::RegTree tree;
  if (!pd::sim::ParseRegFile(bytes, "fuzz", tree).empty()) return 0;

  const std::string first = pd::sim::FormatRegFile(tree);
  pd::sim::RegTree again;
  const std::string error = pd::sim::ParseRegFile(first, "written", again);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  FUZZ_CHECK(error.empty(), "the writer's own output is refused by the reader");
  FUZZ_CHECK(pd::sim::FormatRegFile(again) == first, "writing a re-read file changes it");
  return 0;
}
