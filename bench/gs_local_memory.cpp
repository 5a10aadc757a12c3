// GS local memory: table addressing against the reference computation, a 1 MB PSMCT32 IMAGE
// upload against memcpy of the same bytes, and the row writer against a pixel-by-pixel loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/recording_reporter.h"
#include "gs/gs_model.h"

namespace {

using ps2host::gs::Gs;

// Runs three pairs of benchmarks on the GS model, each a candidate and its yardstick: two address
// functions, an image upload against a plain memory copy, and a row writer against single pixel
// writes. The members of a pair do the same amount of work per iteration and report it as items or
// bytes. main then prints the ratio of those rates, finding each benchmark by its name.
constexpr uint32_t kPsms[] = {0x00, 0x02, 0x13, 0x14, 0x30, 0x0A};

// The function is a template argument, so each instance has its callee fixed at compile time and
// no run-time pointer is passed in.
template <uint32_t (*Address)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t&)>
void Addresses(benchmark::State& state) {
  uint64_t pixels = 0;
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const uint32_t psm : kPsms) {
      for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
          uint32_t nibble = 0;
          sum += Address(0x100, 10, x, y, psm, nibble) + nibble;
        }
      }
    }
    // The sum depends on the results of the calls, so using it here keeps the compiler from
    // dropping them.
    benchmark::DoNotOptimize(sum);
    // Six formats of 256 x 256 make 393,216 addresses per iteration.
    pixels += std::size(kPsms) * 256 * 256;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}
void BM_PixelAddress(benchmark::State& state) { Addresses<ps2host::gs::PixelAddress>(state); }
void BM_PixelAddressFast(benchmark::State& state) {
  Addresses<ps2host::gs::PixelAddressFast>(state);
}

// 512 x 512 PSMCT32 pixels: 1 MB in four IMAGE tags of 16384 quadwords.
std::vector<uint32_t> UploadWords() {
  std::vector<uint32_t> words;
  const auto quadword = [&words](uint64_t low, uint64_t high) {
    // Each half is split low word first, so a quadword becomes four words in the order the GIF
    // reads them.
    words.insert(words.end(), {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32),
                               static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)});
  };
  quadword(4 | (uint64_t{1} << 60), 0xE);  // A+D, 4 loops
  // A width of 8 units of 64 pixels matches the 512-pixel rows being sent.
  quadword(uint64_t{8} << 48, 0x50);       // BITBLTBUF: DBP 0, DBW 8, PSMCT32
  quadword(0, 0x51);
  quadword(512 | (uint64_t{512} << 32), 0x52);
  // Writing TRXDIR starts the transfer, here from host to local memory. It has to follow the
  // buffer, position and size registers, and the image data has to follow it.
  quadword(0, 0x53);
  // A tag's loop count has 15 bits, at most 32767, while 1 MB is 65536 quadwords. Four tags of
  // 16384 cover it exactly.
  for (int tag = 0; tag < 4; ++tag) {
    // The 2 at bit 58 selects IMAGE mode, where the count is in quadwords of raw data.
    quadword(16384 | (uint64_t{2} << 58), 0);
    for (uint32_t i = 0; i < 16384 * 4; ++i) words.push_back(i * 2654435761u);
  }
  return words;
}

// Counts pixel data only, 1,048,576 bytes, without the tags and register writes, so that upload
// and memcpy report the same amount.
constexpr int64_t kUploadBytes = 512 * 512 * 4;

void BM_ImageUpload(benchmark::State& state) {
  auto gs = std::make_unique<Gs>();
  const std::vector<uint32_t> words = UploadWords();
  for (auto _ : state) {
    // The words include the register set-up, so each iteration starts a fresh transfer to the same
    // place.
    gs->GifRun(2, words.data(), static_cast<uint32_t>(words.size()), 0xFFFFFFFF);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kUploadBytes, 0x5A);
  std::vector<uint8_t> to(Gs::kLocalMemoryBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kUploadBytes);
    // Makes the compiler treat the copied bytes as observed, so it can't remove the repeated copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

// kRows is tested with if constexpr, so the choice adds no branch to the timed loops.
template <bool kRows>
void Rows(benchmark::State& state) {
  auto gs = std::make_unique<Gs>();
  std::vector<uint32_t> values(640);
  for (uint32_t i = 0; i < 640; ++i) values[i] = i * 40503u;
  uint64_t pixels = 0;
  for (auto _ : state) {
    // Both formats are written from base 0, so the second pass overwrites memory the first one
    // used. A buffer width of 10 is 640 pixels, one full row.
    for (const uint32_t psm : {0x00u, 0x02u}) {
      for (uint32_t y = 0; y < 448; ++y) {
        if constexpr (kRows) {
          ps2host::gs::WritePixelRow(*gs, 0, 10, 0, y, psm, values.data(), 640);
        } else {
          for (uint32_t x = 0; x < 640; ++x) gs->WritePixel(0, 10, x, y, psm, values[x]);
        }
      }
    }
    benchmark::ClobberMemory();
    // Two formats of 640 x 448 make 573,440 pixels per iteration in either variant.
    pixels += 2 * 640 * 448;
  }
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
}
void BM_WritePixelRow(benchmark::State& state) { Rows<true>(state); }
void BM_WritePixel(benchmark::State& state) { Rows<false>(state); }

BENCHMARK(BM_PixelAddress)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixelAddressFast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImageUpload)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePixelRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WritePixel)->Unit(benchmark::kMicrosecond);

}  // namespace

// Runs all and prints each against its reference: above 1 is faster than the reference.
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatio("BM_PixelAddressFast", "BM_PixelAddress",
                      "PixelAddressFast against PixelAddress", "items_per_second");
  // Compared by bytes, since these two benchmarks set a byte count and no item count.
  reporter.PrintRatio("BM_ImageUpload", "BM_Memcpy",
                      "1 MB PSMCT32 IMAGE upload against memcpy of the same bytes",
                      "bytes_per_second");
  reporter.PrintRatio("BM_WritePixelRow", "BM_WritePixel", "WritePixelRow against WritePixel",
                      "items_per_second");
  return 0;
}
