// The launcher's disc check of the test title's ISO (open, SYSTEM.CNF, the boot executable hashed
// in 64 KB runs) against the floor it cannot beat: SHA-256 of the same boot executable already in
// memory. Reads <build>/testtitle/ks2test.iso and SLUS_297.61.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "disc/sha256.h"
#include "launcher/disc_check.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string TitleFile(const char* name) {
  // <build>/bench/bench_disc_verify
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  return (build / "testtitle" / name).string();
}

// Read once and kept for the whole run, so callers can use it inside timed loops without touching
// the disk again. A file that cannot be opened gives an empty vector, not an error.
const std::vector<uint8_t>& BootFile() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(TitleFile("SLUS_297.61"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void BM_VerifyTitleIso(benchmark::State& state) {
  // The expected digest comes from the separate boot file and is computed before the loop, so its
  // cost is not part of the check's time.
  const std::string digest = ps2host::Sha256Hex(BootFile().data(), BootFile().size());
  for (auto _ : state) {
    const ks2::DiscCheckResult result =
        ks2::VerifyDiscImage(TitleFile("ks2test.iso"), "SLUS_297.61", digest);
    // Any other status ends the benchmark, so that a check that gave up early is not timed as a
    // fast one.
    if (result.status != ks2::DiscStatus::Verified) {
      state.SkipWithError(result.message.c_str());
      return;
    }
  }
}

void BM_HashBootFileInMemory(benchmark::State& state) {
  // Hashing an empty vector would take almost no time and make the ratio meaningless. This call
  // also loads the file before timing starts.
  if (BootFile().empty()) return state.SkipWithError("the test title's SLUS_297.61 is missing");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ps2host::Sha256Hex(BootFile().data(), BootFile().size()));
  }
}

BENCHMARK(BM_VerifyTitleIso)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashBootFileInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const auto* check = reporter.Find("BM_VerifyTitleIso");
  const auto* hash = reporter.Find("BM_HashBootFileInMemory");
  // Either result can be absent, for instance when a filter left its benchmark out; the run then
  // exits with 1 and prints no ratio.
  if (check == nullptr || hash == nullptr || hash->timePerIteration <= 0) return 1;
  // The times are printed as microseconds, which relies on both benchmarks being registered with
  // that unit. A check of 1200 us over a hash of 1000 us prints 1.20, so 20% is spent beyond the
  // floor.
  std::printf(
      "disc check of the title's ISO: %.1f us; SHA-256 of its %zu-byte boot file in memory: %.1f "
      "us; ratio %.2f\n",
      check->timePerIteration, BootFile().size(), hash->timePerIteration,
      check->timePerIteration / hash->timePerIteration);
  return 0;
}
