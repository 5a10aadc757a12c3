/*
 * Checks the table built by WordPixelTable::Update, in which a word of local memory holds zero or
 * a pixel packed as ((y << 16) | x) + 1. The expected entries come from a Python address model,
 * from gs::PixelAddressFast and from plain counting. The last test covers the caches, where a
 * second insert under a key must not replace the first answer.
 */
#include "gpu_bridge/word_pixel_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs_model.h"
#include "tests/gpu_bridge/pack_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

struct Buffer {
  uint32_t base, fbw, psm, width, height;
};

// The + 1 in an entry keeps pixel (0, 0) apart from zero, so non-zero means covered.
size_t NonZero(const uint32_t* entries) {
  size_t count = 0;
  for (size_t w = 0; w < WordPixelTable::kEntries; ++w) count += entries[w] != 0;
  return count;
}

TEST(WordPixelTable, MatchesThePythonAddressModel) {
  // 32-, 24-, 16-, 8- and 4-bit buffers, one that wraps past the end of local memory, and depth
  // formats with their own block orders.
  const std::vector<Buffer> buffers = {
      {0, 1, 0x00, 64, 32},       {32 * 5, 2, 0x02, 100, 70}, {0x3FE0, 1, 0x30, 64, 64},
      {64, 2, 0x0A, 128, 40},     {96, 2, 0x13, 130, 70},     {128, 2, 0x14, 140, 130},
      {0x2000, 3, 0x32, 150, 50}, {0x100, 1, 0x01, 70, 33},
  };
  const std::filesystem::path folder = testing::FreshFolder("word_pixel_table");
  {
    // The inner scope closes the file, and so flushes it, before the script reads it.
    std::ofstream cases(folder / "cases.txt");
    for (const Buffer& b : buffers) {
      cases << b.base << ' ' << b.fbw << ' ' << b.psm << ' ' << b.width << ' ' << b.height << '\n';
    }
  }
  std::string output;
  ASSERT_EQ(testing::RunTool({"python3",
                              std::string(ks2test::SourceDir()) +
                                  "/tests/fixtures/word_pixel/word_pixel_table.py",
                              (folder / "cases.txt").string()},
                             &output),
            0);
  std::istringstream reference(output);
  WordPixelTable table;
  for (const Buffer& b : buffers) {
    SCOPED_TRACE(::testing::Message() << "PSM " << b.psm << " base " << b.base);
    // One table serves all the buffers, so entries left from the previous one would show up in the
    // count below.
    const uint32_t* entries = table.Update(b.base, b.fbw, b.psm, b.width, b.height);
    size_t expected = 0;
    int differing = 0;
    for (std::string line; std::getline(reference, line) && line != "end";) {
      std::istringstream fields(line);
      uint32_t word = 0, entry = 0;
      fields >> word >> entry;
      ++expected;
      // The first three mismatches are printed; they already fail the test.
      if (entries[word] != entry && ++differing <= 3) {
        ADD_FAILURE() << "word " << word << ": " << entries[word] << ", the model " << entry;
      }
    }
    EXPECT_GT(expected, 0u);
    // The listed words were compared one by one; equal counts rule out extra entries elsewhere.
    EXPECT_EQ(NonZero(entries), expected);
  }
}

TEST(WordPixelTable, SmallFrameBufferFillsItsWordsOnce) {
  WordPixelTable table;
  const uint32_t* entries = table.Update(0, 1, 0x00, 64, 32);
  std::vector<int> seen(64 * 32, 0);
  for (uint32_t w = 0; w < 2048; ++w) {
    // Fatal, because 0 - 1 would wrap and index far outside seen.
    ASSERT_NE(entries[w], 0u) << w;
    const uint32_t pixel = entries[w] - 1;
    // Entry 0x00030006 less 1 is y = 3, x = 5, so slot 3 * 64 + 5 = 197.
    ++seen[(pixel >> 16) * 64 + (pixel & 0xFFFF)];
  }
  for (const int count : seen) EXPECT_EQ(count, 1);
  EXPECT_EQ(NonZero(entries), 2048u);
}

TEST(WordPixelTable, SixteenBitWordsNameTheirLaterPixel) {
  WordPixelTable table;
  const uint32_t* entries = table.Update(0, 1, 0x02, 64, 64);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {14u, 3u}, {33u, 60u}}) {
    uint32_t nibble = 0;
    // The shift drops the position inside the word, so both 16-bit pixels sharing it give one
    // index.
    const uint32_t word = gs::PixelAddressFast(0, 1, x, y, 0x02, nibble) >> 2;
    // The pixel sharing the word comes later in row-major order, so the entry is the larger.
    uint32_t later = 0;
    for (uint32_t yy = 0; yy < 64; ++yy) {
      for (uint32_t xx = 0; xx < 64; ++xx) {
        if ((gs::PixelAddressFast(0, 1, xx, yy, 0x02, nibble) >> 2) == word) {
          later = ((yy << 16) | xx) + 1;
        }
      }
    }
    EXPECT_EQ(entries[word], later);
    EXPECT_GE(later, ((y << 16) | x) + 1);
  }
  EXPECT_EQ(NonZero(entries), 64u * 64u / 2u);
}

TEST(WordPixelTable, SameBufferLeavesTheTableAloneAndAnyChangeRebuildsIt) {
  WordPixelTable table;
  uint32_t* entries = const_cast<uint32_t*>(table.Update(0, 1, 0x00, 64, 32));
  // Word 5000 lies beyond both the 32-row and the 33-row buffer, so a rebuild must bring it back
  // to zero.
  entries[5000] = 0xDEADBEEF;  // a mark no build writes
  EXPECT_EQ(table.Update(0, 1, 0x00, 64, 32)[5000], 0xDEADBEEF);
  EXPECT_EQ(table.Update(0, 1, 0x00, 64, 33)[5000], 0u);
  entries = const_cast<uint32_t*>(table.Entries());
  EXPECT_NE(entries[2048], 0u);  // row 32 now
  // An empty buffer must clear the table, not keep the previous entries.
  EXPECT_EQ(NonZero(table.Update(0, 1, 0x00, 0, 32)), 0u);
  EXPECT_EQ(NonZero(table.Update(0, 1, 0x00, 64, 0)), 0u);
}

TEST(AnswerCaches, KeepTheFirstAnswerAndOrderFromTheLastField) {
  TexelCoverageCache coverage;
  TexelCoverageCache::Key key{};
  key[13] = 7;
  coverage.Insert(key, 1);
  // The second insert differs in value, which shows that the first one stays.
  coverage.Insert(key, 0);
  ASSERT_NE(coverage.Find(key), nullptr);
  EXPECT_EQ(*coverage.Find(key), 1);
  key[0] = 1;
  EXPECT_EQ(coverage.Find(key), nullptr);
  coverage.Clear();
  EXPECT_EQ(coverage.Size(), 0u);

  const LastFieldFirstLess<3> less;
  // 1 < 2 in the last field decides, whatever the earlier fields hold; on a tie, as in the next
  // check, the middle field does.
  EXPECT_TRUE(less({9, 9, 1}, {0, 0, 2}));
  EXPECT_TRUE(less({1, 5, 2}, {0, 6, 2}));
  EXPECT_FALSE(less({1, 2, 3}, {1, 2, 3}));

  ZViewCache views;
  ZViewCache::Key viewKey{};
  views.Insert(viewKey, {1, {{0, 0, 64, 32, -8, 4}}});
  // Had this replaced the first view, the rectangle list would be empty and at(0) below would
  // throw.
  views.Insert(viewKey, {0, {}});
  ASSERT_NE(views.Find(viewKey), nullptr);
  EXPECT_EQ(views.Find(viewKey)->hasView, 1);
  EXPECT_EQ(views.Find(viewKey)->rectangles.at(0).columnOffset, -8);
}

}  // namespace
}  // namespace ps2host
