// Texture-pack costs against their references, from one run: decoding a file against reading it,
// MakeKey against XXH3 of the same bytes, Find against one std::unordered_map lookup.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "bench/recording_reporter.h"
#include "gpu_bridge/block_compression.h"
#include "gpu_bridge/texture_pack_image.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_model.h"

namespace {

using namespace ps2host::texture_pack;

constexpr uint32_t kSide = 512;

// The folder is made on the first call and shared by the benchmarks, and main removes it after a
// completed run.
std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "ks2-bench-texture-pack";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The fixed seed gives the same bytes in each run, so timings of different runs work on equal
// data.
std::vector<uint8_t> Random(size_t count) {
  std::mt19937 random(9);
  std::vector<uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// the function returns.
void Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Builds a DDS file of one kSide x kSide level with random contents. The magic and the header take
// 128 bytes; a nonzero dxgi adds the 20-byte DX10 extension, so the data starts at 148 instead.
// With dxgi zero the four-character code alone names the format.
std::vector<uint8_t> Dds(const char* fourCc, uint32_t dxgi, size_t dataBytes) {
  std::vector<uint8_t> file(128, 0);
  auto put = [&file](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
  std::memcpy(file.data(), "DDS ", 4);
  put(8, 0x1007);
  put(12, kSide);
  put(16, kSide);
  put(80, 4);
  std::memcpy(file.data() + 84, fourCc, 4);
  if (dxgi) {
    file.resize(148, 0);
    put(128, dxgi);
  }
  const auto data = Random(dataBytes);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Writes the four files on the first call and afterwards only hands out paths. The callers fetch
// their path before the timed loop, so making the files is not measured. The index order is shared
// with DenseRange(0, 3) and with the names in main.
const std::filesystem::path& File(int which) {
  static const std::vector<std::filesystem::path> files = [] {
    std::vector<std::filesystem::path> paths = {Folder() / "image.png", Folder() / "rgba.dds",
                                                Folder() / "bc1.dds", Folder() / "bc7.dds"};
    std::vector<uint8_t> pixels(kSide * kSide * 4);
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        uint8_t* p = &pixels[(y * kSide + x) * 4];
        // The casts wrap at 256, so column 300 gets red 44 and the pattern repeats every 256
        // pixels in both directions.
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(x ^ y);
        p[3] = 255;
      }
    }
    stbi_write_png(paths[0].c_str(), kSide, kSide, 4, pixels.data(), kSide * 4);
    // The uncompressed level is 512 * 512 * 4 = 1048576 bytes. The compressed ones hold 128 x 128
    // blocks: 131072 bytes at BC1's 8 bytes a block and 262144 at BC7's 16.
    Write(paths[1], Dds("DX10", 28, kSide * kSide * 4));
    Write(paths[2], Dds("DXT1", 0, BlockLevelBytes(kSide, kSide, 1)));
    Write(paths[3], Dds("DX10", 98, BlockLevelBytes(kSide, kSide, 4)));
    return paths;
  }();
  return files[which];
}

void BM_ReadFile(benchmark::State& state) {
  const auto& path = File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // One sized read into one buffer, as Decode reads.
    std::ifstream in(path, std::ios::binary);
    // Opening, finding the size and allocating the buffer are all inside the timed loop, so the
    // reference is the whole cost of getting the file into memory.
    in.seekg(0, std::ios::end);
    std::vector<char> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
}

void BM_Decode(benchmark::State& state) {
  // Makes Decode expand the BC1 and BC7 files to RGBA8, which is the work main's labels name. The
  // switch is global and is not put back afterwards.
  gpu_block_compression = false;
  const auto& path = File(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Decode(path));
}

BENCHMARK(BM_ReadFile)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A 256 x 256 PSMCT32 texture, keyed by whole blocks: 256 KB fed.
void BM_MakeKey(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the model is built once, outside the timing.
  static auto gs = std::make_unique<ps2host::gs::Gs>();
  // The width and height fields are powers of two, 2^8 = 256 each, and the buffer width of 4
  // counts units of 64 pixels, which is also 256. The format field stays 0, PSMCT32.
  const uint64_t tex0 = uint64_t{4} << 14 | uint64_t{8} << 26 | uint64_t{8} << 30;
  uint32_t clut[256] = {};
  for (auto _ : state) benchmark::DoNotOptimize(MakeKey(*gs, tex0, 0, 0, clut));
}

void BM_Xxh3(benchmark::State& state) {
  // 262144 bytes, the amount MakeKey feeds to its hash, so the ratio shows what the key costs
  // beyond the hashing.
  const auto bytes = Random(256 * 256 * 4);
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), bytes.size()));
}

BENCHMARK(BM_MakeKey)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Xxh3)->Unit(benchmark::kMicrosecond);

// Find of a loaded key, against a hash map lookup of the same key.
void BM_Find(benchmark::State& state) {
  const auto folder = Folder() / "pack";
  std::filesystem::create_directories(folder);
  // The file's stem is the same text that ParseStem turns into the key below. Overwriting lets the
  // function run again, or find an old folder in place, without an exception.
  std::filesystem::copy_file(File(0), folder / "abc-00000000.png",
                             std::filesystem::copy_options::overwrite_existing);
  ps2host::TheTextureSwitches().packOn = true;
  Scan(folder.string());
  Key key;
  ParseStem("abc-00000000", &key);
  bool pending = true;
  // The image is not there at once, so Find is polled at 1 ms steps, at most 10000 times or
  // somewhat over 10 seconds. This keeps the loading out of the timed loop.
  for (int i = 0; i < 10000 && !Find(key, &pending); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) benchmark::DoNotOptimize(Find(key, &pending));
}

void BM_MapLookup(benchmark::State& state) {
  std::unordered_map<Key, std::shared_ptr<Image>, KeyHash> map;
  Key key;
  ParseStem("abc-00000000", &key);
  map[key] = std::make_shared<Image>();
  // Another thousand keys make this a lookup in a populated map. Their images can be null because
  // only the first key is looked up, and since it was inserted above, the result of find can be
  // dereferenced without a test.
  for (int i = 0; i < 1000; ++i) map[Key{static_cast<uint64_t>(i) + 5000, 0, 0, 0, 0}] = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key)->second);
}

BENCHMARK(BM_Find);
BENCHMARK(BM_MapLookup);

}  // namespace

// Prints each cost as a multiple of its reference's time (above 1 is slower than the reference).
int main(int argc, char** argv) {
  ps2host::bench::RecordingReporter reporter;
  if (!ps2host::bench::RunBenchmarks(argc, argv, reporter)) return 1;
  const char* names[] = {"PNG", "DDS RGBA8", "DDS BC1 to RGBA8", "DDS BC7 to RGBA8"};
  for (int i = 0; i < 4; ++i) {
    const std::string what = std::string(names[i]) + " decoding against reading the same file";
    // The library appends the DenseRange argument to the name, so i = 2 pairs "BM_Decode/2" with
    // "BM_ReadFile/2", both on bc1.dds.
    reporter.PrintRatio("BM_Decode/" + std::to_string(i), "BM_ReadFile/" + std::to_string(i),
                        what.c_str());
  }
  reporter.PrintRatio("BM_MakeKey", "BM_Xxh3", "MakeKey against XXH3_64bits of the same bytes");
  reporter.PrintRatio("BM_Find", "BM_MapLookup", "Find against one std::unordered_map lookup");
  std::error_code error;
  // The overload with an error code does not throw on a failed removal, so leftover files do not
  // change the exit status.
  std::filesystem::remove_all(Folder(), error);
  return 0;
}
