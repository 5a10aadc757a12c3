// Pictures per second through sceMpegGetPicture on the real dispatcher (the game's needs-data
// callback demuxing the program stream through the replaced sceMpegDemuxPss, its stream callback
// taking the private data), against the native decoder alone on the same stream's video. Reads
// the stream that the build makes under <build>/fixtures/pss.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "guest/call_dispatch.h"
#include "guest/context.h"
#include "guest/ee_bus.h"
#include "guest/override_map.h"
#include "platform/process.h"
#include "video/mpeg2_decoder.h"
#include "video/native_mpeg.h"
#include "video/native_video_hooks.h"
#include "video/native_video_picture.h"

namespace {

namespace fs = std::filesystem;

// Plays a whole movie per iteration by making the calls a game would make: create, add the two
// callbacks, get pictures until the end, delete. The callbacks come back as host functions bound
// to guest addresses, and NeedsData calls on into the demuxer with the next piece of the stream.
// They see nothing but the guest context, so the read position and the totals are globals. The
// second benchmark feeds the bare decoder, and main divides the two picture rates.
constexpr uint32_t kCreate = 0x00400100;
constexpr uint32_t kAddCallback = 0x00400200;
constexpr uint32_t kAddStrCallback = 0x00400300;
constexpr uint32_t kDemuxPss = 0x00400400;
constexpr uint32_t kGetPicture = 0x00400500;
constexpr uint32_t kIsEnd = 0x00400600;
constexpr uint32_t kDelete = 0x00400700;
constexpr uint32_t kNeedsData = 0x00410000;
constexpr uint32_t kStreamData = 0x00410100;
constexpr uint32_t kHandle = 0x00500000;
constexpr uint32_t kWork = 0x00501000;
// The movie lies between here and the stack pointer set at 0x01F00000, which leaves it a little
// under 0x01900000 bytes, or 25 MiB.
constexpr uint32_t kMovie = 0x00600000;

std::string Fixture(const char* name) {
  // <build>/bench/bench_native_movie
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  return (build / "fixtures/pss" / name).string();
}

// Gives an empty vector when the file cannot be opened, since the iterator of a failed stream
// equals the end iterator. Callers test for that.
std::vector<uint8_t> Read(const char* name) {
  std::ifstream in(Fixture(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// movieAt stays at or below movieSize, which keeps the unsigned subtraction in NeedsData from
// wrapping.
uint32_t movieAt = 0;
uint32_t movieSize = 0;
uint64_t privateBytes = 0;

// Arguments left out are written as 0, so no stale register value reaches the callee. A call made
// inside a callback overwrites the same context's argument registers, so the callback must read
// its own arguments first.
uint64_t Call(lifted::Context& c, uint32_t address, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
              uint32_t a3 = 0, uint32_t t0 = 0) {
  lifted::SetWord(c, lifted::kA0, a0);
  lifted::SetWord(c, lifted::kA1, a1);
  lifted::SetWord(c, lifted::kA2, a2);
  lifted::SetWord(c, lifted::kA3, a3);
  lifted::SetWord(c, lifted::kT0, t0);
  ps2host::CallGuest(c, address);
  return c.gprLow[lifted::kV0];
}

// The game's side: 2048-byte sectors of the movie per request, as a disc stream delivers them.
void NeedsData(lifted::Context& c) {
  // A movie of 5000 bytes goes out as 2048, 2048 and 904 bytes, then 0.
  const uint32_t n = std::min<uint32_t>(2048, movieSize - movieAt);
  if (n != 0) Call(c, kDemuxPss, lifted::Word(c, lifted::kA0), kMovie + movieAt, n);
  movieAt += n;
  // Set last, because the demux call leaves its own result in v0.
  lifted::SetWord(c, lifted::kV0, n != 0 ? 1 : 0);
}

void StreamData(lifted::Context& c) {
  privateBytes += ps2host::EeBus::Instance().Read(lifted::Word(c, lifted::kA1) + 12, 4);
}

// The library may enter a benchmark function several times while it settles the iteration count,
// so the static flag keeps the hooks and overrides to one registration per process.
void Bind() {
  static bool bound = false;
  if (bound) return;
  bound = true;
  ps2host::RegisterNativeVideoHook("sceMpegCreate", kCreate);
  ps2host::RegisterNativeVideoHook("sceMpegAddCallback", kAddCallback);
  ps2host::RegisterNativeVideoHook("sceMpegAddStrCallback", kAddStrCallback);
  ps2host::RegisterNativeVideoHook("sceMpegDemuxPss", kDemuxPss);
  ps2host::RegisterNativeVideoHook("sceMpegGetPicture", kGetPicture);
  ps2host::RegisterNativeVideoHook("sceMpegIsEnd", kIsEnd);
  ps2host::RegisterNativeVideoHook("sceMpegDelete", kDelete);
  ps2host::InstallOverride(kNeedsData, &NeedsData, "needs data");
  ps2host::InstallOverride(kStreamData, &StreamData, "stream data");
}

void BM_NativeMovieGetPicture(benchmark::State& state) {
  const std::vector<uint8_t> movie = Read("bench.pss");
  if (movie.empty()) return state.SkipWithError(("cannot read " + Fixture("bench.pss")).c_str());
  Bind();
  ps2host::EeBus::Instance().WriteBlock(kMovie, movie.data(), movie.size());
  movieSize = static_cast<uint32_t>(movie.size());
  lifted::Context c = lifted::MakeContext();
  lifted::SetWord(c, lifted::kSp, 0x01F00000);
  int64_t pictures = 0;
  for (auto _ : state) {
    c.budget = int64_t{1} << 40;
    // Rewinds the stream. A pass that read to the end leaves movieAt at movieSize, and NeedsData
    // would then report no data at once.
    movieAt = 0;
    Call(c, kCreate, kHandle, kWork, 4096);
    Call(c, kAddCallback, kHandle, 1, kNeedsData, 0);
    Call(c, kAddStrCallback, kHandle, 1, 0, kStreamData, 0);
    for (;;) {
      // A picture is counted by the change in the published count, not by the call's result. A
      // call that publishes nothing does not end the pass by itself: only sceMpegIsEnd does, and
      // otherwise the loop asks again.
      const uint64_t before = ps2host::NativeVideoPicturesPublished();
      Call(c, kGetPicture, kHandle, 0, 0);
      if (ps2host::NativeVideoPicturesPublished() != before) {
        ++pictures;
      } else if (Call(c, kIsEnd, kHandle) != 0) {
        break;
      }
    }
    Call(c, kDelete, kHandle);
  }
  benchmark::DoNotOptimize(privateBytes);
  // The total over all iterations, which kIsRate divides by the elapsed time, so the figure does
  // not depend on how many passes were run.
  state.counters["pictures"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

void BM_NativeMovieDecoderAlone(benchmark::State& state) {
  const std::vector<uint8_t> stream = Read("bench.m2v");
  if (stream.empty()) return state.SkipWithError(("cannot read " + Fixture("bench.m2v")).c_str());
  int64_t pictures = 0;
  for (auto _ : state) {
    // A new decoder for each pass, as the whole stream is fed in one go and decoded until no
    // picture is left.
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

// These settings add suffixes to the reported name, such as "/real_time", which the reporter's
// lookup by bare name allows for.
BENCHMARK(BM_NativeMovieGetPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_NativeMovieDecoderAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const double movie = reporter.Counter("BM_NativeMovieGetPicture", "pictures");
  const double alone = reporter.Counter("BM_NativeMovieDecoderAlone", "pictures");
  // A run left out by a filter reads as 0 and no ratio is printed. With 900 pictures/s against
  // 1200 the ratio is 0.75.
  if (movie > 0 && alone > 0) {
    std::printf(
        "640x448 IBBP movie: through sceMpegGetPicture %.0f pictures/s, decoder alone %.0f "
        "pictures/s, ratio %.2f\n",
        movie, alone, movie / alone);
  }
  return 0;
}
