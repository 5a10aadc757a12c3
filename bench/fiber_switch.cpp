// Round trip thread -> fiber -> thread through Fiber::SwitchTo / SwitchToThread, against the same
// round trip made of two raw jump_fcontext calls; prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <boost/context/detail/fcontext.hpp>

#include "bench/recording_reporter.h"
#include "platform/fiber.h"

namespace {

namespace fctx = boost::context::detail;
using ps2host::platform::Fiber;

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

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double fiberNs = reporter.TimePerIteration("BM_FiberSwitchRoundTrip");
  const double rawNs = reporter.TimePerIteration("BM_RawFcontextRoundTrip");
  if (fiberNs > 0 && rawNs > 0) {
    std::printf("ratio fiber/raw round trip: %.2f (%.2f ns vs %.2f ns)\n", fiberNs / rawNs, fiberNs,
                rawNs);
  }
  return 0;
}
