// The button prompts' costs against their references, measured in one run: painting one
// family's atlas against converting an empty 512x512 painter, and an unchanged per-frame
// evaluation under AUTO against one copy of the controller list.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "display/host_window.h"
#include "game/controls/keyboard_mouse_pad.h"
#include "prompts/button_prompts.h"
#include "settings/settings.h"
#include "tests/support/fake_display.h"

namespace {

// Two connected pads, both idle, as a player's PC might have them.
class TwoPadsDisplay final : public ps2host::testing::FakeDisplay {
 public:
  TwoPadsDisplay() {
    controllers_.push_back({3, "Xbox Series X Controller", 2, "/dev/input/event21"});
    controllers_.push_back({4, "DualSense Wireless Controller", 1, "/dev/input/event22"});
  }
  std::vector<ps2gpu::ControllerInfo> ListControllers() override { return controllers_; }
  bool PadState(uint32_t, ps2gpu::PadState* out) override {
    *out = {};
    return true;
  }

 private:
  std::vector<ps2gpu::ControllerInfo> controllers_;
};

void BM_PaintXboxAtlas(benchmark::State& state) {
  const std::array<int32_t, 16> keys{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ks2::PaintButtonPromptAtlas(ks2::kXboxPrompts, keys.data()));
  }
}

void BM_EmptyPainterToPixels(benchmark::State& state) {
  for (auto _ : state) {
    ps2host::IconPainter painter(ks2::kAtlasPixelsPerUnit, ks2::kAtlasSide, ks2::kAtlasSide);
    benchmark::DoNotOptimize(painter.ToPixels());
  }
}

BENCHMARK(BM_PaintXboxAtlas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPainterToPixels)->Unit(benchmark::kMillisecond);

TwoPadsDisplay& Pads() {
  static TwoPadsDisplay display;
  return display;
}

void BM_UnchangedApply(benchmark::State& state) {
  ps2host::SetDisplayForTests(&Pads());
  ps2host::Settings::SetForRun("button_prompts", "auto");
  const std::array<int32_t, 16> keys = ks2::kMenuKeyDefaults;
  ks2::ApplyButtonPromptStyle(keys.data());  // the first evaluation builds
  for (auto _ : state) ks2::ApplyButtonPromptStyle(keys.data());
  ps2host::SetDisplayForTests(nullptr);
}

void BM_ListControllersCopy(benchmark::State& state) {
  ps2host::SetDisplayForTests(&Pads());
  for (auto _ : state) benchmark::DoNotOptimize(ps2host::ListControllers());
  ps2host::SetDisplayForTests(nullptr);
}

BENCHMARK(BM_UnchangedApply);
BENCHMARK(BM_ListControllersCopy);

}  // namespace

// Each cost as a multiple of its reference's time (above 1 is slower than the reference).
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_PaintXboxAtlas", "BM_EmptyPainterToPixels",
                      "painting the Xbox atlas against ToPixels of an empty 512x512 painter");
  reporter.PrintRatio("BM_UnchangedApply", "BM_ListControllersCopy",
                      "an unchanged ApplyButtonPromptStyle against one ListControllers copy");
  return 0;
}
