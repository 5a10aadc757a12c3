// A report archive of two 48 MiB logs against `zip -0 -q` storing the same two files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/recording_reporter.h"
#include "diagnostics/crash_reports.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// The folder and both logs are made on the first call, and later calls return the same path.
// Benchmarks that use it therefore call it once before or inside their loop, and main removes it
// at the end. The process id in the name keeps two runs at the same time apart.
const fs::path& Folder() {
  static const fs::path folder = [] {
    const fs::path made =
        fs::temp_directory_path() /
        ("ks2-bench-archive-" + std::to_string(ps2host::platform::CurrentProcessId()));
    fs::create_directories(made);
    std::string log(48u << 20, 'x');
    // A newline at offsets 0, 80, 160 and so on makes log lines of 79 letters each.
    for (size_t i = 0; i < log.size(); i += 80) log[i] = '\n';
    // Each unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(made / "ks2.log", std::ios::binary) << log;
    std::ofstream(made / "ks2.prev.log", std::ios::binary) << log;
    return made;
  }();
  return folder;
}

void BM_ReportArchive(benchmark::State& state) {
  const ps2host::CrashReportGame game{"Bench", "0.1", "ks2", ""};
  for (auto _ : state) {
    std::fflush(stderr);
    const fs::path archive =
        ps2host::WriteCrashReport(Folder(), Folder() / "ks2.log", game, "bench");
    state.PauseTiming();
    fs::remove(archive);
    state.ResumeTiming();
  }
}

void BM_ZipStore(benchmark::State& state) {
  const std::string out = (Folder() / "zip.zip").string();
  for (auto _ : state) {
    auto child = ps2host::platform::SpawnProcess({"zip", "-0", "-q", "-j", out,
                                                  (Folder() / "ks2.log").string(),
                                                  (Folder() / "ks2.prev.log").string()});
    int code = -1;
    if (!child || !child->Wait(-1, &code) || code != 0) state.SkipWithError("zip failed");
    // The removal is untimed but needed: zip adds to an archive that already exists, so a second
    // pass would otherwise update the first one's output instead of writing a new file.
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ReportArchive)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZipStore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  // The result is held back so that the folder, with about 100 MB of logs, is removed on the
  // failure path too.
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  fs::remove_all(Folder());
  if (!ran) return 1;
  const double ours = reporter.TimePerIteration("BM_ReportArchive");
  const double zip = reporter.TimePerIteration("BM_ZipStore");
  if (ours > 0 && zip > 0) {
    std::printf("ratio report archive/zip -0: %.2f (%.1f ms vs %.1f ms)\n", ours / zip, ours, zip);
  }
  return 0;
}
