// Round trip thread -> fiber -> thread through Fiber::SwitchTo / SwitchToThread, against the same
// round trip made of two raw jump_fcontext calls; prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/context/detail/fcontext.hpp>

#include "platform/fiber.h"

namespace {

namespace fctx = boost::context::detail;
using ps2host::platform::Fiber;

double gFiberNs = 0;
double gRawNs = 0;

void PingForever(void*) {
  for (;;) Fiber::SwitchToThread();
}

void BM_FiberSwitchRoundTrip(benchmark::State& state) {
  Fiber fiber(&PingForever, nullptr);
  for (auto _ : state) fiber.SwitchTo();
  state.SetItemsProcessed(state.iterations());
}

// The raw side keeps no bookkeeping at all: it bounces straight back to whoever jumped in.
void RawBounce(fctx::transfer_t transfer) {
  for (;;) transfer = fctx::jump_fcontext(transfer.fctx, nullptr);
}

void BM_RawFcontextRoundTrip(benchmark::State& state) {
  constexpr size_t kStackBytes = 64u << 10;
  std::vector<char> stack(kStackBytes);
  fctx::fcontext_t context =
      fctx::make_fcontext(stack.data() + stack.size(), stack.size(), &RawBounce);
  for (auto _ : state) context = fctx::jump_fcontext(context, nullptr).fctx;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FiberSwitchRoundTrip);
BENCHMARK(BM_RawFcontextRoundTrip);

// Remembers each benchmark's time per round trip so the ratio can be printed at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double ns = run.GetAdjustedRealTime();
      if (run.benchmark_name().rfind("BM_FiberSwitchRoundTrip", 0) == 0) gFiberNs = ns;
      if (run.benchmark_name().rfind("BM_RawFcontextRoundTrip", 0) == 0) gRawNs = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (gFiberNs > 0 && gRawNs > 0) {
    std::printf("ratio fiber/raw round trip: %.2f (%.2f ns vs %.2f ns)\n", gFiberNs / gRawNs,
                gFiberNs, gRawNs);
  }
  return 0;
}
