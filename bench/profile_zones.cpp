// The profiler's hot paths against what they are built from: a zone's begin and end (recording
// off, then on) against two bare time-stamp reads, and a timeline append against a vector's
// push_back of the same event.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "diagnostics/profile_trace.h"
#include "diagnostics/zone_profiler.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using namespace ps2host;

// Times a profiler scope and a timeline append in tight loops, each beside a bare counterpart, and
// main turns the kept times into ratios. Recording is started and stopped inside BM_ZoneRecording,
// outside its timed loop, so BM_ZoneOff measures the scope without it. The two append benchmarks
// use the same events and the same size limit, and must be changed together to stay comparable.
void BM_BareTimestampPair(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::TimestampCounter());
    benchmark::DoNotOptimize(platform::TimestampCounter());
  }
}

void BM_ZoneOff(benchmark::State& state) {
  for (auto _ : state) {
    // The scope ends with the loop body, so each iteration pays for one begin and one end.
    ProfileScope zone(kZoneVu1);
    benchmark::ClobberMemory();
  }
}

void BM_ZoneRecording(benchmark::State& state) {
  ProfileFrame(0);  // starts the recording (PS2HOST_PROFILE is set in main)
  for (auto _ : state) {
    ProfileScope zone(kZoneVu1);
    benchmark::ClobberMemory();
  }
  StopProfileRecording();
}

void BM_TimelineAppend(benchmark::State& state) {
  ThreadTimeline timeline("bench");
  uint64_t t = 0;
  for (auto _ : state) {
    timeline.Append(ProfileEvent{t, t + 1, kProfileIdle, 0});
    ++t;
    // Bounds the memory of a long run. The timeline is destroyed and built again in place with the
    // clock paused. The two steps must stay paired, since the destructor runs once more when the
    // function returns.
    if (timeline.Count() == ThreadTimeline::kChunkEvents * 64) {
      state.PauseTiming();
      timeline.~ThreadTimeline();
      new (&timeline) ThreadTimeline("bench");
      state.ResumeTiming();
    }
  }
}

void BM_VectorPushBack(benchmark::State& state) {
  std::vector<ProfileEvent> events;
  uint64_t t = 0;
  for (auto _ : state) {
    events.push_back(ProfileEvent{t, t + 1, kProfileIdle, 0});
    benchmark::ClobberMemory();
    ++t;
    if (events.size() == ThreadTimeline::kChunkEvents * 64) {
      state.PauseTiming();
      // Swapping with an empty vector gives the storage back. clear() would keep the capacity, and
      // later rounds would no longer pay for growth.
      std::vector<ProfileEvent>().swap(events);
      state.ResumeTiming();
    }
  }
}

BENCHMARK(BM_BareTimestampPair);
BENCHMARK(BM_ZoneOff);
BENCHMARK(BM_ZoneRecording);
BENCHMARK(BM_TimelineAppend);
BENCHMARK(BM_VectorPushBack);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the benchmarks run, as the recording in BM_ZoneRecording depends on it. What
  // goes to /dev/null is discarded.
  platform::SetEnvironment("PS2HOST_PROFILE", "/dev/null");
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double bare = reporter.TimePerIteration("BM_BareTimestampPair");
  const double off = reporter.TimePerIteration("BM_ZoneOff");
  const double recording = reporter.TimePerIteration("BM_ZoneRecording");
  const double append = reporter.TimePerIteration("BM_TimelineAppend");
  const double pushBack = reporter.TimePerIteration("BM_VectorPushBack");
  // Guards the division: a reference run that a filter left out reads as 0.
  if (bare > 0) {
    std::printf("ratio zone off/two time-stamp reads: %.2f (%.2f ns vs %.2f ns)\n", off / bare, off,
                bare);
    std::printf("ratio zone recording/two time-stamp reads: %.2f (%.2f ns vs %.2f ns)\n",
                recording / bare, recording, bare);
  }
  if (pushBack > 0) {
    std::printf("ratio timeline append/vector push_back: %.2f (%.2f ns vs %.2f ns)\n",
                append / pushBack, append, pushBack);
  }
  return 0;
}
