// The Vulkan display on lavapipe, in one run: ShowPicture presents per second (a 640x448 picture
// into a 1280x896 window at 4/3, vsync off) against the SDL display doing the same, and
// ShowVideoFrame (720x480 movie frames) against ffmpeg converting the same frames to BGRA.
// Runs on an Xvfb of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
constexpr uint32_t kVideoWidth = 720;
constexpr uint32_t kVideoHeight = 480;
// Frames converted by one ffmpeg process, which spreads its start-up cost over 120 frames.
constexpr int kFfmpegFrames = 120;

// Both are written by main before the benchmarks run. framePath is ffmpeg's input and videoFrame
// the same bytes in memory; an empty videoFrame means there is no movie frame, and the movie
// benchmarks then skip themselves.
std::string framePath;
std::vector<uint8_t> videoFrame;

// Bytes wrap at 256: byte 40 is 280, stored as 24, in picture 0 and 25 in picture 1. Every byte
// differs between the two pictures.
std::vector<uint8_t> Picture(int frame) {
  std::vector<uint8_t> pixels(kWidth * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + frame);
  return pixels;
}

// Runs a command to its end and gives its exit code, or -1 if it could not be started. The output
// is read and dropped before the wait, so that a talkative child cannot block on a full pipe.
int Run(const std::vector<std::string>& argv) {
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = ps2host::platform::SpawnProcess(argv, options);
  if (!child) return -1;
  child->ReadOutput(nullptr);
  int code = -1;
  child->Wait(-1, &code);
  return code;
}

// One body for both displays, so that window size, aspect, pictures and loop are the same and only
// the display differs.
void ShowPictures(benchmark::State& state, bool vulkan) {
  ps2gpu::SetReadControllers(false);
  std::string error;
  std::unique_ptr<ps2gpu::Display> display =
      vulkan ? ps2gpu::MakeVulkanDisplay("bench", 1280, 896, &error)
             : ps2gpu::MakeSdlDisplay("bench", 1280, 896, &error);
  if (!display) {
    state.SkipWithError(error.c_str());
    return;
  }
  display->SetVsync(false);
  display->SetAspect(4.0f / 3.0f);
  // Made before the loop, so that building them is not timed. The loop alternates them, so no two
  // frames in a row are the same.
  const std::vector<uint8_t> pictures[2] = {Picture(0), Picture(1)};
  int frame = 0;
  for (auto _ : state) {
    display->PumpEvents();
    display->ShowPicture(pictures[frame++ & 1].data(), kWidth, kHeight);
  }
  state.SetItemsProcessed(state.iterations());
}

void VulkanShowPicture(benchmark::State& state) { ShowPictures(state, true); }
void SdlShowPicture(benchmark::State& state) { ShowPictures(state, false); }

void VulkanShowVideoFrame(benchmark::State& state) {
  ps2gpu::SetReadControllers(false);
  std::string error;
  std::unique_ptr<ps2gpu::Display> display = ps2gpu::MakeVulkanDisplay("bench", 1280, 896, &error);
  // Either cause skips the benchmark; the message tells a missing frame from a display that could
  // not be made.
  if (!display || videoFrame.empty()) {
    state.SkipWithError(display ? "no movie frame" : error.c_str());
    return;
  }
  display->SetVsync(false);
  // The frame is planar yuv420p: 720 * 480 = 345600 bytes of luma, then two chroma planes of
  // 360x240, 86400 bytes each. cb therefore starts at 345600 and cr at 432000. main has checked
  // the total size, so these pointers stay inside the buffer.
  const uint8_t* y = videoFrame.data();
  const uint8_t* cb = y + kVideoWidth * kVideoHeight;
  const uint8_t* cr = cb + kVideoWidth * kVideoHeight / 4;
  for (auto _ : state) {
    display->PumpEvents();
    // Luma rows are 720 bytes apart and chroma rows 360, with no padding between them.
    display->ShowVideoFrame(y, kVideoWidth, cb, cr, kVideoWidth / 2, kVideoWidth, kVideoHeight,
                            false);
  }
  state.SetItemsProcessed(state.iterations());
}

// ffmpeg converting the same frame kFfmpegFrames times to BGRA; the time is per frame.
void FfmpegToBgra(benchmark::State& state) {
  if (videoFrame.empty()) {
    state.SkipWithError("no movie frame");
    return;
  }
  const std::string size = std::to_string(kVideoWidth) + "x" + std::to_string(kVideoHeight);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // -stream_loop counts the repeats after the first play, so 119 gives 120 frames. The output
    // goes to /dev/null, which keeps disk writes out of the time.
    const int code =
        Run({"ffmpeg", "-v", "error", "-y", "-stream_loop", std::to_string(kFfmpegFrames - 1), "-f",
             "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", framePath, "-pix_fmt", "bgra",
             "-f", "rawvideo", "/dev/null"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    // The time covers the whole process, start-up included, shared among its frames: a run of 0.6
    // s counts as 5 ms.
    state.SetIterationTime(seconds / kFfmpegFrames);
  }
}

BENCHMARK(VulkanShowPicture)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(SdlShowPicture)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(VulkanShowVideoFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
// Manual time, since one iteration converts 120 frames but must report the time of one. The fixed
// count means five ffmpeg processes for a run of this benchmark.
BENCHMARK(FfmpegToBgra)->Unit(benchmark::kMicrosecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  std::string icd;
  // Lavapipe is only the default here: a driver already named in the environment is kept.
  if (!ps2host::platform::GetEnvironment("VK_ICD_FILENAMES", &icd)) {
    ps2host::platform::SetEnvironment("VK_ICD_FILENAMES",
                                      "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  }
  framePath = (std::filesystem::temp_directory_path() / "ks2_bench_movie_frame.yuv").string();
  // Makes one frame of ffmpeg's test pattern. If ffmpeg is missing or fails, videoFrame stays
  // empty and the picture benchmarks still run.
  if (Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=720x480:rate=1",
           "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", framePath}) == 0) {
    std::ifstream in(framePath, std::ios::binary);
    videoFrame.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The three planes take 720 * 480 * 3 / 2 = 518400 bytes. A file of another size is dropped
    // whole, because the plane pointers are worked out from the fixed dimensions.
    if (videoFrame.size() != kVideoWidth * kVideoHeight * 3 / 2) videoFrame.clear();
  }
  // An X server of the run's own, so the figures do not depend on what else draws.
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto server = ps2host::platform::SpawnProcess(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, options);
  std::string number;
  // Takes the first line made only of digits as the display number: "12" becomes DISPLAY ":12"
  // below. Other lines are server messages, as errors are sent to the same stream.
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
  // Killing the server closes its output, which lets the drain thread finish; joining first would
  // wait on a server that is still running.
  server->Kill();
  server->Wait(5000000000LL, nullptr);
  drain.join();
  // Removed only now, since FfmpegToBgra reads the file while the benchmarks run.
  std::filesystem::remove(framePath);
  if (!ran) return 1;
  // Times are microseconds per frame, so 1e6 / time is a rate and the ratio is the other display's
  // time over Vulkan's. 500 us against 1000 us prints 2000 and 1000 presents/s, ratio 2.00: above
  // 1 means Vulkan is faster.
  const double vulkanUs = reporter.TimePerIteration("VulkanShowPicture");
  const double sdlUs = reporter.TimePerIteration("SdlShowPicture");
  if (vulkanUs > 0 && sdlUs > 0) {
    std::printf(
        "ShowPicture: Vulkan display %.0f presents/s; SDL display %.0f presents/s; "
        "ratio %.2f\n",
        1e6 / vulkanUs, 1e6 / sdlUs, sdlUs / vulkanUs);
  }
  const double videoUs = reporter.TimePerIteration("VulkanShowVideoFrame");
  const double ffmpegUs = reporter.TimePerIteration("FfmpegToBgra");
  if (videoUs > 0 && ffmpegUs > 0) {
    std::printf(
        "ShowVideoFrame 720x480: Vulkan display %.0f frames/s; ffmpeg to BGRA %.0f "
        "frames/s; ratio %.2f\n",
        1e6 / videoUs, 1e6 / ffmpegUs, ffmpegUs / videoUs);
  }
  return 0;
}
