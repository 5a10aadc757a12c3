// The texture-pack scan of 20000 files on tmpfs against a bare recursive_directory_iterator walk
// of the same tree that only counts its entries.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/recording_reporter.h"
#include "launcher/texture_pack_scan.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// 20000 files in 20 folders, half of them images, on tmpfs where there is one.
const fs::path& Tree() {
  // Built on the first call and kept for the rest of the process, so both benchmarks walk the same
  // tree. The process id in the name keeps two runs at once apart.
  static const fs::path tree = [] {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path made =
        base / ("ks2-bench-pack-" + std::to_string(ps2host::platform::CurrentProcessId()));
    for (int folder = 0; folder < 20; ++folder) {
      const fs::path sub = made / ("set" + std::to_string(folder));
      fs::create_directories(sub);
      for (int i = 0; i < 1000; ++i) {
        // The temporary stream closes at the end of the statement and leaves an empty file. Even
        // numbers become images: 500 in each of 20 folders, the 10000 that BM_PackScan expects.
        std::ofstream(sub / (std::to_string(i) + (i % 2 == 0 ? ".png" : ".txt")));
      }
    }
    return made;
  }();
  return tree;
}

void BM_PackScan(benchmark::State& state) {
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    const ks2::PackScan found = ks2::ScanTexturePackFolder(Tree().string(), stop);
    if (found.imageCount != 10000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(found);
  }
}

void BM_BareWalk(benchmark::State& state) {
  for (auto _ : state) {
    int entries = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(Tree())) {
      benchmark::DoNotOptimize(entry);
      ++entries;
    }
    // The iterator yields the folders too, but not the root: 20 folders and 20000 files.
    if (entries != 20020) state.SkipWithError("wrong entry count");
  }
}

BENCHMARK(BM_PackScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  // With an error code a failed removal does not throw. It comes before the return below, so that
  // a bad argument leaves no tree behind either.
  std::error_code error;
  fs::remove_all(Tree(), error);
  if (!ran) return 1;
  const double scan = reporter.TimePerIteration("BM_PackScan");
  const double walk = reporter.TimePerIteration("BM_BareWalk");
  // Both times are in milliseconds only because both benchmarks are registered with that unit.
  if (scan > 0 && walk > 0) {
    std::printf("ratio pack scan/bare walk: %.2f (%.2f ms vs %.2f ms)\n", scan / walk, scan, walk);
  }
  return 0;
}
