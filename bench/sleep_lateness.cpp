// How late the paced present thread's deadline sleep wakes: median and 99th percentile of
// SleepUntilNs's lateness for 1 ms sleeps, against a bare relative clock_nanosleep loop and
// against cyclictest (rt-tests) measuring the same machine in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using ps2host::platform::MonotonicNs;

// Both sleep loops ask for 1 ms, the same period as the 1000 us interval given to cyclictest, so
// the three figures compare.
constexpr uint64_t kSpanNs = 1000000;
constexpr int kSleeps = 500;

// Zeros mean that there were no samples; main prints a ratio only when both of its figures are
// above zero.
struct Lateness {
  double medianUs = 0;
  double p99Us = 0;
};

// Takes the samples by value because it sorts them. The percentiles are plain elements with no
// interpolation: of 500 sorted samples the median is element 250 and the 99th percentile is
// element 495.
Lateness Summarise(std::vector<double> us) {
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void Report(benchmark::State& state, const Lateness& lateness) {
  state.counters["median_us"] = lateness.medianUs;
  state.counters["p99_us"] = lateness.p99Us;
}

void BM_SleepUntilNs(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    for (int i = 0; i < kSleeps; ++i) {
      // The deadline is taken afresh before each sleep, so one late wake does not carry over into
      // the next sample.
      const uint64_t target = MonotonicNs() + kSpanNs;
      ps2host::platform::SleepUntilNs(target);
      late.push_back(static_cast<double>(MonotonicNs() - target) / 1e3);
    }
  }
  Report(state, Summarise(late));
}

void BM_RelativeNanosleep(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    for (int i = 0; i < kSleeps; ++i) {
      // The sleep is given the span and not this target, which serves only as the yardstick. Time
      // spent between reading the clock and entering the sleep therefore counts as lateness here,
      // while an absolute deadline absorbs it.
      const uint64_t target = MonotonicNs() + kSpanNs;
      ps2host::platform::SleepRelativeOnceNs(kSpanNs);
      late.push_back(static_cast<double>(MonotonicNs() - target) / 1e3);
    }
  }
  Report(state, Summarise(late));
}

// cyclictest's histogram of one thread's 1 ms wake-ups, in whole microseconds.
void BM_Cyclictest(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    std::string error;
    auto child =
        ps2host::platform::SpawnProcess({"cyclictest", "-q", "--default-system", "-t1", "-i",
                                         "1000", "-l", std::to_string(kSleeps), "-h", "2000"},
                                        {true, false}, &error);
    if (!child) {
      state.SkipWithError(("cyclictest: " + error).c_str());
      return;
    }
    std::string output;
    // The output is read before the wait, so a full pipe cannot leave the child blocked while this
    // side waits for it to exit.
    child->ReadOutput(&output);
    child->Wait(-1, nullptr);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      long us = 0;
      long count = 0;
      if (!(fields >> us >> count)) continue;
      // Turns a histogram row back into single samples so that Summarise serves all three
      // benchmarks: a row "000012 000003" adds 12.0 three times, and a row with a zero count adds
      // nothing.
      late.insert(late.end(), static_cast<size_t>(count), static_cast<double>(us));
    }
  }
  if (late.empty()) {
    state.SkipWithError("cyclictest printed no histogram");
    return;
  }
  Report(state, Summarise(late));
}

// One iteration is enough, since each body already gathers kSleeps samples; the percentiles come
// from the counters and not from the library's own timing.
BENCHMARK(BM_SleepUntilNs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelativeNanosleep)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cyclictest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // The order matters: the ratios below pick their figures by index, 0 for the deadline sleep, 1
  // for the relative sleep and 2 for cyclictest.
  const char* kNames[] = {"BM_SleepUntilNs", "BM_RelativeNanosleep", "BM_Cyclictest"};
  const double ours = reporter.Counter(kNames[0], "p99_us");
  for (const char* name : kNames) {
    std::printf("%s lateness: median %.1f us, 99th percentile %.1f us\n", name,
                reporter.Counter(name, "median_us"), reporter.Counter(name, "p99_us"));
  }
  const double bare = reporter.Counter(kNames[1], "p99_us");
  const double cyclic = reporter.Counter(kNames[2], "p99_us");
  if (ours > 0 && bare > 0) {
    std::printf("ratio SleepUntilNs/relative nanosleep (99th percentile): %.2f\n", ours / bare);
  }
  if (ours > 0 && cyclic > 0) {
    std::printf("ratio SleepUntilNs/cyclictest (99th percentile): %.2f\n", ours / cyclic);
  }
  return 0;
}
