// What sampling costs: the test title's run sampled every 1000 us and every 100 us against the
// same run unsampled, and one ThreadStackText (stop, walk, names) or one sample's capture of 8
// frames against a bare stop-and-answer round trip of the same signal.
#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "diagnostics/thread_stack.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_capture.h"

namespace {

using namespace ps2host;

// Measures sampling at two scales. The title benchmarks start the built program as a child
// process, with the sampling period as the only thing that differs. The capture benchmarks work
// inside this process, on a Spinner thread that lives as long as the benchmark function. main then
// divides each time by its own reference, the unsampled title or the bare round trip.
std::string BuildFolder() {
  return std::filesystem::path(platform::ExecutablePath()).parent_path().parent_path();
}

// The title from its disc in virtual time, optionally sampled with that period.
void TitleRun(benchmark::State& state, const char* periodUs) {
  const std::string build = BuildFolder();
  const std::string disc = build + "/testtitle/ks2test.iso";
  if (!std::filesystem::exists(disc)) {
    // SkipWithError only marks the run and does not leave the function, hence the return.
    state.SkipWithError("the test title's disc is not built");
    return;
  }
  // Started through env, so the period is set for the child alone and this process's environment
  // stays as it is. The assignment has to stand before the program's path, as in "env
  // PS2HOST_SAMPLE_US=100 <build>/ks2 --disc ...".
  std::vector<std::string> argv = {"env"};
  if (periodUs != nullptr) argv.push_back(std::string("PS2HOST_SAMPLE_US=") + periodUs);
  // The fixed last frame gives sampled and unsampled runs the same stretch of the title to get
  // through.
  argv.insert(argv.end(), {build + "/ks2", "--disc", disc, "--virtual-time", "--until-frame", "300",
                           "--timeout", "60"});
  if (periodUs != nullptr) argv.push_back("--sample");
  for (auto _ : state) {
    platform::SpawnOptions options;
    // Both output streams are captured, which keeps the title's lines out of the benchmark's
    // report.
    options.captureOutput = true;
    options.errorsToOutput = true;
    auto child = platform::SpawnProcess(argv, options);
    std::string output;
    int code = -1;
    // The order matters: the output is drained before the wait, so a child with much to print is
    // not left stuck on a full pipe while this side waits for its exit.
    if (!child || !child->ReadOutput(&output) || !child->Wait(-1, &code) || code != 0) {
      state.SkipWithError("the title's run failed");
      return;
    }
  }
}
void BM_TitleUnsampled(benchmark::State& state) { TitleRun(state, nullptr); }
void BM_TitleSampled1000us(benchmark::State& state) { TitleRun(state, "1000"); }
void BM_TitleSampled100us(benchmark::State& state) { TitleRun(state, "100"); }

// A thread spinning in a small stack, for the captures to stop.
class Spinner final {
 public:
  // Returns only once the new thread has stored its id, so Id() is not 0 for any caller.
  Spinner()
      : thread_([this] {
          id_.store(platform::CurrentThreadId());
          while (!stop_.load(std::memory_order_relaxed)) _mm_pause();
        }) {
    while (id_.load() == 0) std::this_thread::yield();
  }
  // The thread must be joined here, since destroying a std::thread that is still joinable ends the
  // program.
  ~Spinner() {
    stop_.store(true);
    thread_.join();
  }
  unsigned long Id() const { return id_.load(); }

 private:
  // Members are initialised in the order of declaration, so both atomics must stay above thread_,
  // whose function uses them as soon as it starts.
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> id_{0};
  std::thread thread_;
};

void BM_BareRoundTrip(benchmark::State& state) {
  Spinner spinner;
  platform::ThreadCapture capture;
  for (auto _ : state) {
    // Asks for 0 frames where BM_SampleCapture asks for 8, with the other arguments equal, so the
    // difference between the two is the cost of the frames.
    benchmark::DoNotOptimize(platform::CaptureThread(spinner.Id(), 0, nullptr, 1000, &capture));
  }
}

void BM_SampleCapture(benchmark::State& state) {
  Spinner spinner;
  platform::ThreadCapture capture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::CaptureThread(spinner.Id(), 8, nullptr, 1000, &capture));
  }
}

void BM_ThreadStackText(benchmark::State& state) {
  Spinner spinner;
  for (auto _ : state) benchmark::DoNotOptimize(ThreadStackText(spinner.Id()));
}

// Three fixed iterations, as each one is a whole run of the title.
BENCHMARK(BM_TitleUnsampled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TitleSampled1000us)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TitleSampled100us)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleCapture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThreadStackText)->Unit(benchmark::kMicrosecond);

// Prints nothing when either time is 0, which is what the reporter gives for a missing run. For
// example, 330 ms against 300 ms prints 1.10.
void PrintRatio(const char* what, double value, double reference, const char* unit) {
  if (value > 0 && reference > 0) {
    std::printf("ratio %s: %.2f (%.2f %s vs %.2f %s)\n", what, value / reference, value, unit,
                reference, unit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double unsampled = reporter.TimePerIteration("BM_TitleUnsampled");
  // The unit is only a label here and must match the one the benchmark was registered with.
  PrintRatio("title sampled at 1000 us/unsampled",
             reporter.TimePerIteration("BM_TitleSampled1000us"), unsampled, "ms");
  PrintRatio("title sampled at 100 us/unsampled", reporter.TimePerIteration("BM_TitleSampled100us"),
             unsampled, "ms");
  const double bare = reporter.TimePerIteration("BM_BareRoundTrip");
  PrintRatio("sample capture of 8 frames/bare signal round trip",
             reporter.TimePerIteration("BM_SampleCapture"), bare, "us");
  PrintRatio("ThreadStackText/bare signal round trip",
             reporter.TimePerIteration("BM_ThreadStackText"), bare, "us");
  return 0;
}
