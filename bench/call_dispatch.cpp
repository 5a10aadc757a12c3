// Calls per second through the dispatcher's fast path (a cached guest address), against the same
// host function called through a plain function pointer.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/recording_reporter.h"
#include "guest/call_dispatch.h"
#include "guest/context.h"
#include "guest/function_table.h"

namespace {

constexpr uint32_t kLeafAddress = 0x00500000;

void Leaf(lifted::Context& c) { ++c.gprLow[lifted::kV0]; }

const ps2host::FunctionEntry kTable[] = {{kLeafAddress, 0, &Leaf, "Leaf", 8}};

// Keeps the compiler from seeing through the pointer.
ps2host::HostFunction volatile directTarget = &Leaf;

void BM_DirectIndirectCall(benchmark::State& state) {
  lifted::Context context = lifted::MakeContext();
  for (auto _ : state) {
    directTarget(context);
    benchmark::DoNotOptimize(context.gprLow[lifted::kV0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CallGuestFastPath(benchmark::State& state) {
  ps2host::PublishFunctionTable(kTable, 1);
  lifted::Context context = lifted::MakeContext();
  ps2host::CallGuest(context, kLeafAddress);  // fills the cache slot
  for (auto _ : state) {
    ps2host::CallGuest(context, kLeafAddress);
    benchmark::DoNotOptimize(context.gprLow[lifted::kV0]);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_DirectIndirectCall);
BENCHMARK(BM_CallGuestFastPath);

}  // namespace

// Runs both and prints the ratio of their call rates.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double directNs = reporter.TimePerIteration("BM_DirectIndirectCall");
  const double dispatchedNs = reporter.TimePerIteration("BM_CallGuestFastPath");
  if (directNs > 0 && dispatchedNs > 0) {
    std::printf(
        "CallGuest fast path: %.1f M calls/s; direct indirect call: %.1f M calls/s; "
        "ratio %.2f\n",
        1e3 / dispatchedNs, 1e3 / directNs, directNs / dispatchedNs);
  }
  return 0;
}
