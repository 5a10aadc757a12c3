// Pictures per second of the native MPEG-2 decoder on one thread, over a 640x448 IBBP stream,
// against "ffmpeg -threads 1 -benchmark -i x.m2v -f null -" on the same stream. Reads the stream
// that the build makes under <build>/fixtures/mpeg2.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "platform/process.h"
#include "video/mpeg2_decoder.h"

namespace {

namespace fs = std::filesystem;

// Decodes the same stream in this process and in an ffmpeg child process, and compares pictures
// per second. Both benchmarks skip with a message when the stream cannot be read. For the child,
// the number of pictures comes from a decode done here before the timing starts, and the time
// comes from what ffmpeg prints about itself. main divides the two rates, so a ratio above 1 means
// that the decoder in this process is faster.
std::string Stream() {
  // <build>/bench/bench_mpeg2_decode
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  return (build / "fixtures/mpeg2/bench.m2v").string();
}

// A file that cannot be opened gives an empty vector, which both callers test for.
std::vector<uint8_t> ReadStream() {
  std::ifstream in(Stream(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_Mpeg2DecodeOurs(benchmark::State& state) {
  const std::vector<uint8_t> stream = ReadStream();
  if (stream.empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  int64_t pictures = 0;
  for (auto _ : state) {
    // A decoder is built and fed on every pass, so each pass decodes the whole stream from its
    // start and the set-up is timed with it.
    ps2host::Mpeg2Decoder decoder;
    ps2host::NativeVideoPicture picture;
    decoder.Feed(stream.data(), stream.size(), 0, false);
    while (decoder.DecodePicture(picture, true)) {
      benchmark::DoNotOptimize(picture.y.data());
      ++pictures;
    }
  }
  state.counters["pictures"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_Mpeg2DecodeFfmpeg(benchmark::State& state) {
  const std::vector<uint8_t> stream = ReadStream();
  if (stream.empty()) return state.SkipWithError(("cannot read " + Stream()).c_str());
  // The same count of pictures as ours gives, so the rates compare.
  ps2host::Mpeg2Decoder decoder;
  ps2host::NativeVideoPicture picture;
  decoder.Feed(stream.data(), stream.size(), 0, false);
  // Counted once, before the loop, and then added for each ffmpeg run that succeeds.
  int64_t perRun = 0;
  while (decoder.DecodePicture(picture, true)) ++perRun;
  int64_t pictures = 0;
  for (auto _ : state) {
    ps2host::platform::SpawnOptions options;
    options.captureOutput = true;
    // ffmpeg writes its log and the benchmark figures to standard error, so that has to be joined
    // to the captured output for the search below to find them.
    options.errorsToOutput = true;
    // "-threads 1" stands before "-i" and so applies to the decoder. The null format throws the
    // decoded pictures away, so no file is written.
    auto child = ps2host::platform::SpawnProcess({"ffmpeg", "-hide_banner", "-threads", "1",
                                                  "-benchmark", "-i", Stream(), "-f", "null", "-"},
                                                 options);
    if (!child) return state.SkipWithError("cannot start ffmpeg");
    std::string output;
    // The output is read before the wait: a child that fills its pipe stops until someone reads
    // it, and would then not exit.
    child->ReadOutput(&output);
    int code = -1;
    if (!child->Wait(-1, &code) || code != 0) return state.SkipWithError("ffmpeg failed");
    // Its own measure of the decode ("bench: utime=... rtime=Ns"), without the process start.
    const size_t at = output.find("rtime=");
    if (at == std::string::npos) return state.SkipWithError("no rtime in ffmpeg's output");
    // "rtime=" is six characters long, so the number starts at + 6, and strtod stops at the unit:
    // "rtime=0.512s" gives 0.512.
    state.SetIterationTime(std::strtod(output.c_str() + at + 6, nullptr));
    pictures += perRun;
  }
  state.counters["pictures"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Mpeg2DecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Manual time makes the library use the value from SetIterationTime. The fixed ten iterations mean
// ten ffmpeg runs, and the rate is ten times perRun over the sum of their times.
BENCHMARK(BM_Mpeg2DecodeFfmpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double ours = reporter.Counter("BM_Mpeg2DecodeOurs", "pictures");
  const double theirs = reporter.Counter("BM_Mpeg2DecodeFfmpeg", "pictures");
  if (ours > 0 && theirs > 0) {
    std::printf(
        "640x448 IBBP decode, one thread: ours %.0f pictures/s, ffmpeg %.0f pictures/s, ratio "
        "%.2f\n",
        ours, theirs, ours / theirs);
  }
  return 0;
}
