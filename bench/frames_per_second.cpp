// Guest frames per second of the test title in virtual time, headless, and the ratio to the
// console's real time (60 blanks a second). Each iteration runs ks2 on the title with its entry
// at StFrames, whose main thread waits for every vertical blank on a semaphore that an INTC
// handler signals (as a game's frame loop does), until the "--until-frame" frame.
//
// The whole-process forms time the headless title run (the disc as ./run runs it) from exec to
// exit, to its end and to its first frame (start-up: loading, memory, the guest's first steps),
// each against /bin/true started the same way in the same run. KS2_BENCH_BUILD names another
// build folder whose ks2 and disc to time (a before/after comparison from one bench binary).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

namespace {

constexpr int kFrames = 600;
constexpr uint32_t kFramesEntry = 0x00130240;

std::string BuildFolder() {
  if (const char* other = std::getenv("KS2_BENCH_BUILD"); other != nullptr && *other != 0) {
    return other;
  }
  return std::filesystem::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
}

std::string FramesTitle(const std::string& build) {
  std::ifstream in(build + "/testtitle/SLUS_297.61", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 52) return {};
  for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<char>(kFramesEntry >> (8 * i));
  const std::string path =
      (std::filesystem::temp_directory_path() / "ks2_bench_frames.elf").string();
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

void FramesPerSecond(benchmark::State& state) {
  const std::string build = BuildFolder();
  const std::string title = FramesTitle(build);
  if (title.empty()) {
    state.SkipWithError("the test title's boot executable is not built");
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    const uint64_t start = ps2host::platform::MonotonicNs();
    auto child =
        ps2host::platform::SpawnProcess({build + "/ks2", title, "--virtual-time", "--until-frame",
                                         std::to_string(kFrames), "--timeout", "60"},
                                        options);
    std::string report;
    int code = -1;
    if (!child || !child->ReadOutput(&report) || !child->Wait(-1, &code) ||
        report.find("reached (--until-frame)") == std::string::npos) {
      state.SkipWithError("the run did not reach its --until-frame frame");
      return;
    }
    seconds += static_cast<double>(ps2host::platform::MonotonicNs() - start) / 1e9;
  }
  const double framesPerSecond = kFrames * static_cast<double>(state.iterations()) / seconds;
  state.counters["guest_frames_per_s"] = framesPerSecond;
  state.counters["ratio_to_real_time"] = framesPerSecond / 60.0;
}
BENCHMARK(FramesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(3);

// Seconds from exec to exit of one run of arguments, its output read and dropped; negative when
// it cannot start or exits other than with expectedCode.
double ProcessSeconds(const std::vector<std::string>& arguments, int expectedCode) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  const uint64_t start = ps2host::platform::MonotonicNs();
  auto child = ps2host::platform::SpawnProcess(arguments, options);
  std::string output;
  int code = -1;
  if (!child || !child->ReadOutput(&output) || !child->Wait(-1, &code) || code != expectedCode) {
    return -1;
  }
  return static_cast<double>(ps2host::platform::MonotonicNs() - start) / 1e9;
}

// The fastest of the runs of each (the machine may be busy with other work): the process's
// milliseconds, /bin/true's, and the ratio of the two.
void WholeProcess(benchmark::State& state, const std::vector<std::string>& extra) {
  const std::string build = BuildFolder();
  const std::string disc = build + "/testtitle/ks2test.iso";
  if (!std::filesystem::exists(disc)) {
    state.SkipWithError("the test title's disc image is not built");
    return;
  }
  const std::string memcard =
      (std::filesystem::temp_directory_path() / "ks2_bench_process_memcard").string();
  std::filesystem::create_directories(memcard);
  std::vector<std::string> title = {build + "/ks2", "--disc", disc,        "--virtual-time",
                                    "--timeout",    "30",     "--memcard", memcard};
  title.insert(title.end(), extra.begin(), extra.end());
  double best = 1e9;
  double bestTrue = 1e9;
  for (auto _ : state) {
    const double run = ProcessSeconds(title, 0);
    const double reference = ProcessSeconds({"/bin/true"}, 0);
    if (run < 0 || reference < 0) {
      state.SkipWithError("the title run (or /bin/true) did not end with exit code 0");
      return;
    }
    best = std::min(best, run);
    bestTrue = std::min(bestTrue, reference);
  }
  state.counters["process_ms"] = best * 1e3;
  state.counters["bin_true_ms"] = bestTrue * 1e3;
  state.counters["ratio_to_bin_true"] = best / bestTrue;
}

void HeadlessTitleProcess(benchmark::State& state) { WholeProcess(state, {}); }
BENCHMARK(HeadlessTitleProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

void StartUpProcess(benchmark::State& state) { WholeProcess(state, {"--until-frame", "1"}); }
BENCHMARK(StartUpProcess)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
