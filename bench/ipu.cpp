// The IPU model through its registers against the native paths, in one run:
// - BDEC macroblocks per second, decoding intra pictures the way a movie library drives the IPU
//   (FDEC and VDEC for the headers, BDEC per macroblock, IPU_TO in, IPU_FROM out), against the
//   native MPEG-2 decoder's macroblocks per second on the same pictures;
// - CSC macroblocks per second through IPU_TO and IPU_FROM against YuvToRgba on the same
//   macroblocks.
// Reads the intra stream the build makes under <build>/fixtures/mpeg2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "ee_devices/devices.h"
#include "guest/ee_bus.h"
#include "platform/process.h"
#include "tests/video/ipu_movie_driver.h"
#include "video/ipu.h"
#include "video/mpeg2_decoder.h"
#include "video/native_video_picture.h"

namespace {

namespace fs = std::filesystem;

// Derives four macroblock rates from one intra stream, which is read once and kept for the whole
// process. Each benchmark first checks that the stream is not empty, so a missing file becomes a
// skip with a message. The two register-driven benchmarks install the devices on first use and
// work on the shared bus, while the two colour benchmarks share one picture that is decoded a
// single time. Each benchmark adds up its macroblocks in a counter of the same name, and main
// reads those counters back to print one ratio for each pair.
std::string Stream() {
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  return (build / "fixtures/mpeg2/i_only.m2v").string();
}

// The static is filled on the first call. A file that cannot be opened gives an empty vector,
// which the benchmarks test for.
const std::vector<uint8_t>& IntraStream() {
  static const std::vector<uint8_t> stream = [] {
    std::ifstream in(Stream(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return stream;
}

// The static's initialiser runs once per process, so both IPU benchmarks can call this, in either
// order, without installing the devices twice.
void Install() {
  static const bool installed = [] {
    ps2host::InstallDevices();
    return true;
  }();
  (void)installed;
}

void BM_IpuBdec(benchmark::State& state) {
  if (IntraStream().empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  Install();
  int64_t macroblocks = 0;
  for (auto _ : state) {
    // A new driver for each pass makes every pass start at the beginning of the stream, headers
    // included.
    ps2host::testing::IpuMovieDriver driver(IntraStream(), false);
    std::vector<ps2host::testing::IpuPicture> pictures;
    std::string error;
    if (!driver.Decode(pictures, error)) return state.SkipWithError(error.c_str());
    macroblocks += static_cast<int64_t>(driver.macroblocks);
  }
  // kIsRate divides the total by the measured time, so the counter reads as macroblocks per
  // second.
  state.counters["macroblocks"] =
      benchmark::Counter(static_cast<double>(macroblocks), benchmark::Counter::kIsRate);
}

void BM_NativeIntra(benchmark::State& state) {
  if (IntraStream().empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  int64_t macroblocks = 0;
  for (auto _ : state) {
    ps2host::Mpeg2Decoder decoder;
    ps2host::NativeVideoPicture picture;
    // The whole stream is fed at once to a new decoder, and the loop below takes pictures until
    // the decoder has no more to give.
    decoder.Feed(IntraStream().data(), IntraStream().size(), 0, false);
    while (decoder.DecodePicture(picture, true)) {
      benchmark::DoNotOptimize(picture.y.data());
      // Rounds each side up to whole macroblocks: 176x144 gives 11 x 9 = 99.
      macroblocks += ((picture.width + 15) / 16) * ((picture.height + 15) / 16);
    }
  }
  state.counters["macroblocks"] =
      benchmark::Counter(static_cast<double>(macroblocks), benchmark::Counter::kIsRate);
}

// The first picture of the stream, natively decoded.
const ps2host::NativeVideoPicture& FirstPicture() {
  // Decoded on the first call only. Both colour benchmarks fetch the picture before their timed
  // loops, so this decode is in neither figure.
  static const ps2host::NativeVideoPicture picture = [] {
    ps2host::Mpeg2Decoder decoder;
    ps2host::NativeVideoPicture p;
    decoder.Feed(IntraStream().data(), IntraStream().size(), 0, false);
    decoder.DecodePicture(p, true);
    return p;
  }();
  return picture;
}

void BM_IpuCsc(benchmark::State& state) {
  if (IntraStream().empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  Install();
  const ps2host::NativeVideoPicture& p = FirstPicture();
  // Rounds down, so only whole macroblocks are converted and the copies below stay inside the
  // picture.
  const uint32_t columns = p.width / 16, rows = p.height / 16, count = columns * rows;
  std::vector<uint8_t> raw;
  // Reorders the planes into one run per macroblock: 256 luma bytes, then 64 of u and 64 of v, 384
  // in all. The 99 macroblocks of a 176x144 picture take 38016 bytes.
  for (uint32_t mb = 0; mb < count; ++mb) {
    const uint32_t mx = mb % columns, my = mb / columns;
    for (uint32_t y = 0; y < 16; ++y) {
      // With 11 columns, macroblock 12 has mx = 1 and my = 1, so its first line starts at row 16,
      // byte 16.
      const uint8_t* line = p.y.data() + (16 * my + y) * p.lumaStride + 16 * mx;
      raw.insert(raw.end(), line, line + 16);
    }
    for (const std::vector<uint8_t>* plane : {&p.u, &p.v}) {
      for (uint32_t y = 0; y < 8; ++y) {
        // Chroma has half the luma size in both directions, hence steps of 8 where luma has 16.
        const uint8_t* line = plane->data() + (8 * my + y) * p.chromaStride + 8 * mx;
        raw.insert(raw.end(), line, line + 8);
      }
    }
  }
  ps2host::EeBus& bus = ps2host::EeBus::Instance();
  // The input is placed once, outside the loop. Its 38016 bytes from 0x400000 end far below the
  // output at 0x600000, so a pass does not overwrite its own source.
  std::memcpy(bus.Ram() + 0x400000, raw.data(), raw.size());
  int64_t macroblocks = 0;
  for (auto _ : state) {
    // Puts the IPU back to its initial state, so that no pass depends on what the one before it
    // left.
    ps2host::GetIpuState() = ps2host::IpuState{};
    bus.Write(0x1000B010, 0x600000, 4);
    // 64 units of 16 bytes are 1024 bytes, which is 256 pixels of four bytes for each macroblock.
    bus.Write(0x1000B020, count * 64, 4);
    bus.Write(0x1000B000, 0x100, 4);
    // The macroblock count goes into the low bits of the command word: 99 gives 0x70000063.
    bus.Write(0x10002000, 0x70000000u | count, 4);
    bus.Write(0x1000B410, 0x400000, 4);
    // The input length is also in 16-byte units: 384 / 16 = 24 for each macroblock, 2376 for 99.
    bus.Write(0x1000B420, static_cast<uint32_t>(raw.size() / 16), 4);
    bus.Write(0x1000B400, 0x101, 4);
    // The top bit of the 64-bit value tells whether the unit is still busy. It is tested right
    // after the last write, so a pass counts only if the conversion has ended by then.
    if (bus.Read(0x10002000, 8) >> 63) return state.SkipWithError("CSC stayed busy");
    benchmark::DoNotOptimize(bus.Ram()[0x600000]);
    macroblocks += count;
  }
  state.counters["macroblocks"] =
      benchmark::Counter(static_cast<double>(macroblocks), benchmark::Counter::kIsRate);
}

void BM_YuvToRgba(benchmark::State& state) {
  if (IntraStream().empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  const ps2host::NativeVideoPicture& p = FirstPicture();
  // Rounds down as BM_IpuCsc does, so both benchmarks count the same macroblocks for the same
  // picture.
  const int64_t count = (p.width / 16) * (p.height / 16);
  std::vector<uint32_t> pixels;
  int64_t macroblocks = 0;
  for (auto _ : state) {
    ps2host::YuvToRgba(p, pixels, false, 128, true);
    benchmark::DoNotOptimize(pixels.data());
    macroblocks += count;
  }
  state.counters["macroblocks"] =
      benchmark::Counter(static_cast<double>(macroblocks), benchmark::Counter::kIsRate);
}

// All four are timed by the wall clock, so the two sides of each ratio use the same kind of time.
BENCHMARK(BM_IpuBdec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_NativeIntra)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_IpuCsc)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_YuvToRgba)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double bdec = reporter.Counter("BM_IpuBdec", "macroblocks");
  const double native = reporter.Counter("BM_NativeIntra", "macroblocks");
  const double csc = reporter.Counter("BM_IpuCsc", "macroblocks");
  const double rgba = reporter.Counter("BM_YuvToRgba", "macroblocks");
  // Needs both rates, which also keeps the division away from zero. A ratio above 1 means that the
  // register path is the faster one.
  if (bdec > 0 && native > 0) {
    std::printf(
        "176x144 intra pictures: BDEC through the IPU registers %.0f macroblocks/s, native "
        "decoder %.0f macroblocks/s, ratio %.2f\n",
        bdec, native, bdec / native);
  }
  if (csc > 0 && rgba > 0) {
    std::printf(
        "colour conversion: CSC through IPU_TO and IPU_FROM %.0f macroblocks/s, YuvToRgba %.0f "
        "macroblocks/s, ratio %.2f\n",
        csc, rgba, csc / rgba);
  }
  return 0;
}
