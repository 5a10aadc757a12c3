// Each launcher page's whole frame (DrawPage: background copy, backdrop, the page), against the
// plain copy of the 1280 x 720 background that every frame begins with.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/background_copy.h"
#include "bench/recording_reporter.h"
#include "canvas/background_image.h"
#include "launcher/launcher_state.h"
#include "settings/settings.h"

namespace {

// Times the frame of each of five launcher pages and prints it as a multiple of the time for one
// background copy. The benchmark's argument ties everything together: it is cast to the page to
// show, picks the label from this array and is part of the name under which main looks the result
// up. The order of the names must therefore follow the values of LauncherPage.
constexpr const char* kPages[] = {"main", "assembly", "parts", "system", "updates"};

void BM_LauncherPage(benchmark::State& state) {
  ps2host::Settings::Load("");
  ks2::LaunchRequest request{"/tmp", "/tmp", "", "Kestrune 2", "1.0.0", "SLUS_297.61", ""};
  // The launcher is given a pointer to the request, which is declared first and so is destroyed
  // after it.
  ks2::launcher_state::QuenloLauncher launcher(&request);
  launcher.page = static_cast<ks2::LauncherPage>(state.range(0));
  // The disc's details are filled in by hand, so that the pages have a verified disc to show.
  launcher.disc.status = ks2::DiscStatus::Verified;
  launcher.disc.path = "/home/player/discs/Kestrune 2 (USA).iso";
  launcher.disc.hasSize = true;
  launcher.disc.sizeBytes = 3221225472;
  launcher.disc.bootExecutable = "SLUS_297.61";
  launcher.disc.region = "NTSC-U";
  launcher.disc.checksum = std::string(64, 'c');
  launcher.disc.message = "Verified: SLUS_297.61 (NTSC-U).";
  std::vector<uint32_t> frame;
  launcher.DrawPage(frame, 0.0f, true);  // fills the glyph cache
  float phase = 0.0f;
  for (auto _ : state) {
    launcher.DrawPage(frame, phase, true);
    // Moves the phase on by 1/108 per pass and wraps it below 1, so about 108 passes go through
    // one full cycle.
    phase = phase + 1.0f / 108.0f;
    if (phase >= 1.0f) phase -= 1.0f;
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel(kPages[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// DenseRange includes both ends, giving 0 to 4, the five entries of kPages.
BENCHMARK(BM_LauncherPage)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CopyBackground)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double copy = reporter.Counter("BM_CopyBackground", "items_per_second");
  for (int page = 0; page < 5; ++page) {
    // The library adds the argument and the clock to the name, as in "BM_LauncherPage/2/real_time"
    // for the parts page.
    const double drawn = reporter.Counter("BM_LauncherPage/" + std::to_string(page) + "/real_time",
                                          "items_per_second");
    if (drawn > 0 && copy > 0) {
      // Rates are divided, so 3000 copies/s and 1000 frames/s print 3.00: the frame takes three
      // times as long as the copy.
      std::printf("launcher %s page against copying the 1280x720 background: ratio %.2f\n",
                  kPages[page], copy / drawn);
    }
  }
  return 0;
}
