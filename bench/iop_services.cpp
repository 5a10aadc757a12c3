// A file read through the file I/O server (open, read into EE RAM, close) against
// DiscImage::ReadFile of the same file; an atomic memory-card write (temporary, flush, rename)
// against a plain write of the same bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "disc/disc_image.h"
#include "iop_services/fileio_service.h"
#include "iop_services/memory_card.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Times two pairs of jobs and prints one ratio for each: a disc file fetched through request
// messages against a direct read, and a card write through request messages against an ordinary
// stream write. Requests are byte vectors built by small helpers, and the first word of a reply is
// taken as its result. The benchmarks depend on state that main prepares: the opened disc image
// and a fresh temporary folder, which the card is pointed at. The reporter keeps the times, so
// main can remove the folder before it works out the ratios.
constexpr uint32_t kDestination = 0x00400000;
const char kFile[] = "cdrom0:\\SLUS_297.61;1";

// Words keep the host's byte order; three of them give 12 bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(4 * words.size());
  std::memcpy(bytes.data(), words.begin(), bytes.size());
  return bytes;
}

// Four zero bytes, the path and a closing NUL: the 21 characters of kFile make a 26-byte request.
std::vector<uint8_t> CompactOpen(const std::string& path) {
  std::vector<uint8_t> request(4, 0);
  request.insert(request.end(), path.begin(), path.end());
  request.push_back(0);
  return request;
}

// The reply must hold at least four bytes, since the copy does not look at its size.
uint32_t Result(const std::vector<uint8_t>& reply) {
  uint32_t word = 0;
  std::memcpy(&word, reply.data(), 4);
  return word;
}

void BM_DiscReadFile(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    ps2host::DiscImage::Instance().ReadFile("SLUS_297.61", bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  // The same file is read on each pass, so the last size times the iterations is the total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_FileioRead(benchmark::State& state) {
  using ps2host::iop::Fileio;
  uint32_t size = 0;
  for (auto _ : state) {
    const uint32_t handle = Result(Fileio(0, CompactOpen(kFile)));
    // The length is the largest 32-bit value, so the byte count for the rate comes from the reply
    // and not from the request.
    size = Result(Fileio(2, Words({handle, kDestination, 0xFFFFFFFF})));
    Fileio(1, Words({handle}));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The process id keeps two runs at the same time apart, while main and the benchmarks get the same
// path from each call.
std::string CardFolder() {
  return (fs::temp_directory_path() /
          ("ks2_bench_card_" + std::to_string(ps2host::platform::CurrentProcessId())))
      .string();
}

constexpr size_t kSaveBytes = 64 * 1024;

void BM_PlainWrite(benchmark::State& state) {
  const std::string bytes(kSaveBytes, 's');
  const fs::path path = fs::path(CardFolder()) / "PLAIN";
  for (auto _ : state) {
    // The stream is built and destroyed inside the pass, so opening, truncating and closing the
    // file are all timed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSaveBytes));
}

void BM_AtomicCardWrite(benchmark::State& state) {
  using ps2host::iop::Mcserv;
  std::vector<uint8_t> open = Words({0, 0, 0x200 | 2, 0, 0});
  const std::string path = "/ATOMIC";
  open.insert(open.end(), path.begin(), path.end());
  open.push_back(0);
  // The file is opened once, ahead of the loop, so the open is not part of the measured time.
  const uint32_t fd = Result(Mcserv(2, open));
  // All bytes inline: the request carries them, as a game's write does for small saves.
  std::vector<uint8_t> write = Words({fd, 0, 0, 0, 0, kSaveBytes, 0, 0});
  // The eight words take 32 bytes, so the resize appends exactly kSaveBytes of data, the count
  // that the sixth word announces.
  write.resize(32 + kSaveBytes, 's');
  for (auto _ : state) {
    Mcserv(4, Words({fd, 0, 0, 0, 0, 0}));
    benchmark::DoNotOptimize(Mcserv(6, write));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSaveBytes));
}

BENCHMARK(BM_DiscReadFile);
BENCHMARK(BM_FileioRead);
BENCHMARK(BM_PlainWrite);
BENCHMARK(BM_AtomicCardWrite);

}  // namespace

int main(int argc, char** argv) {
  // <build>/bench/bench_iop_services
  const fs::path build = fs::path(ps2host::platform::ExecutablePath()).parent_path().parent_path();
  const std::string disc = (build / "testtitle/ks2test.iso").string();
  if (!ps2host::DiscImage::Instance().Open(disc)) {
    std::fprintf(stderr, "cannot open %s\n", disc.c_str());
    return 1;
  }
  std::error_code error;
  fs::remove_all(CardFolder(), error);
  fs::create_directories(CardFolder(), error);
  // Must come before the run. Both write benchmarks then work in one folder, and so on one file
  // system.
  ps2host::iop::TheMemoryCard().folder = CardFolder();
  ps2host::bench::RecordingReporter reporter;
  const bool ran = ps2host::bench::RunBenchmarks(argc, argv, reporter);
  // Done before the result is tested, so a failed run leaves no folder behind either.
  fs::remove_all(CardFolder(), error);
  if (!ran) return 1;
  const double discNs = reporter.TimePerIteration("BM_DiscReadFile");
  const double fileioNs = reporter.TimePerIteration("BM_FileioRead");
  const double plainNs = reporter.TimePerIteration("BM_PlainWrite");
  const double atomicNs = reporter.TimePerIteration("BM_AtomicCardWrite");
  if (discNs > 0 && fileioNs > 0) {
    std::printf("file I/O server read: %.1f us; DiscImage::ReadFile: %.1f us; ratio %.2f\n",
                fileioNs / 1e3, discNs / 1e3, fileioNs / discNs);
  }
  if (plainNs > 0 && atomicNs > 0) {
    std::printf("atomic card write: %.1f us; plain write: %.1f us; ratio %.2f\n", atomicNs / 1e3,
                plainNs / 1e3, atomicNs / plainNs);
  }
  return 0;
}
