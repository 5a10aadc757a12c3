// Guest frames per second of the test title in virtual time, headless, and the ratio to the
// console's real time (60 blanks a second). Each iteration runs ks2 on the title with its entry
// at StFrames, whose main thread waits for every vertical blank on a semaphore that an INTC
// handler signals (as a game's frame loop does), until the "--until-frame" frame.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
