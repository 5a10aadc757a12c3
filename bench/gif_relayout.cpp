// The GIF packet re-layout on a 4096-quadword A+D sprite packet (1365 sprites of the main HUD's
// radar, anchored right at 16:9) against memcpy of the same packet: what the rewrite adds to a
// copy the packet's path makes anyway.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/recording_reporter.h"
#include "game/widescreen/gif_relayout.h"
#include "game/widescreen/hud_layout_state.h"
#include "settings/settings.h"

namespace {

// Builds one GIF packet in memory and times two loops over it: the widescreen rewrite and a plain
// memcpy. Both report a "packets" counter, a rate taken from the iteration count, and main divides
// the two rates to express the rewrite as a number of copies. The packet is built before the timed
// loop in both cases, so its construction is not part of either figure. One quadword is four
// 32-bit words, so the packet is 16384 words or 65536 bytes.
constexpr uint32_t kQuadwords = 4096;

std::vector<uint32_t> SpritePacket() {
  std::vector<uint32_t> words;
  words.reserve(kQuadwords * 4);
  // The tag takes one quadword of the 4096, leaving 4095 A+D entries, which is three for each of
  // the 1365 sprites. NLOOP has to match that count exactly.
  const uint32_t nloop = kQuadwords - 1;
  words.insert(words.end(), {nloop, 0x10000000u, 0xE, 0});  // NREG 1, A+D
  // i counts quadwords, not sprites, so the two corners of a sprite use different offsets: i = 1
  // gives x offset 407 and i = 2 gives 414 + 16 pixels.
  for (uint32_t i = 0; words.size() < kQuadwords * 4; ++i) {
    // Coordinates are in sixteenths of a pixel. The largest x, 0x6C00 + 16 * 599 + 256 = 37488,
    // stays below 65536, so x never carries into the y half of the packed word.
    const uint32_t x = 0x6C00 + 16 * (400 + (i * 7) % 200);
    const uint32_t y = 0x7900 + 16 * ((i * 3) % 180);
    switch (i % 3) {
      case 0:
        words.insert(words.end(), {0x16, 0, 0, 0});  // PRIM: a textured sprite
        break;
      case 1:
        // Word 2 of an A+D entry is the register address: 5 is XYZ2, and 0 in the case above is
        // PRIM.
        words.insert(words.end(), {x | (y << 16), 0, 5, 0});
        break;
      default:
        words.insert(words.end(), {(x + 256) | ((y + 256) << 16), 0, 5, 0});
        break;
    }
  }
  return words;
}

void BM_Rewrite(benchmark::State& state) {
  ps2host::Settings::Load("");
  ks2::ResetHudLayoutState();
  std::vector<uint32_t> packet = SpritePacket();
  ks2::HudPlacement radar;
  radar.mode = 1;
  radar.key = {0x115078, 0x115CA8, {'T', 'R', 0}};
  radar.halfWidth = 5120;
  const ks2::AspectScale wide{0.75f, 1.0f, 1};
  for (auto _ : state) {
    // The size goes in as 32-bit words, whereas BM_Memcpy multiplies by 4 because memcpy counts
    // bytes.
    ks2::RewriteGifPacket(packet.data(), static_cast<uint32_t>(packet.size()), wide, radar, true,
                          false, false);
    benchmark::DoNotOptimize(packet.data());
    benchmark::ClobberMemory();
  }
  state.counters["packets"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint32_t> packet = SpritePacket();
  std::vector<uint32_t> copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size() * 4);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.counters["packets"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Rewrite);
BENCHMARK(BM_Memcpy);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double rewrite = reporter.Counter("BM_Rewrite", "packets");
  const double copy = reporter.Counter("BM_Memcpy", "packets");
  if (rewrite > 0 && copy > 0) {
    // Rates are inverse to time, so the cost in copies is copy / rewrite: 200000 copies/s against
    // 10000 rewrites/s prints 20.0.
    std::printf(
        "GIF re-layout of a 4096-quadword sprite packet vs memcpy of it: %.0f packets/s against "
        "%.0f packets/s; the rewrite costs %.1f copies\n",
        rewrite, copy, copy / rewrite);
  }
  return 0;
}
