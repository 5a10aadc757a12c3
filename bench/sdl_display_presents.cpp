// Presents per second of the SDL renderer display (a 640x448 picture into a 1280x896 window at
// 4/3, vsync off) and, in the same run, of a bare SDL2 loop doing the same texture update, copy
// and present: the ratio is what the display's own work costs. Runs on an Xvfb of its own.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/recording_reporter.h"
#include "display/display.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 448;

std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + frame);
  return pixels;
}

void SdlDisplayPresents(benchmark::State& state) {
  ps2gpu::SetReadControllers(false);
  std::string error;
  std::unique_ptr<ps2gpu::Display> display = ps2gpu::MakeSdlDisplay("bench", 1280, 896, &error);
  if (!display) {
    state.SkipWithError(error.c_str());
    return;
  }
  display->SetVsync(false);
  display->SetAspect(4.0f / 3.0f);
  const std::vector<uint8_t> pictures[2] = {Picture(0), Picture(1)};
  int frame = 0;
  for (auto _ : state) {
    display->PumpEvents();
    display->ShowPicture(pictures[frame++ & 1].data(), kWidth, kHeight);
  }
  state.SetItemsProcessed(state.iterations());
}

void BareSdlLoop(benchmark::State& state) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        1280, 896, SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                      SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                                  : nullptr;
  if (texture == nullptr) {
    state.SkipWithError(SDL_GetError());
  } else {
    SDL_RenderSetVSync(renderer, 0);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    const std::vector<uint8_t> pictures[2] = {Picture(0), Picture(1)};
    const SDL_FRect target{42, 0, 1195, 896};
    int frame = 0;
    for (auto _ : state) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
      }
      SDL_UpdateTexture(texture, nullptr, pictures[frame++ & 1].data(), kWidth * 4);
      SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
      SDL_RenderClear(renderer);
      SDL_RenderCopyF(renderer, texture, nullptr, &target);
      SDL_RenderPresent(renderer);
    }
    state.SetItemsProcessed(state.iterations());
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
}

BENCHMARK(SdlDisplayPresents)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BareSdlLoop)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // An X server of the run's own, so the figures do not depend on what else draws.
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto server = ps2host::platform::SpawnProcess(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options);
  // The display's number comes on a line of its own, among the server's warnings.
  std::string number;
  while (server && server->ReadOutputLine(&number)) {
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) break;
    number.clear();
  }
  if (number.empty()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  std::thread drain([&server] { server->ReadOutput(nullptr); });
  ps2host::platform::SetEnvironment("DISPLAY", (":" + number).c_str());
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  server->Kill();
  server->Wait(5000000000LL, nullptr);
  drain.join();
  if (!ran) return 1;
  const double displayUs = reporter.TimePerIteration("SdlDisplayPresents");
  const double bareUs = reporter.TimePerIteration("BareSdlLoop");
  if (displayUs > 0 && bareUs > 0) {
    std::printf(
        "SDL display: %.0f presents/s; bare SDL2 loop: %.0f presents/s; ratio %.2f "
        "(renderer %s)\n",
        1e6 / displayUs, 1e6 / bareUs, bareUs / displayUs,
        SDL_GetHint(SDL_HINT_RENDER_DRIVER) ? SDL_GetHint(SDL_HINT_RENDER_DRIVER) : "default");
  }
  return 0;
}
