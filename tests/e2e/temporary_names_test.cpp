// A host's file named like one of the transfer service's temporary files is an ordinary file:
// stored, listed by `files` (and so on the panel), and still there after a restart.
#include "sim_fixture.h"

namespace pd::testing {
namespace {

using SimTemporaryNames = SimTest;

bool Listed(SimProcess& sim, const std::string& name) {
  const json answer = sim.Must("files");
  for (const auto& f : answer["files"]) {
    if (f.value("name", "") == name) return true;
  }
  return false;
}

TEST_F(SimTemporaryNames, AHostsFileNamedLikeATemporaryFileIsListedAndKept) {
  const char* const names[] = {".pd-1-1.part", "pd-1-2-0.keep", "pd-1-3.journal"};
  WriteFile(root() / "registry.reg", RegistryWithRoute(1));
  {
    auto sim = Start({"--language", "1033"});
    sim->Must("wait listening 10000");
    for (const char* name : names) {
      EXPECT_EQ(CurlPush(Target(*sim, 1), Package(name, 100)), 201) << name;
      sim->Must(std::string("wait file ") + name + " 10000");
      sim->Must("wait listening 10000");
    }
    for (const char* name : names) EXPECT_TRUE(Listed(*sim, name)) << name;
    Quit(*sim);
  }
  auto sim = Start({"--language", "1033"});
  for (const char* name : names) {
    EXPECT_TRUE(Listed(*sim, name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(receive() / name)) << name;
  }
  Quit(*sim);
}

}  // namespace
}  // namespace pd::testing
