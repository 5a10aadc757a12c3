#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ps2host::bench {

// The console's usual lines, plus each run's figures kept by benchmark name, for the ratios a
// program prints once its runs are done. Of a benchmark's repetitions the fastest is kept: on a
// machine shared with other work the least time is the one least disturbed.
class RecordingReporter final : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double timePerIteration = 0;  // adjusted real time, in the benchmark's time unit
    std::map<std::string, double> counters;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double time = run.GetAdjustedRealTime();
      Result& result = results_[run.benchmark_name()];
      if (result.timePerIteration > 0 && result.timePerIteration <= time) continue;
      result.timePerIteration = time;
      for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
    }
  }

  // The run named so, else the first whose name is it with a suffix such as "/real_time" (one
  // after a '/', or any when the name ends in one); null when none ran. Another run whose name
  // only begins with it ("Vu0FmacNoFlags" for "Vu0Fmac") is not it: with a filter that left the
  // named run out, that gave a ratio under the wrong name.
  const Result* Find(const std::string& name) const {
    const auto exact = results_.find(name);
    if (exact != results_.end()) return &exact->second;
    const bool endsInSlash = !name.empty() && name.back() == '/';
    for (const auto& [runName, result] : results_) {
      if (runName.rfind(name, 0) != 0) continue;
      if (endsInSlash || runName[name.size()] == '/') return &result;
    }
    return nullptr;
  }

  // 0 when the run or its counter is missing.
  double TimePerIteration(const std::string& name) const {
    const Result* const result = Find(name);
    return result ? result->timePerIteration : 0;
  }
  double Counter(const std::string& name, const std::string& counter) const {
    const Result* const result = Find(name);
    if (!result) return 0;
    const auto found = result->counters.find(counter);
    return found != result->counters.end() ? found->second : 0;
  }

  // Prints "what: ratio R", ours against the reference, by time per iteration or, when a counter
  // is named, by that counter; nothing when either run is missing.
  void PrintRatio(const std::string& ours, const std::string& reference, const char* what,
                  const char* counter = nullptr, int decimals = 2) const {
    const double a = counter ? Counter(ours, counter) : TimePerIteration(ours);
    const double b = counter ? Counter(reference, counter) : TimePerIteration(reference);
    if (a > 0 && b > 0) std::printf("%s: ratio %.*f\n", what, decimals, a / b);
  }

 private:
  std::map<std::string, Result> results_;
};

// Runs the benchmarks the command line selects with the reporter; false on an unknown argument.
inline bool RunBenchmarks(int argc, char** argv, RecordingReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

}  // namespace ps2host::bench
