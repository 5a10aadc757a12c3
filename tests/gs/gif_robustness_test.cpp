// Any GIF data and register values have a defined effect: random input on every path, with the
// GPU bridge's hooks installed, never reaches outside local memory or the block ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "gs/gs_model.h"

namespace ps2host::gs {
namespace {

// Feeds one Gs 20000 random steps and judges it by ranges alone: the hooks check what they are
// given, and the loop checks the decoder's counters after a step. GIF runs, register writes,
// downloads and display reads share the model, so a step meets whatever unfinished tag or transfer
// the earlier ones left. The last two counts keep the test from passing without any access noted
// or primitive drawn.
TEST(GifRobustness, RandomInputStaysInsideItsRanges) {
  auto gs = std::make_unique<Gs>();
  uint64_t notes = 0;
  gs->memoryAccessHook = [&notes](uint32_t first, uint32_t end, bool) {
    ASSERT_LE(first, end);
    ++notes;
  };
  gs->transferCoverageHook = [&notes](uint32_t first, uint32_t end, const uint8_t* map) {
    ASSERT_LT(first, end);
    ASSERT_LE(end, 16384u);
    for (uint32_t i = 0; i < end - first; ++i) ASSERT_LE(map[i], 2);
    ++notes;
  };
  gs->drawHook = [](const Gs::DrawCall& call) {
    ASSERT_GE(call.vertexCount, 1u);
    ASSERT_LE(call.vertexCount, 3u);
  };
  std::mt19937_64 random(20);
  std::vector<uint32_t> words;
  // Room for 64 units of 16 bytes, the largest count the download case asks for; the two must grow
  // together.
  std::vector<uint8_t> download(64 * 16);
  for (int step = 0; step < 20000; ++step) {
    const uint64_t value = random();
    switch (random() % 8) {
      case 0:
      case 1:
      case 2: {  // GIF words, often starting with a plausible tag
        words.resize(1 + random() % 64);
        for (uint32_t& word : words) word = static_cast<uint32_t>(random());
        // Clears bits 26 and 27 of the second word, the tag's format field, so that half of the
        // longer runs start with a PACKED tag.
        if (words.size() >= 4 && random() % 2 == 0) words[1] = (words[1] & 0xF3FFFFFF) | 0x0;
        gs->GifRun(1 + static_cast<int>(random() % 3), words.data(),
                   static_cast<uint32_t>(words.size()), static_cast<uint32_t>(random()));
        break;
      }
      case 3: {  // a register write; transfers kept small enough to be quick
        uint32_t id = static_cast<uint32_t>(random() % 0x80);
        uint64_t v = value;
        if (id == 0x52) v &= 0x0000003F0000003Full;
        gs->WriteRegister(id, v);
        break;
      }
      case 4:
        gs->WriteRegister(0x52, value & 0x0000003F0000003Full);
        gs->WriteRegister(0x53, value >> 62);
        break;
      case 5:
        gs->WritePrivileged(0x12000000 + static_cast<uint32_t>(random() % 0x100) * 0x10, value);
        break;
      case 6:
        gs->ReadTransfer(download.data(), 1 + random() % 64);
        break;
      default: {
        // About one step in eight lands here, and of those just the multiples of 64 read the
        // display: some 39 reads in the whole run.
        if (step % 64 != 0) break;
        std::vector<uint32_t> pixels;
        uint32_t width = 0;
        uint32_t height = 0;
        if (gs->ReadDisplay(pixels, width, height)) {
          ASSERT_EQ(pixels.size(), size_t{width} * height);
          ASSERT_LE(width, 1024u);
          ASSERT_LE(height, 1024u);
        }
        break;
      }
    }
    ASSERT_LE(gs->queuedVertices, 3u);
    for (const GifPathState& path : gs->decoder.paths) {
      ASSERT_LE(path.partialCount, 3u);
      ASSERT_LE(path.registerIndex, 15u);
    }
  }
  EXPECT_GT(notes, 0u);
  EXPECT_GT(gs->primitives, 0u);
}

}  // namespace
}  // namespace ps2host::gs
