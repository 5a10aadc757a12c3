// A replay of a GSRP1 stream of many primitives per frame on the software GS drawn by 1, 2, 4, 6
// and 7 threads, each against one thread: Z-tested Gouraud triangles, blended sprites and sprites
// textured from frame-buffer rows they do not draw into. N threads are the posting thread and
// N - 1 pool workers, and one thread is the poster with no pool. Beside them, six threads each
// replay the stream on a GS of their own with no pool: the pixel rate the same cores reach with
// no hand-over at all, so that a machine too busy to give six cores shows in both figures. Each
// runs three times and the fastest counts. Each also prints the process's CPU time a pass and the
// processors it kept busy (CPU time over real time): what the pool costs beyond the one-thread
// loop, and how much of the machine its threads got.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gif_appliers.h"
#include "gs/gs_model.h"
#include "gs/replay_stream.h"
#include "gs/software_draw.h"
#include "platform/thread_times.h"

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFF;
constexpr uint32_t kFrames = 6;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutGif(std::vector<uint8_t>& out, const std::vector<uint32_t>& words) {
  out.push_back('W');
  out.push_back(2);
  PutU32(out, static_cast<uint32_t>(4 * words.size()));
  for (const uint32_t word : words) PutU32(out, word);
}

void Quadword(std::vector<uint32_t>& words, uint64_t low, uint64_t high) {
  words.insert(words.end(), {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                             static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)});
}

// A PACKED tag of loops x regs with the PRIM given (EOP set).
void Tag(std::vector<uint32_t>& words, uint32_t loops, uint64_t prim, uint32_t regCount,
         uint64_t regs) {
  Quadword(words,
           loops | uint64_t{1} << 15 | uint64_t{1} << 46 | prim << 47 | uint64_t{regCount} << 60,
           regs);
}

void AddressData(std::vector<uint32_t>& words, uint32_t reg, uint64_t value) {
  Quadword(words, value, reg);
}

void Colour(std::vector<uint32_t>& words, uint32_t rgba) {
  Quadword(words, (rgba & 0xFF) | uint64_t{(rgba >> 8) & 0xFF} << 32,
           ((rgba >> 16) & 0xFF) | uint64_t{rgba >> 24} << 32);
}

void Position(std::vector<uint32_t>& words, uint32_t x, uint32_t y, uint32_t z) {
  Quadword(words, x * 16 | uint64_t{y * 16} << 32, z);
}

// 640 x 448 PSMCT32 frame at block 0, Z32 at block 4480 tested GEQUAL; per frame 3000 triangles
// over rows 0 to 380, 200 blended sprites, and 60 sprites textured from rows 416 to 447.
std::vector<uint8_t> Stream() {
  std::vector<uint8_t> out = {'G', 'S', 'R', 'P', '1'};
  out.resize(ps2host::gs::kReplayHeadBytes, 0);
  std::vector<uint32_t> setUp;
  Tag(setUp, 7, 0, 1, 0xE);
  AddressData(setUp, 0x4C, uint64_t{10} << 16);                         // FRAME_1: width 640
  AddressData(setUp, 0x4E, 140);                                        // ZBUF_1: block 4480
  AddressData(setUp, 0x40, uint64_t{639} << 16 | uint64_t{447} << 48);  // SCISSOR_1
  AddressData(setUp, 0x47, 0x50000);                                    // TEST_1: Z GEQUAL
  AddressData(setUp, 0x42, 0x44);                                       // ALPHA_1: Cs*As+Cd*(1-As)
  AddressData(setUp, 0x06,                                              // TEX0_1: rows 416 on
              uint64_t{4160} | uint64_t{10} << 14 | uint64_t{6} << 26 | uint64_t{5} << 30 |
                  uint64_t{1} << 34 | uint64_t{1} << 35);
  AddressData(setUp, 0x08, 0);  // CLAMP_1: repeat
  PutGif(out, setUp);
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    std::vector<uint32_t> words;
    constexpr uint32_t kTriangles = 3000;
    Tag(words, kTriangles, 3 | 8, 6, 0x515151);
    for (uint32_t i = 0; i < kTriangles; ++i) {
      const uint32_t x = (i * 37 + frame * 11) % 600, y = (i * 53) % 350;
      const uint32_t size = 8 + (i * 7) % 24, z = (i * 2654435761u) >> 8;
      Colour(words, 0x80000000u | ((i * 2654435761u) & 0xFFFFFF));
      Position(words, x, y, z);
      Colour(words, 0x80000000u | ((i * 40503u) & 0xFFFFFF));
      Position(words, x + size, y + size / 3, z);
      Colour(words, 0x80000000u | ((i * 9973u) & 0xFFFFFF));
      Position(words, x + size / 4, y + size, z);
    }
    constexpr uint32_t kSprites = 200;
    Tag(words, kSprites, 6 | 0x40, 3, 0x551);
    for (uint32_t i = 0; i < kSprites; ++i) {
      const uint32_t x = (i * 41) % 600, y = (i * 29) % 340;
      Colour(words, 0x40000000u | ((i * 2654435761u) & 0xFFFFFF));
      Position(words, x, y, 0);
      Position(words, x + 24, y + 24, 0);
    }
    constexpr uint32_t kTextured = 60;
    Tag(words, kTextured, 6 | 0x10 | 0x100, 4, 0x5353);
    for (uint32_t i = 0; i < kTextured; ++i) {
      const uint32_t x = (i * 67) % 580, y = (i * 31) % 320;
      Quadword(words, 0, 0);  // UV
      Position(words, x, y, 0xFFFFFFFF);
      Quadword(words, 64 * 16 | uint64_t{32 * 16} << 32, 0);
      Position(words, x + 48, y + 48, 0xFFFFFFFF);
    }
    PutGif(out, words);
    out.push_back('V');
  }
  return out;
}

// Times the state's loop by process CPU and real time, for the "cpu_ms" (a pass: passes an
// iteration) and "busy" counters.
class CpuClock {
 public:
  CpuClock() : cpu_(ps2host::platform::ProcessCpuNs()), real_(std::chrono::steady_clock::now()) {}
  void Count(benchmark::State& state, int passes) const {
    const double cpu = 1e-9 * static_cast<double>(ps2host::platform::ProcessCpuNs() - cpu_);
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - real_).count();
    const double count = static_cast<double>(state.iterations()) * passes;
    if (count > 0) state.counters["cpu_ms"] = 1e3 * cpu / count;
    if (real > 0) state.counters["busy"] = cpu / real;
  }

 private:
  uint64_t cpu_;
  std::chrono::steady_clock::time_point real_;
};

uint64_t Pass(ps2host::gs::Gs& gs, const std::vector<uint8_t>& file) {
  const uint64_t before = gs.pixelsWritten.load();
  ps2host::gs::ReplayStream stream(file.data(), file.size());
  ps2host::gs::ReplayRecord record;
  while (stream.Next(record) == ps2host::gs::ReplayStream::Read::kRecord) {
    if (record.kind == 'W') {
      ps2host::ApplyGifRun(gs, record.path, record.words.data(),
                           static_cast<uint32_t>(record.words.size()), kNoSource);
    } else if (record.kind == 'V') {
      gs.FinishJobs();
    }
  }
  return gs.pixelsWritten.load() - before;
}

void BM_ReplayThreads(benchmark::State& state) {
  const auto threads = static_cast<uint32_t>(state.range(0));
  if (threads > 1) {
    ps2host::gs::JobPool::SetWorkerCount(threads - 1);
  } else {
    ps2host::gs::JobPool::SetNoWorkers();
  }
  const std::vector<uint8_t> file = Stream();
  auto gs = std::make_unique<ps2host::gs::Gs>();
  uint64_t pixels = 0;
  const CpuClock clock;
  for (auto _ : state) pixels += Pass(*gs, file);
  clock.Count(state, 1);
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
  state.counters["threads"] = ps2host::gs::JobPool::Get().WorkerCount() + 1;
  ps2host::gs::JobPool::SetWorkerCount(0);
}

constexpr int kCopies = 6;

// Six one-thread replays at once, each on its own GS; an iteration is one pass of every copy.
void BM_IndependentCopies(benchmark::State& state) {
  ps2host::gs::JobPool::SetNoWorkers();
  ps2host::gs::JobPool::Get();  // takes the count before the copies' threads look at it
  const std::vector<uint8_t> file = Stream();
  std::vector<std::unique_ptr<ps2host::gs::Gs>> copies;
  for (int i = 0; i < kCopies; ++i) copies.push_back(std::make_unique<ps2host::gs::Gs>());
  std::vector<uint64_t> pixels(kCopies, 0);
  const CpuClock clock;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kCopies; ++i) {
      threads.emplace_back([&, i] { pixels[i] += Pass(*copies[i], file); });
    }
    for (std::thread& thread : threads) thread.join();
  }
  clock.Count(state, kCopies);
  uint64_t total = 0;
  for (const uint64_t count : pixels) total += count;
  state.SetItemsProcessed(static_cast<int64_t>(total));
  ps2host::gs::JobPool::SetWorkerCount(0);
}

BENCHMARK(BM_IndependentCopies)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

BENCHMARK(BM_ReplayThreads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

}  // namespace

int main(int argc, char** argv) {
  // The thread counts' repetitions interleave, so that a stretch of other work on the machine
  // slows one of each rather than all of one; the fastest of each counts.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  int count = static_cast<int>(arguments.size());
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(count, arguments.data(), reporter)) return 1;
  const double one = reporter.TimePerIteration("BM_ReplayThreads/1/");
  for (const int threads : {2, 4, 6, 7}) {
    const double time =
        reporter.TimePerIteration("BM_ReplayThreads/" + std::to_string(threads) + "/");
    if (one > 0 && time > 0) {
      std::printf("a replay drawn by %d threads against one: speed ratio %.2f\n", threads,
                  one / time);
    }
  }
  // Both draw the same pixels per pass; the copies draw kCopies passes an iteration.
  const double copies = reporter.TimePerIteration("BM_IndependentCopies");
  const double pool = reporter.TimePerIteration("BM_ReplayThreads/7/");
  if (copies > 0 && pool > 0) {
    std::printf(
        "one pass: %.2f ms on 6 pool workers and the poster, %.2f ms a copy among %d "
        "one-thread copies at once\n",
        pool, copies / kCopies, kCopies);
    std::printf("6 pool workers against %d independent one-thread copies: pixel-rate ratio %.2f\n",
                kCopies, copies / (kCopies * pool));
    std::printf(
        "process CPU a pass: %.2f ms on one thread, %.2f ms on the pool (%.2f processors busy), "
        "%.2f ms a copy (%.2f processors busy)\n",
        reporter.Counter("BM_ReplayThreads/1/", "cpu_ms"),
        reporter.Counter("BM_ReplayThreads/7/", "cpu_ms"),
        reporter.Counter("BM_ReplayThreads/7/", "busy"),
        reporter.Counter("BM_IndependentCopies", "cpu_ms"),
        reporter.Counter("BM_IndependentCopies", "busy"));
  }
  return 0;
}
