// Interpreted IOP instructions per second on the compiled MIPS I kernels (the differential
// test's fixture), against qemu-mipsel running the same object code, and against the IOP's own
// clock of 36.864 MHz.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "iop/vm.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using ps2host::iop::Vm;

constexpr uint32_t kBlobAddress = 0x100000;
constexpr double kIopClockHz = 36864000.0;

struct Header {
  uint32_t magic, kernelCount, kernels, inputCount, inputs, runAll, repeat, sixArgumentStub;
};

std::string FixtureFolder() {
  std::string path = ps2host::platform::ExecutablePath();
  for (int up = 0; up < 2 && !path.empty(); ++up) path.erase(path.find_last_of('/'));
  return path + "/tests/fixtures/irx/";
}

struct Kernels {
  Kernels() : ram(ps2host::iop::kRamBytes, 0) {
    vm.ram = ram.data();
    std::ifstream in(FixtureFolder() + "kernels.bin", std::ios::binary);
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (blob.size() < sizeof header) return;
    std::memcpy(&ram[kBlobAddress], blob.data(), blob.size());
    std::memcpy(&header, blob.data(), sizeof header);
    ok = header.magic == 0x314E524Bu;
  }
  // Instructions that repeat(times) runs.
  uint64_t Run(uint32_t times) {
    const uint64_t before = vm.executedInstructions;
    vm.CallFunction(header.repeat, {times});
    return vm.executedInstructions - before;
  }
  std::vector<uint8_t> ram;
  Vm vm;
  Header header{};
  bool ok = false;
};

Kernels& TheKernels() {
  static Kernels kernels;
  return kernels;
}

// Repeats per call, below the 20,000,000-instruction limit of a host call.
uint32_t RepeatsPerCall() {
  Kernels& k = TheKernels();
  const uint64_t one = k.Run(2) - k.Run(1);
  return static_cast<uint32_t>(15000000 / one);
}

void BM_InterpretKernels(benchmark::State& state) {
  Kernels& k = TheKernels();
  if (!k.ok) {
    state.SkipWithError("kernels.bin missing: build the fixture_irx target");
    return;
  }
  const uint32_t times = RepeatsPerCall();
  uint64_t instructions = 0;
  for (auto _ : state) instructions += k.Run(times);
  state.counters["instructions"] =
      benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretKernels)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Processor seconds qemu-mipsel takes for the harness's benchmark loop of `times` repeats, the
// fewest of three runs; < 0 on failure. Processor time, as the interpreter's rate is, so that
// other work on the machine slows neither figure.
double QemuSeconds(uint32_t times) {
  const std::string qemu = ps2host::platform::FindProgram("qemu-mipsel");
  if (qemu.empty()) return -1;
  double fewest = -1;
  for (int run = 0; run < 3; ++run) {
    const uint64_t before = ps2host::platform::WaitedChildrenCpuNs();
    auto child = ps2host::platform::SpawnProcess(
        {qemu, FixtureFolder() + "kernel_harness", std::to_string(times)});
    int code = -1;
    if (child == nullptr || !child->Wait(-1, &code) || code != 0) return -1;
    const double seconds =
        static_cast<double>(ps2host::platform::WaitedChildrenCpuNs() - before) * 1e-9;
    if (fewest < 0 || seconds < fewest) fewest = seconds;
  }
  return fewest;
}

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double interpreted = reporter.Counter("BM_InterpretKernels", "instructions");
  if (interpreted <= 0) return 1;

  // qemu's start-up cost is taken out by timing two loop lengths. Both rates are per processor
  // second (the benchmark library's rates are).
  Kernels& k = TheKernels();
  const uint32_t perCall = RepeatsPerCall();
  const uint64_t perRepeat = k.Run(2) - k.Run(1);
  const uint32_t shortRun = perCall, longRun = perCall * 40;
  const double shortSeconds = QemuSeconds(shortRun);
  const double longSeconds = QemuSeconds(longRun);
  std::printf("IOP interpreter: %.1f M instructions/s, %.2fx the IOP clock (36.864 MHz)\n",
              interpreted / 1e6, interpreted / kIopClockHz);
  if (shortSeconds < 0 || longSeconds <= shortSeconds) {
    std::printf("qemu-mipsel: not measured\n");
    return 0;
  }
  const double qemu =
      static_cast<double>(perRepeat) * (longRun - shortRun) / (longSeconds - shortSeconds);
  std::printf("qemu-mipsel on the same kernels: %.1f M instructions/s; interpreter/qemu %.2f\n",
              qemu / 1e6, interpreted / qemu);
  return 0;
}
