// The Vulkan display's frame cost with each antialiasing mode, as a ratio to the plain blit, in
// one run on lavapipe: a 1280x896 picture into a 640x448 window at aspect 0, so that the
// supersampled mode has a larger picture to average down. Runs on an Xvfb of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "display/display.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 896;
constexpr const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// Indexed by antialiasing mode: the same 0 to 3 is the benchmark's Arg, the value given to
// SetAntialiasing and the index here, so the order must follow the display's modes.
constexpr const char* kModes[] = {"plain blit", "FXAA", "supersampled", "SMAA"};

// A grey checkerboard of 37x23 pixel blocks, full of hard edges for the filters to work on. Pixel
// (40, 0) has 1 + 0, odd, and gets 230; pixel (40, 25) has 1 + 1, even, and gets 20.
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
      const uint8_t value = ((x / 37) + (y / 23)) % 2 ? 230 : 20;
      p[0] = p[1] = p[2] = value;
      p[3] = 255;
    }
  }
  return pixels;
}

void VulkanFrames(benchmark::State& state) {
  ps2gpu::SetReadControllers(false);
  std::string error;
  std::unique_ptr<ps2gpu::Display> display = ps2gpu::MakeVulkanDisplay("bench", 640, 448, &error);
  if (!display) {
    state.SkipWithError(error.c_str());
    return;
  }
  // With vsync on, the time would follow the refresh rate and not the cost of the frame.
  display->SetVsync(false);
  display->SetAspect(0);
  display->SetAntialiasing(static_cast<int>(state.range(0)));
  const std::vector<uint8_t> picture = Picture();
  // Shown outside the timed loop, so that what the first frames set up is not measured.
  for (int i = 0; i < 3; ++i) display->ShowPicture(picture.data(), kWidth, kHeight);
  for (auto _ : state) {
    display->PumpEvents();
    display->ShowPicture(picture.data(), kWidth, kHeight);
  }
  state.SetItemsProcessed(state.iterations());
}

// Real time, because lavapipe draws on worker threads whose work the benchmark thread's CPU time
// would miss. main prints the figures as microseconds, so the unit here must stay in step with it.
BENCHMARK(VulkanFrames)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Set before any display is made, since the Vulkan loader reads it when an instance is created.
  ps2host::platform::SetEnvironment("VK_ICD_FILENAMES", kIcd);
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  // With -displayfd 1 Xvfb picks a free display number and writes it to its standard output, which
  // is captured here.
  auto server = ps2host::platform::SpawnProcess(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options);
  std::string number;
  // Error output shares the stream, so lines that are not all digits are passed over. Clearing the
  // string leaves it empty if the output ends without a number, which the check below takes as
  // failure.
  while (server && server->ReadOutputLine(&number)) {
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) break;
    number.clear();
  }
  if (number.empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  // Keeps taking the server's output so that it cannot stall on a full pipe. The thread ends when
  // the output closes, hence Kill comes before join.
  std::thread drain([&server] { server->ReadOutput(nullptr); });
  ps2host::platform::SetEnvironment("DISPLAY", (":" + number).c_str());
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  server->Kill();
  server->Wait(5000000000LL, nullptr);
  drain.join();
  // Tested only after the join: destroying a thread that is still joinable would terminate the
  // program.
  if (!ran) return 1;
  const double plainUs = reporter.TimePerIteration("VulkanFrames/0");
  for (int mode = 0; mode < 4; ++mode) {
    const double us = reporter.TimePerIteration("VulkanFrames/" + std::to_string(mode));
    if (us > 0 && plainUs > 0) {
      std::printf("%s: %.0f us a frame, %.2f times the plain blit\n", kModes[mode], us,
                  us / plainUs);
    }
  }
  return 0;
}
