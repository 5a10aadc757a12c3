// The game layer's work for one picture between two game steps at its bounds: 8 + 16 + 512 + 512
// object records and 1024 dynamic objects captured, the camera and every moved object blended into
// guest memory and put back, against one memcpy of those guest bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "game/highfps/camera_blend.h"
#include "guest/ee_bus.h"

namespace {

constexpr uint32_t kGp = 0x2B0000;
constexpr uint32_t kStatic = 0x2C2B00;
constexpr uint32_t kFixed = 0x2CE400;
constexpr uint32_t kFirstTable = 0x1000000;
constexpr uint32_t kSecondTable = 0x1100000;
constexpr uint32_t kCounts = 0x1200000;
constexpr uint32_t kRecordBytes = 384;
constexpr uint32_t kFirstDynamic = 0x2D4D00;
constexpr uint32_t kDynamicBytes = 0x100;
constexpr uint32_t kDynamicCount = 1024;

uint8_t* Ram() { return ps2host::EeBus::Instance().Ram(); }
template <typename T>
void Put(uint32_t address, const T& value) {
  std::memcpy(Ram() + address, &value, sizeof(T));
}

struct Table {
  uint32_t base;
  uint32_t count;
};
constexpr Table kTables[] = {{kStatic, 8}, {kFixed, 16}, {kFirstTable, 512}, {kSecondTable, 512}};

void PutRecord(uint32_t record, float x) {
  const ks2::GameMatrix m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 2, 3, 1};
  Put(record + 64, m);
  Put(record + 16, ks2::GamePosition{x, 2, 3});
}

// The game's tables and dynamic objects at their bounds, everything at x = 0.
void SetUpGuest() {
  Put<int32_t>(kGp - 0x4D4C, 8);
  Put<uint32_t>(kGp - 0x4D0C, kCounts);
  Put<uint32_t>(kGp - 0x4D40, kFirstTable);
  Put<uint32_t>(kGp - 0x4D38, kSecondTable);
  Put<uint16_t>(kCounts, 512);
  Put<uint16_t>(kCounts + 4, 512);
  Put<int32_t>(kGp - 0x4CAC, kDynamicCount);
  for (const Table& table : kTables) {
    for (uint32_t j = 0; j < table.count; ++j) PutRecord(table.base + kRecordBytes * j, 0);
  }
  for (uint32_t i = 0; i < kDynamicCount; ++i) {
    const uint32_t object = kFirstDynamic + kDynamicBytes * i;
    Put<uint32_t>(0x3C1780 + 4 * i, object);
    Put<uint16_t>(object, static_cast<uint16_t>(i));
  }
  Put(0x2B5880, ks2::GameMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

// The game's step: every record, dynamic object and the camera one unit further along x.
void Step(float x) {
  for (const Table& table : kTables) {
    for (uint32_t j = 0; j < table.count; ++j) {
      const uint32_t record = table.base + kRecordBytes * j;
      Put(record + 64 + 48, x);
      Put(record + 16, x);
    }
  }
  for (uint32_t i = 0; i < kDynamicCount; ++i) {
    const uint32_t object = kFirstDynamic + kDynamicBytes * i;
    Put(object + 0x80, ks2::GamePosition{x, 0, 0});
    Put(object + 0x60, ks2::GamePosition{x, 1, 0});
  }
  Put(0x2B5A00, ks2::GameMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -x, 0, 0, 1});
}

uint64_t GuestBytes() {
  uint64_t bytes = uint64_t{kDynamicCount} * kDynamicBytes;
  for (const Table& table : kTables) bytes += uint64_t{table.count} * kRecordBytes;
  return bytes;
}

void BM_CaptureBlendRestore(benchmark::State& state) {
  SetUpGuest();
  float x = 0;
  Step(x);
  ks2::CaptureGameStep(kGp);
  size_t written = 0;
  for (auto _ : state) {
    x += 1;
    Step(x);
    ks2::CaptureGameStep(kGp);
    ks2::BlendPicture(0.5f);
    written =
        ks2::TheBlendState().matrixRestores.size() + ks2::TheBlendState().positionRestores.size();
    ks2::RestoreBlendedMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["written"] = static_cast<double>(written);
  ks2::ForgetCaptures();
}

void BM_CopyGuestBytes(benchmark::State& state) {
  const uint64_t bytes = GuestBytes();
  std::vector<uint8_t> copy(bytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), Ram() + kFirstTable, bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_CaptureBlendRestore)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyGuestBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Prints the picture's game-layer work as a multiple of one copy of the guest bytes it covers.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double work = reporter.TimePerIteration("BM_CaptureBlendRestore");
  const double copy = reporter.TimePerIteration("BM_CopyGuestBytes");
  if (work > 0 && copy > 0) {
    std::printf(
        "capture, blend and restore of 1048 records and 1024 dynamic objects against one memcpy of "
        "their %llu guest bytes: ratio %.1f\n",
        static_cast<unsigned long long>(GuestBytes()), work / copy);
  }
  return 0;
}
