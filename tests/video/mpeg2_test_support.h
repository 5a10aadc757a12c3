/*
 * Decodes test streams with our decoder and with the external tools ffmpeg and mpeg2dec, and
 * measures how far the samples differ. DecodeAll returns pictures whose planes have a stride,
 * while FfmpegDecode returns one buffer of packed frames, and MaxDifference walks the two
 * together. The tool helpers pass the stream through a file in the test temp directory and return
 * an empty result when the tool cannot start. CountCodeUse and UnusedCodes share counters inside
 * the global code tables, so the first must run before the decode and the second after it.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_dirs.h"
#include "video/mpeg2_decoder.h"
#include "video/native_video_picture.h"

namespace ps2host::testing {

inline std::string Mpeg2Fixture(const std::string& name) {
  return std::string(ks2test::BinaryDir()) + "/fixtures/mpeg2/" + name;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  // Binary mode keeps the bytes unchanged on Windows. A file that does not open gives an empty
  // vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Feeds the stream in pieces of `chunk` bytes, asking for pictures after each, then flushes.
inline std::vector<NativeVideoPicture> DecodeAll(const std::vector<uint8_t>& stream,
                                                 size_t chunk = 4096) {
  Mpeg2Decoder decoder;
  std::vector<NativeVideoPicture> pictures;
  NativeVideoPicture picture;
  // chunk must be above 0 or the loop would not advance. A stream of 5000 bytes goes in as 4096
  // and 904, so headers and codes can be split between two feeds.
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = std::min(chunk, stream.size() - at);
    decoder.Feed(stream.data() + at, n, 0, false);
    while (decoder.DecodePicture(picture, false)) pictures.push_back(picture);
  }
  while (decoder.DecodePicture(picture, true)) pictures.push_back(picture);
  return pictures;
}

// One plane's comparison with the oracle's cropped plane.
struct PlaneDifference {
  int maxDelta = 0;
  // Stays infinite for identical planes, where the mean square error is 0 and the formula would
  // divide by it.
  double psnr = INFINITY;
};

inline PlaneDifference ComparePlane(const uint8_t* ours, size_t stride, const uint8_t* theirs,
                                    uint32_t width, uint32_t height) {
  PlaneDifference d;
  double squares = 0;
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t x = 0; x < width; ++x) {
      // Our rows are stride apart, the oracle's exactly width apart. Both samples become int, so
      // the difference keeps its sign.
      const int delta = static_cast<int>(ours[r * stride + x]) - theirs[r * width + x];
      d.maxDelta = std::max(d.maxDelta, std::abs(delta));
      squares += static_cast<double>(delta) * delta;
    }
  }
  const double mse = squares / (static_cast<double>(width) * height);
  // If every sample is off by 1, the mean square error is 1 and this gives about 48.1 dB.
  if (mse > 0) d.psnr = 10.0 * std::log10(255.0 * 255.0 / mse);
  return d;
}

}  // namespace ps2host::testing

#include <gtest/gtest.h>

#include "platform/process.h"

namespace ps2host::testing {

// ffmpeg's decode of a stream (float IDCT) as 4:2:0 frames of the display size.
inline std::vector<uint8_t> FfmpegDecode(const std::vector<uint8_t>& stream,
                                         const std::string& stem) {
  // The stem names both files, so tests that may run at the same time need different stems.
  const std::string in = ::testing::TempDir() + stem + ".m2v";
  const std::string out = ::testing::TempDir() + stem + ".yuv";
  {
    // The inner scope closes the file, which flushes it before ffmpeg opens it.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
  }
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  // The passthrough mode stops ffmpeg from repeating or dropping frames to suit timestamps, as
  // MaxDifference pairs frames by position.
  auto child = platform::SpawnProcess(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-idct", "faani", "-i", in,
       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
      options);
  if (!child) return {};
  std::string text;
  // Drain the output before waiting: a child blocked on a full pipe would not exit.
  child->ReadOutput(&text);
  int code = -1;
  child->Wait(-1, &code);
  // After an error exit the output may be partial, so it is not read.
  if (code != 0) return {};
  return ReadWholeFile(out);
}

// Largest difference between our pictures and the oracle's frames (cropped planes); -1 when the
// counts or sizes differ.
inline int MaxDifference(const std::vector<NativeVideoPicture>& pictures,
                         const std::vector<uint8_t>& oracle) {
  if (pictures.empty()) return -1;
  const uint32_t w = pictures[0].width;
  const uint32_t h = pictures[0].height;
  // Chroma sizes round up: a width of 33 has 17 chroma columns.
  const uint32_t cw = (w + 1) / 2;
  const uint32_t ch = (h + 1) / 2;
  // The first picture's size is used for all of them. A 32 x 32 frame takes 1024 + 2 * 256 = 1536
  // bytes, with U at 1024 and V at 1280.
  const size_t frame = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  if (oracle.size() != frame * pictures.size()) return -1;
  int worst = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    const NativeVideoPicture& p = pictures[n];
    const uint8_t* base = oracle.data() + n * frame;
    worst = std::max(worst, ComparePlane(p.y.data(), p.lumaStride, base, w, h).maxDelta);
    worst =
        std::max(worst, ComparePlane(p.u.data(), p.chromaStride, base + w * h, cw, ch).maxDelta);
    worst = std::max(
        worst, ComparePlane(p.v.data(), p.chromaStride, base + w * h + cw * ch, cw, ch).maxDelta);
  }
  return worst;
}

}  // namespace ps2host::testing

#include <set>
#include <utility>

#include "video/mpeg2_tables.h"

namespace ps2host::testing {

inline void CountCodeUse() {
  for (size_t n = 0; n < kMpeg2VlcEntryListCount; ++n) {
    // The lists hand out const references to shared tables, and counting has to be switched on in
    // those same objects.
    const_cast<Mpeg2VlcTable&>(kMpeg2VlcEntryLists[n].table()).EnableHitCounting();
  }
}

// {list index, value} of every entry that no lookup has landed on since CountCodeUse.
inline std::set<std::pair<size_t, int32_t>> UnusedCodes() {
  std::set<std::pair<size_t, int32_t>> unused;
  for (size_t n = 0; n < kMpeg2VlcEntryListCount; ++n) {
    const Mpeg2VlcEntryList& list = kMpeg2VlcEntryLists[n];
    const uint32_t* hits = list.table().HitCounts();
    for (size_t e = 0; e < list.count; ++e) {
      const Mpeg2VlcEntry& entry = list.entries[e];
      const uint32_t first = static_cast<uint32_t>(entry.code) << (16 - entry.length);
      uint64_t count = 0;
      // The bits after a code vary, so its uses are spread over all indices that begin with it: 32
      // of them for an 11-bit code.
      for (uint32_t i = first; i < first + (1u << (16 - entry.length)); ++i) count += hits[i];
      if (count == 0) unused.insert({n, entry.value});
    }
  }
  return unused;
}

}  // namespace ps2host::testing

namespace ps2host::testing {

// mpeg2dec's decode, as the luma plane of each picture (its "pgmpipe" output: one P5 image per
// picture, the luma over the two chroma planes side by side).
inline std::vector<std::vector<uint8_t>> Mpeg2decLuma(const std::vector<uint8_t>& stream,
                                                      const std::string& stem, uint32_t width,
                                                      uint32_t height) {
  const std::string in = ::testing::TempDir() + stem + ".m2v";
  {
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
  }
  platform::SpawnOptions options;
  // Standard output carries the images here, so error text must not be merged into it as in
  // FfmpegDecode.
  options.captureOutput = true;
  auto child = platform::SpawnProcess({"mpeg2dec", "-o", "pgmpipe", in}, options);
  if (!child) return {};
  std::string output;
  child->ReadOutput(&output);
  int code = -1;
  child->Wait(-1, &code);
  std::vector<std::vector<uint8_t>> pictures;
  // The image height includes the chroma rows: 32 x 16 video arrives as 32 x 24. Pictures of
  // another size do not match this header and are left out.
  const std::string header =
      "P5\n" + std::to_string(width) + " " + std::to_string(height * 3 / 2) + "\n255\n";
  size_t at = 0;
  while ((at = output.find(header, at)) != std::string::npos) {
    at += header.size();
    // A last image cut off within its luma is dropped.
    if (at + width * height > output.size()) break;
    pictures.emplace_back(output.begin() + static_cast<std::ptrdiff_t>(at),
                          output.begin() + static_cast<std::ptrdiff_t>(at + width * height));
    // Steps over the chroma too, so the search for the next header does not run through sample
    // bytes.
    at += width * height * 3 / 2;
  }
  return pictures;
}

}  // namespace ps2host::testing
