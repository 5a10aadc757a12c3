// GS software drawing: a large batch of triangles on the drawing pool against the same batch on
// one thread, the batch textured (nearest and bilinear) against it untextured, and a textured
// sprite scene against a plain PSMCT32 fill of the same pixels.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gs_model.h"
#include "gs/software_draw.h"

namespace {

using ps2host::gs::Gs;

constexpr uint64_t kFrame = uint64_t{10} << 16;  // FBP 0, FBW 10, PSMCT32
constexpr uint64_t kScissor = uint64_t{639} << 16 | uint64_t{447} << 48;

uint64_t Xyz(uint32_t x, uint32_t y) { return (x * 16) | (uint64_t{y * 16} << 16); }

std::unique_ptr<Gs> MakeModel() {
  auto gs = std::make_unique<Gs>();
  gs->WriteRegister(0x4C, kFrame);
  gs->WriteRegister(0x4E, uint64_t{70} | (uint64_t{1} << 32));  // Z at page 70, masked
  gs->WriteRegister(0x40, kScissor);
  gs->WriteRegister(0x47, 0);
  return gs;
}

// TEX0: a 64 x 64 PSMT8 texture at block 0x2000 (width 2) through a CT32 CLUT at block 0x2800.
void SelectT8Texture(Gs& gs) {
  gs.WriteRegister(0x06, uint64_t{0x2000} | (uint64_t{2} << 14) | (uint64_t{0x13} << 20) |
                             (uint64_t{6} << 26) | (uint64_t{6} << 30) | (uint64_t{1} << 34) |
                             (uint64_t{0x2800} << 37) | (uint64_t{1} << 61));
}

// For its lifetime the pool has no workers, so that every batch (those the queue hands on while
// it fills included) is drawn on the posting thread.
class OneThread final {
 public:
  OneThread() { ps2host::gs::JobPool::SetNoWorkers(); }
  ~OneThread() { ps2host::gs::JobPool::SetWorkerCount(0); }
  OneThread(const OneThread&) = delete;
  OneThread& operator=(const OneThread&) = delete;
};

// Draws what is still queued; the pixels written since the last call.
uint64_t FinishQueue(Gs& gs, uint64_t& counted) {
  gs.FinishJobs();
  const uint64_t written = gs.pixelsWritten.load() - counted;
  counted += written;
  return written;
}

// Queues 400 Gouraud triangles over a 640 x 448 frame.
void QueueTriangles(Gs& gs) {
  gs.WriteRegister(0x00, 3 | 8);
  for (uint32_t i = 0; i < 400; ++i) {
    const uint32_t x = (i * 37) % 560, y = (i * 53) % 380;
    gs.WriteRegister(0x01, 0x80000000u | ((i * 2654435761u) & 0xFFFFFF));
    gs.WriteRegister(0x05, Xyz(x, y));
    gs.WriteRegister(0x05, Xyz(x + 80, y + 10));
    gs.WriteRegister(0x05, Xyz(x + 20, y + 68));
  }
}

void BM_TriangleBatchPool(benchmark::State& state) {
  auto gs = MakeModel();
  uint64_t pixels = 0;
  for (auto _ : state) {
    const uint64_t before = gs->pixelsWritten.load();
    QueueTriangles(*gs);
    gs->FinishJobs();
    pixels += gs->pixelsWritten.load() - before;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
  state.counters["workers"] = ps2host::gs::JobPool::Get().WorkerCount();
}

void BM_TriangleBatchOneThread(benchmark::State& state) {
  const OneThread oneThread;
  auto gs = MakeModel();
  uint64_t pixels = 0, counted = 0;
  for (auto _ : state) {
    QueueTriangles(*gs);
    pixels += FinishQueue(*gs, counted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}

// The same 400 triangles textured from a 64 x 64 PSMT8 texture through its CLUT (UV), bilinear
// when asked, on one thread.
void BM_TexturedTriangles(benchmark::State& state) {
  const OneThread oneThread;
  auto gs = MakeModel();
  SelectT8Texture(*gs);
  gs->WriteRegister(0x14, state.range(0) != 0 ? (uint64_t{1} << 5) | (uint64_t{1} << 6) : 0);
  uint64_t pixels = 0, counted = 0;
  for (auto _ : state) {
    gs->WriteRegister(0x00, 3 | 8 | 0x10 | 0x100);
    for (uint32_t i = 0; i < 400; ++i) {
      const uint32_t x = (i * 37) % 560, y = (i * 53) % 380;
      gs->WriteRegister(0x01, 0x80000000u | ((i * 2654435761u) & 0xFFFFFF));
      gs->WriteRegister(0x03, 0);
      gs->WriteRegister(0x05, Xyz(x, y));
      gs->WriteRegister(0x03, 60 * 16 | (uint64_t{8 * 16} << 16));
      gs->WriteRegister(0x05, Xyz(x + 80, y + 10));
      gs->WriteRegister(0x03, 15 * 16 | (uint64_t{55 * 16} << 16));
      gs->WriteRegister(0x05, Xyz(x + 20, y + 68));
    }
    pixels += FinishQueue(*gs, counted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}

// 64 sprites of 64 x 64 pixels textured from a 64 x 64 PSMT8 texture through its CLUT, on one
// thread.
void BM_TexturedSprites(benchmark::State& state) {
  const OneThread oneThread;
  auto gs = MakeModel();
  SelectT8Texture(*gs);
  uint64_t pixels = 0, counted = 0;
  for (auto _ : state) {
    gs->WriteRegister(0x00, 6 | 0x10 | 0x100);
    gs->WriteRegister(0x01, 0x80808080u);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t x = (i % 10) * 64, y = (i / 10) * 64;
      gs->WriteRegister(0x03, 0);
      gs->WriteRegister(0x05, Xyz(x, y));
      gs->WriteRegister(0x03, (64 * 16) | (uint64_t{64 * 16} << 16));
      gs->WriteRegister(0x05, Xyz(x + 64, y + 64));
    }
    FinishQueue(*gs, counted);
    pixels += 64 * 64 * 64;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}

// The same pixels written as plain PSMCT32 words.
void BM_PlainFill(benchmark::State& state) {
  auto gs = MakeModel();
  uint64_t pixels = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t x0 = (i % 10) * 64, y0 = (i / 10) * 64;
      for (uint32_t y = y0; y < y0 + 64; ++y) {
        for (uint32_t x = x0; x < x0 + 64; ++x) gs->WritePixel(0, 10, x, y, 0, 0x80808080u);
      }
    }
    benchmark::ClobberMemory();
    pixels += 64 * 64 * 64;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}

BENCHMARK(BM_TriangleBatchPool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TriangleBatchOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedTriangles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TexturedSprites)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFill)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Runs all and prints each against its reference: above 1 is faster than the reference.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_TriangleBatchPool", "BM_TriangleBatchOneThread",
                      "400-triangle batch on the drawing pool against one thread",
                      "items_per_second");
  reporter.PrintRatio("BM_TexturedTriangles/0", "BM_TriangleBatchOneThread",
                      "the batch textured from PSMT8 against it untextured", "items_per_second");
  reporter.PrintRatio("BM_TexturedTriangles/1", "BM_TriangleBatchOneThread",
                      "the batch textured bilinear from PSMT8 against it untextured",
                      "items_per_second");
  reporter.PrintRatio("BM_TexturedSprites", "BM_PlainFill",
                      "PSMT8 textured sprites against a plain PSMCT32 fill of the same pixels",
                      "items_per_second");
  return 0;
}
