// The package check's search as the listen worker runs it after every transfer: a directory
// search of "\FlashDisk\QX_FILES\drv1\TA_Package*.pkx" on the simulated file system, read to
// its end, in receive folders of 10,000 and 100,000 files (two of them packages). Baselines in
// the same run: a plain walk of the host folder (readdir and a case-insensitive fnmatch, in
// this process) and find -maxdepth 1 -iname 'TA_Package*.pkx' (a child process, as a person
// would measure it). x_walk and x_find are the search's time over the baseline's.
#include <dirent.h>
#include <fnmatch.h>

#include <benchmark/benchmark.h>

#include <array>

#include "base/sim_file_system.h"
#include "bench_support.h"

namespace pd::bench {
namespace {

constexpr const char16_t* kPattern = u"\\FlashDisk\\QX_FILES\\drv1\\TA_Package*.pkx";
constexpr int kRounds = 10;

int SimSearch(pd::sim::SimFileSystem& fs) {
  pd::FindData data;
  const pd::HFind find = fs.FindFirstFile(kPattern, &data);
  if (find == pd::InvalidFind()) return 0;
  int found = 1;
  while (fs.FindNextFile(find, &data)) ++found;
  fs.FindClose(find);
  return found;
}

int PlainWalk(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int found = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (::fnmatch("TA_Package*.pkx", e->d_name, FNM_CASEFOLD) == 0) ++found;
  }
  ::closedir(dir);
  return found;
}

void SearchIn(benchmark::State& state, std::size_t files) {
  TempRoot root;
  const auto receive = root.Path() / "FlashDisk" / "QX_FILES" / "drv1";
  FillFolder(receive, files - 2);
  WriteFile(receive / "TA_Package1.pkx", 1);
  WriteFile(receive / "TA_Package2.pkx", 1);
  pd::sim::SimFileSystem fs(root.Path());
  const std::vector<std::string> find = {"find", receive.string(), "-maxdepth", "1", "-iname",
                                         "TA_Package*.pkx"};
  double search = 0, walk = 0, findSeconds = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      if (SimSearch(fs) != 2) state.SkipWithError("search found the wrong files");
      search += SecondsSince(start);
      start = Clock::now();
      if (PlainWalk(receive) != 2) state.SkipWithError("walk found the wrong files");
      walk += SecondsSince(start);
      start = Clock::now();
      Run(find);
      findSeconds += SecondsSince(start);
    }
  }
  const double n = kRounds * static_cast<double>(state.iterations());
  state.counters["search_ms"] = search / n * 1e3;
  state.counters["walk_ms"] = walk / n * 1e3;
  state.counters["find_ms"] = findSeconds / n * 1e3;
  state.counters["x_walk"] = search / walk;
  state.counters["x_find"] = search / findSeconds;
}

void BM_PackageSearch10k(benchmark::State& state) { SearchIn(state, 10'000); }
void BM_PackageSearch100k(benchmark::State& state) { SearchIn(state, 100'000); }

BENCHMARK(BM_PackageSearch10k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PackageSearch100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace pd::bench
