// The launcher's software frame: drawing a page (a chamfered panel, six menu plates and 40 lines
// of text) against the copy of the 1280 x 720 background that every frame begins with, and
// measuring text over cached glyphs against one hash-map lookup per glyph.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/background_copy.h"
#include "bench/recording_reporter.h"
#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "canvas/glyph_cache.h"
#include "canvas/launcher_text.h"

namespace {

// Times a page drawing and a text measurement, each beside a simpler reference, and prints how
// many times the reference's duration each one takes. The drawing and measuring benchmarks do
// their work once before the timed loop, so that the glyphs are cached by then. Every benchmark
// defined here counts one item per pass, which lets main compare whole passes through
// items_per_second.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The escapes are the UTF-8 forms of a middle dot and an ellipsis, so the line has three more
// bytes than characters.
const char* const kLine = "Disc image verified \xC2\xB7 texture pack: 1,284 files \xE2\x80\xA6";
const char* const kLabels[6] = {"PLAY", "DISC", "PARTS", "SETTINGS", "UPDATES", "EXIT"};

void DrawPage(ks2::Canvas& canvas) {
  canvas.FillChamferedRect(60, 80, 760, 560, 18, 0xE0201408, 0xFFC49F2C, true);
  for (int i = 0; i < 6; ++i) {
    // The plates are 70 apart and 54 high, which leaves gaps of 16. The last one starts at 460.
    const float y = 110.0f + 70.0f * static_cast<float>(i);
    canvas.FillParallelogram(880, y, 330, 54, 12, 0xD0301C0C, 0xFFC49F2C, 1.2f, 0xD0603818);
    ks2::DrawCenteredText(canvas, 0, 14, 2.2f, kLabels[i], 880, y, 330, 54, 0xFFFFFFFF);
  }
  for (int line = 0; line < 40; ++line) {
    ks2::DrawText(canvas, line % 8 == 0 ? 3 : 2, 15, 0.2f, kLine, 90,
                  120.0f + 12.5f * static_cast<float>(line), 0xFFE0E0E0, 700);
  }
}

void BM_DrawPage(benchmark::State& state) {
  // The background is copied into the frame once, here. Later passes draw over the earlier ones,
  // so the time holds no background copy. The canvas keeps a pointer to this vector, which must
  // outlive it.
  std::vector<uint32_t> frame(ks2::BackgroundImage(kWidth, kHeight));
  ks2::Canvas canvas{kWidth, kHeight, &frame};
  DrawPage(canvas);  // fills the glyph cache
  for (auto _ : state) {
    DrawPage(canvas);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MeasureText(benchmark::State& state) {
  const std::string text(kLine);
  ks2::MeasureText(2, 15, 0.2f, text);
  for (auto _ : state) benchmark::DoNotOptimize(ks2::MeasureText(2, 15, 0.2f, text));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The reference: one lookup per glyph of the same text in a map keyed as the glyph cache is,
// holding as many entries.
void BM_MapLookups(benchmark::State& state) {
  const std::string text(kLine);
  std::unordered_map<uint64_t, ks2::Glyph> map;
  std::vector<uint64_t> keys;
  // The 2 and the 15 are those that BM_MeasureText passes. 'D' (0x44) gives 0x2000F000044. The
  // unsigned type keeps bytes above 0x7F from sign-extending into the upper fields.
  for (unsigned char c : text) keys.push_back(uint64_t{2} << 40 | uint64_t{15} << 24 | c);
  // These 400 entries only fill the map: with 1 at bit 40 they cannot meet the text's keys, which
  // have 2 there.
  for (uint64_t k = 0; k < 400; ++k) map[uint64_t{1} << 40 | k];
  for (uint64_t key : keys) map[key].advance = 1.0f;
  for (auto _ : state) {
    float sum = 0;
    // Every key was inserted above, so find cannot return end() here.
    for (uint64_t key : keys) sum += map.find(key)->second.advance;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_DrawPage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyBackground)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MeasureText)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_MapLookups)->Unit(benchmark::kNanosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double page = reporter.Counter("BM_DrawPage", "items_per_second");
  const double copy = reporter.Counter("BM_CopyBackground", "items_per_second");
  if (page > 0 && copy > 0) {
    // Dividing the rates this way round gives a ratio of times: 2000 copies/s against 500 pages/s
    // prints 4.00, a page taking as long as four copies.
    std::printf("drawing a launcher page against copying its 1280x720 background: ratio %.2f\n",
                copy / page);
  }
  const double measure = reporter.Counter("BM_MeasureText", "items_per_second");
  const double lookups = reporter.Counter("BM_MapLookups", "items_per_second");
  if (measure > 0 && lookups > 0) {
    std::printf("measuring text over cached glyphs against one map lookup per glyph: ratio %.2f\n",
                lookups / measure);
  }
  return 0;
}
