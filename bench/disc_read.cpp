// Sector read throughput of ISO and CHD images, our CHD reads against "chdman extractcd" and
// "chdman extractraw" of the same images, and our SHA-256 against sha256sum. Reads the disc
// fixtures that the build makes under <build>/fixtures/disc.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "disc/disc_image.h"
#include "disc/sha256.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

fs::path BuildFolder() {
  // <build>/bench/bench_disc_read
  return fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
}

std::string Fixture(const char* name) { return (BuildFolder() / "fixtures/disc" / name).string(); }

// Outputs of the external tools and the hash input go here. The folder is created on the first
// call, even when that is main's cleanup, and is named by process id so that parallel runs do not
// overwrite each other's files.
fs::path Scratch() {
  static const fs::path folder = [] {
    fs::path p = fs::temp_directory_path() /
                 ("ks2_bench_disc_" + std::to_string(ps2host::platform::CurrentProcessId()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// Runs a command to its end and returns true only when it started, was waited for and exited with
// 0. The captured text is dropped, which keeps the tool's messages out of the benchmark's own
// output.
bool Run(const std::vector<std::string>& argv) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = ps2host::platform::SpawnProcess(argv, options);
  if (!child) return false;
  std::string output;
  // The output is read before the wait because a child that writes into a full pipe blocks, and
  // waiting without a time limit for it to exit would then never end.
  child->ReadOutput(&output);
  // Starting at -1 means that an exit code that was never filled in cannot pass for success.
  int code = -1;
  return child->Wait(-1, &code) && code == 0;
}

// Shared body of the three image benchmarks. The image is opened once, before the loop, so that
// each timed pass covers only the reads from the first sector to the last.
void ReadWholeImage(benchmark::State& state, const char* name) {
  ps2host::DiscImage disc;
  if (!disc.Open(Fixture(name))) {
    state.SkipWithError(("cannot open " + Fixture(name)).c_str());
    return;
  }
  const uint32_t sectors = disc.SectorCount();
  // One buffer of 64 sectors, 128 KiB, serves every read, so no allocation is timed.
  std::vector<uint8_t> buffer(64 * 2048);
  for (auto _ : state) {
    for (uint32_t lba = 0; lba < sectors; lba += 64) {
      // The last read is cut to what remains: an image of 100 sectors is read as 64 and then 36,
      // never past its end.
      const uint32_t count = std::min<uint32_t>(64, sectors - lba);
      if (!disc.ReadSectors(lba, count, buffer.data())) state.SkipWithError("read failed");
    }
    benchmark::ClobberMemory();
  }
  // The cast comes first so that the product is formed in 64 bits; in 32 bits, sectors * 2048
  // alone would wrap at 4 GiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sectors * 2048);
}

void BM_ReadIso(benchmark::State& state) { ReadWholeImage(state, "genisoimage.iso"); }
void BM_ReadCdChd(benchmark::State& state) { ReadWholeImage(state, "cd_default.chd"); }
void BM_ReadRawChd(benchmark::State& state) { ReadWholeImage(state, "raw_lzma.chd"); }

void BM_ChdmanExtractCd(benchmark::State& state) {
  const std::string bin = (Scratch() / "extract.bin").string();
  const std::string cue = (Scratch() / "extract.cue").string();
  // The throughput is counted in bytes of the ISO, not of the files chdman writes, so the rate
  // stays tied to the disc's content. The size is taken outside the timed loop.
  const int64_t bytes = static_cast<int64_t>(fs::file_size(Fixture("genisoimage.iso")));
  for (auto _ : state) {
    // With -f chdman overwrites the files of the previous iteration; without it the second
    // iteration would fail on the existing output.
    if (!Run({"chdman", "extractcd", "-f", "-i", Fixture("cd_default.chd"), "-o", cue, "-ob",
              bin})) {
      state.SkipWithError("chdman extractcd failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_ChdmanExtractRaw(benchmark::State& state) {
  const std::string out = (Scratch() / "extract.raw").string();
  const int64_t bytes = static_cast<int64_t>(fs::file_size(Fixture("genisoimage.iso")));
  for (auto _ : state) {
    if (!Run({"chdman", "extractraw", "-f", "-i", Fixture("raw_lzma.chd"), "-o", out})) {
      state.SkipWithError("chdman extractraw failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

// 64 << 20 is 67,108,864 bytes. Both hash benchmarks use this size and the same byte pattern, so
// their rates compare directly.
constexpr size_t kHashBytes = 64 << 20;

void BM_Sha256Ours(benchmark::State& state) {
  std::vector<uint8_t> data(kHashBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(ps2host::Sha256Hex(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
}

// The reference hashes the same bytes from a file, so its time also includes starting the process
// and reading that file. The inner block frees the 64 MiB vector before the timed loop begins.
void BM_Sha256sum(benchmark::State& state) {
  const std::string path = (Scratch() / "hash.bin").string();
  {
    std::vector<uint8_t> data(kHashBytes);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return state.SkipWithError("cannot write the hash input");
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
  }
  for (auto _ : state) {
    if (!Run({"sha256sum", path})) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kHashBytes));
}

BENCHMARK(BM_ReadIso)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCdChd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRawChd)->Unit(benchmark::kMillisecond);
// Real time is needed wherever a child process does the work: the default CPU time counts this
// process, which mostly waits, and would make the tool look far faster than it is. The fixed
// iteration counts bound the length of the run.
BENCHMARK(BM_ChdmanExtractCd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ChdmanExtractRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Sha256Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Runs all and prints throughputs and the ratios against the references.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const auto rate = [&](const char* name) { return reporter.Counter(name, "bytes_per_second"); };
  // Compares two rates, so above 1 means ours is faster: 300 MB/s against 150 MB/s prints 2.00. A
  // pair with a rate that is not positive prints nothing, which also avoids dividing by zero.
  const auto ratio = [&](const char* ours, const char* theirs, const char* what) {
    const double a = rate(ours);
    const double b = rate(theirs);
    if (a > 0 && b > 0) {
      std::printf("%s: ours %.1f MB/s, reference %.1f MB/s, ratio %.2f\n", what, a / 1e6, b / 1e6,
                  a / b);
    }
  };
  std::printf("ISO sector reads: %.1f MB/s\n", rate("BM_ReadIso") / 1e6);
  ratio("BM_ReadCdChd", "BM_ChdmanExtractCd", "CD CHD reads against chdman extractcd");
  ratio("BM_ReadRawChd", "BM_ChdmanExtractRaw", "raw CHD reads against chdman extractraw");
  ratio("BM_Sha256Ours", "BM_Sha256sum", "SHA-256 against sha256sum");
  // Taking an error code keeps a failed removal from throwing, so it cannot turn a finished run
  // into a failure.
  std::error_code error;
  fs::remove_all(Scratch(), error);
  return 0;
}
