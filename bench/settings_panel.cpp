// The launcher's SYSTEM page frame: the settings panel and the animated backdrop drawn over the
// 1280 x 720 background, against the copy of that background that every launcher frame begins
// with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/background_copy.h"
#include "bench/recording_reporter.h"
#include "canvas/background_image.h"
#include "canvas/canvas.h"
#include "settings/settings.h"
#include "settings_ui/canvas_shapes.h"
#include "settings_ui/panel_state.h"
#include "settings_ui/settings_panel_drawing.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void BM_SettingsPanelFrame(benchmark::State& state) {
  ps2host::Settings::Load("");
  const std::vector<uint32_t>& background = ks2::BackgroundImage(kWidth, kHeight);
  std::vector<uint32_t> frame(background);
  ks2::Canvas canvas{kWidth, kHeight, &frame};
  ks2::settings::PanelState panel;
  panel.row = 2;                                          // the aspect row, with its preview
  ks2::settings::DrawSettingsPanel(canvas, panel, true);  // fills the glyph cache
  float phase = 0.0f;
  for (auto _ : state) {
    std::copy(background.begin(), background.end(), frame.begin());
    ks2::DrawBackdrop(canvas, phase);
    ks2::settings::DrawSettingsPanel(canvas, panel, true);
    phase = phase + 1.0f / 108.0f;
    if (phase >= 1.0f) phase -= 1.0f;
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_SettingsPanelFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyBackground)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double panel = reporter.Counter("BM_SettingsPanelFrame", "items_per_second");
  const double copy = reporter.Counter("BM_CopyBackground", "items_per_second");
  if (panel > 0 && copy > 0) {
    std::printf("settings panel and backdrop against copying the 1280x720 background: ratio %.2f\n",
                copy / panel);
  }
  return 0;
}
