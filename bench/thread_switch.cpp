// Guest thread switches through the kernel (a SignalSema/WaitSema ping-pong between two threads
// of equal priority, each switch passing through the scheduler), against a raw fiber switch;
// prints switches per second and the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/recording_reporter.h"
#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/override_map.h"
#include "guest/scheduler.h"
#include "guest/syscalls.h"
#include "platform/fiber.h"

namespace {

using lifted::Context;
using ps2host::platform::Fiber;

constexpr uint32_t kMain = 0x00300000;
constexpr uint32_t kPartner = 0x00300100;
constexpr uint32_t kParameters = 0x00280000;

benchmark::State* gState = nullptr;
uint32_t gPing = 0;
uint32_t gPong = 0;

int32_t Sys(Context& c, int32_t number, uint32_t a0 = 0, uint32_t a1 = 0) {
  lifted::SetWord(c, lifted::kV1, static_cast<uint32_t>(number));
  lifted::SetWord(c, lifted::kA0, a0);
  lifted::SetWord(c, lifted::kA1, a1);
  ps2host::Syscall(c);
  return static_cast<int32_t>(lifted::Word(c, lifted::kV0));
}

void Poke(uint32_t address, uint32_t value) { ps2host::EeBus::Instance().Write(address, value, 4); }

uint32_t MakeSemaphore(Context& c) {
  Poke(kParameters + 4, 1);
  Poke(kParameters + 8, 0);
  return static_cast<uint32_t>(Sys(c, 64, kParameters));
}

void Partner(Context& c) {
  for (;;) {
    Sys(c, 68, gPing);
    Sys(c, 66, gPong);
  }
}

void Main(Context& c) {
  gPing = MakeSemaphore(c);
  gPong = MakeSemaphore(c);
  Poke(kParameters + 4, kPartner);
  Poke(kParameters + 8, 0x00200000);
  Poke(kParameters + 12, 0x1000);
  Poke(kParameters + 16, 0);
  Poke(kParameters + 20, 0);  // the main thread's priority
  Sys(c, 34, static_cast<uint32_t>(Sys(c, 32, kParameters)), 0);
  for (auto _ : *gState) {
    Sys(c, 66, gPing);  // the partner becomes ready, but is not more urgent
    Sys(c, 68, gPong);  // to the partner and back: two switches
  }
  gState->SetItemsProcessed(2 * gState->iterations());
  throw ps2host::GuestExit{0};
}

void BM_GuestThreadSwitch(benchmark::State& state) {
  ps2host::ResetKernel();
  ps2host::SetGuestClockVirtual(true);
  ps2host::InstallOverride(kMain, &Main, "bench main");
  ps2host::InstallOverride(kPartner, &Partner, "bench partner");
  gState = &state;
  try {
    ps2host::RunGuest(lifted::MakeContext(), kMain, INT64_MAX);
  } catch (const ps2host::GuestExit&) {
  }
  ps2host::ResetKernel();
}

void PingForever(void*) {
  for (;;) Fiber::SwitchToThread();
}

// A round trip is two switches, as one guest switch is (thread to scheduler to thread).
void BM_RawFiberSwitch(benchmark::State& state) {
  Fiber fiber(&PingForever, nullptr);
  for (auto _ : state) {
    fiber.SwitchTo();
    fiber.SwitchTo();
  }
  state.SetItemsProcessed(2 * state.iterations());
}

BENCHMARK(BM_GuestThreadSwitch);
BENCHMARK(BM_RawFiberSwitch);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  // Each iteration is two switches.
  const double guestSwitchNs = reporter.TimePerIteration("BM_GuestThreadSwitch") / 2;
  const double fiberSwitchNs = reporter.TimePerIteration("BM_RawFiberSwitch") / 2;
  if (guestSwitchNs > 0 && fiberSwitchNs > 0) {
    std::printf("guest thread switches per second: %.0f\n", 1e9 / guestSwitchNs);
    std::printf("ratio guest switch/raw fiber switch: %.2f (%.1f ns vs %.1f ns)\n",
                guestSwitchNs / fiberSwitchNs, guestSwitchNs, fiberSwitchNs);
  }
  return 0;
}
