/*
 * Checks how pixel coordinates map to bytes of local memory, using sources that do not share code
 * with one another: hand-worked addresses, files computed by a Python model, and a one-to-one
 * check of whole pages. The plain lookup then serves as the reference for the fast lookup and the
 * row stepper, and single-pixel writes serve as the reference for the row writer. The last tests
 * cover what reads, writes and uploads leave in memory. Tests that need memory create their own
 * Gs, so they do not depend on running order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disc/sha256.h"
#include "gs/gs_model.h"
#include "gs/pixel_row.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host::gs {
namespace {

using testing::kAllPsms;

// The unit a pixel of a PSM occupies: words for the 32-bit layouts, halfwords, bytes or nibbles.
uint32_t Unit(uint32_t psm, uint32_t address, uint32_t nibble) {
  // Dividing the byte address by the pixel's size gives an index that differs for each storage
  // slot. PSMT4 has two slots per byte, so byte 32 with nibble 1 becomes 65. PSMs not named here
  // count one word per pixel.
  switch (psm) {
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      return address / 2;
    case kPsmT8:
      return address;
    case kPsmT4:
      return address * 2 + nibble;
    default:
      return address / 4;
  }
}

TEST(LocalMemory, AddressesOfThePartsEdgeCases) {
  struct Case {
    uint32_t psm, bw, x, y, address, nibble;
  };
  // In PSMCT32 a block is 8 by 8 pixels or 256 bytes, so x 8 starts block 1 at 256 and y 8 starts
  // block 2 at 512. A page is 64 pixels wide and 8192 bytes long, so x 64 begins the next page.
  const Case cases[] = {
      {kPsmCt32, 10, 8, 0, 256, 0},   {kPsmCt32, 10, 0, 8, 512, 0}, {kPsmCt32, 10, 0, 2, 64, 0},
      {kPsmCt32, 10, 64, 0, 8192, 0}, {kPsmT4, 2, 1, 0, 4, 0},      {kPsmT4, 2, 0, 2, 32, 1},
  };
  for (const Case& c : cases) {
    // 9 is not a possible nibble, so a PixelAddress that leaves its output unset fails the check.
    uint32_t nibble = 9;
    EXPECT_EQ(PixelAddress(0, c.bw, c.x, c.y, c.psm, nibble), c.address) << c.psm << " " << c.x;
    EXPECT_EQ(nibble, c.nibble);
    EXPECT_EQ(PixelAddressFast(0, c.bw, c.x, c.y, c.psm, nibble), c.address);
    EXPECT_EQ(nibble, c.nibble);
  }
  // PSMT8 with BW 1 lays its pages out as BW 2 does.
  for (uint32_t y = 0; y < 256; y += 7) {
    // Steps of 7 and 5 share no factor with the power-of-two block and page sizes, so the samples
    // land on varied offsets within them.
    for (uint32_t x = 0; x < 256; x += 5) {
      uint32_t n1 = 0;
      uint32_t n2 = 0;
      EXPECT_EQ(PixelAddress(0, 1, x, y, kPsmT8, n1), PixelAddress(0, 2, x, y, kPsmT8, n2));
    }
  }
}

TEST(LocalMemory, AddressesMatchThePythonModel) {
  std::ifstream in(testing::GsFixture("gs_addresses.txt"));
  ASSERT_TRUE(in) << "the Python model's addresses are missing";
  std::string line;
  size_t lines = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t psm, bw, bp, x, y, address, nibble;
    // A base manipulator stays in force until the next one. PSM, BP and the address are
    // hexadecimal and the rest decimal, so each switch must stay directly before its field.
    fields >> std::hex >> psm >> std::dec >> bw >> std::hex >> bp >> std::dec >> x >> y >>
        std::hex >> address >> std::dec >> nibble;
    uint32_t gotNibble = 9;
    ASSERT_EQ(PixelAddress(bp, bw, x, y, psm, gotNibble), address) << line;
    ASSERT_EQ(gotNibble, nibble) << line;
    ASSERT_EQ(PixelAddressFast(bp, bw, x, y, psm, gotNibble), address) << line;
    ASSERT_EQ(gotNibble, nibble) << line;
    ++lines;
  }
  // Without a minimum, an empty or truncated fixture would pass after comparing next to nothing.
  EXPECT_GT(lines, 100000u);
}

TEST(LocalMemory, EachPageMapsOneToOneOntoItsBytes) {
  for (const uint32_t psm : kAllPsms) {
    const PageTable* table = PageTableOf(psm);
    ASSERT_NE(table, nullptr);
    // A page is 8192 bytes, which makes 2048 units for the word layouts, 4096 for halfwords, 8192
    // for PSMT8 and 16384 for PSMT4.
    const uint32_t unitsPerPage = Unit(psm, 8192, 0);
    for (const uint32_t bw : {0u, 1u, 2u, 3u, 5u, 10u}) {
      // BW is shifted down for PSMs with wider pages: BW 5 with a shift of 1 gives 2 pages per
      // row. The minimum of 1 covers BW 0 and a BW narrower than one page.
      const uint32_t pagesPerRow = std::max(bw >> table->widthShift, 1u);
      // Page (3, 2) can lie past the buffer's width. The page number then simply runs on: with one
      // page per row it is 3 + 2 * 1 = 5.
      for (const auto& [px, py] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {3u, 2u}}) {
        const uint32_t bp = 0x20;
        const uint32_t page = px + py * pagesPerRow;
        // BP counts 256-byte blocks and a page has 32 of them. The mask wraps the page start at 4
        // MB.
        const uint32_t first = Unit(psm, ((bp + page * 32) * 256) & 0x3FFFFF, 0);
        std::vector<bool> seen(unitsPerPage, false);
        for (uint32_t j = 0; j < table->height; ++j) {
          for (uint32_t i = 0; i < table->width; ++i) {
            uint32_t nibble = 0;
            const uint32_t address =
                PixelAddress(bp, bw, px * table->width + i, py * table->height + j, psm, nibble);
            // The subtraction is unsigned, so an address before the page turns into a huge number
            // and the single upper bound below catches both directions.
            const uint32_t unit = Unit(psm, address, nibble) - first;
            ASSERT_LT(unit, unitsPerPage) << psm << " bw " << bw << " (" << i << "," << j << ")";
            ASSERT_FALSE(seen[unit]) << psm << " bw " << bw << " (" << i << "," << j << ")";
            seen[unit] = true;
          }
        }
      }
    }
  }
}

TEST(LocalMemory, FastAddressEqualsTheReferenceEverywhere) {
  for (const uint32_t psm : kAllPsms) {
    for (const uint32_t bw : {3u, 10u}) {
      for (uint32_t y = 0; y < 2048; ++y) {
        for (uint32_t x = 0; x < 2048; ++x) {
          uint32_t n1 = 0;
          uint32_t n2 = 0;
          // BP 0x1234 is not a multiple of 32, so the buffer starts in the middle of a page.
          const uint32_t reference = PixelAddress(0x1234, bw, x, y, psm, n1);
          const uint32_t fast = PixelAddressFast(0x1234, bw, x, y, psm, n2);
          // Comparing by hand avoids several gtest assertions for each of the 4194304 pixels per
          // combination, and FAIL leaves the test at the first mismatch.
          if (reference != fast || n1 != n2) {
            FAIL() << "psm " << psm << " bw " << bw << " (" << x << "," << y << "): " << reference
                   << " vs " << fast;
          }
        }
      }
    }
  }
}

TEST(LocalMemory, EveryAddressStaysInsideLocalMemory) {
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t psm = kAllPsms[random() % std::size(kAllPsms)];
    // BP, X and Y use all 32 bits, so the lookups themselves must bring them into range.
    const uint32_t bp = random();
    const uint32_t bw = random() % 64;
    const uint32_t x = random();
    const uint32_t y = random();
    uint32_t nibble = 0;
    ASSERT_LT(PixelAddress(bp, bw, x, y, psm, nibble) + 3, Gs::kLocalMemoryBytes);
    ASSERT_LT(PixelAddressFast(bp, bw, x, y, psm, nibble) + 3, Gs::kLocalMemoryBytes);
  }
}

TEST(LocalMemory, RowWriterEqualsAPixelLoop) {
  struct Case {
    uint32_t psm, bw, x, y, count;
  };
  std::vector<Case> cases;
  for (const uint32_t psm : kAllPsms) {
    cases.push_back({psm, 10, 0, 0, 640});     // aligned, several pages
    cases.push_back({psm, 10, 3, 17, 300});    // unaligned start, page crossings
    cases.push_back({psm, 2, 61, 5, 7});       // shorter than a group, across a page edge
    cases.push_back({psm, 1, 125, 70, 19});    // across the edge of a 128-wide page
    cases.push_back({psm, 0, 2040, 2047, 8});  // the last pixels of the coordinate range
    cases.push_back({psm, 5, 9, 3, 16});       // exactly one group, unaligned
  }
  std::mt19937 random(11);
  for (const Case& c : cases) {
    auto row = std::make_unique<Gs>();
    auto loop = std::make_unique<Gs>();
    // Both memories get the same marks, so bits that only one writer disturbs around a pixel can
    // show up in the full compare.
    for (uint32_t i = 0; i < Gs::kLocalMemoryBytes; i += 97) {
      row->localMemory[i] = loop->localMemory[i] = static_cast<uint8_t>(i * 13);
    }
    std::vector<uint32_t> values(c.count);
    // The values fill 32 bits, so for narrower formats both writers must drop the excess in the
    // same way.
    for (uint32_t& value : values) value = random();
    WritePixelRow(*row, 0x40, c.bw, c.x, c.y, c.psm, values.data(), c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      loop->WritePixel(0x40, c.bw, c.x + i, c.y, c.psm, values[i]);
    }
    EXPECT_EQ(std::memcmp(row->localMemory.get(), loop->localMemory.get(), Gs::kLocalMemoryBytes),
              0)
        << "psm " << c.psm << " bw " << c.bw << " x " << c.x << " count " << c.count;
  }
}

// A row stepped pixel by pixel gives every place the lookup gives: across block and page edges,
// from unaligned starts, past the buffer's width and past the end of local memory, for every PSM
// (those no buffer stores hold nothing either way).
TEST(LocalMemory, SteppedRowPlacesEqualTheLookup) {
  struct Start {
    uint32_t x, y, count;
  };
  // The start at x 1900 with 148 pixels ends exactly at x 2047.
  constexpr Start kStarts[] = {
      {0, 0, 700},  {3, 17, 300},  {61, 5, 140},      {125, 70, 260},  {7, 31, 80},
      {60, 63, 90}, {1, 127, 300}, {1900, 2047, 148}, {0, 2046, 2048},
  };
  for (uint32_t psm = 0; psm < 64; ++psm) {
    // Of the 16384 blocks, BP 0x3FE0 leaves just 32, one page, so longer rows run past the end.
    for (const uint32_t bp : {0u, 0x1234u, 0x3FE0u}) {
      for (const uint32_t bw : {0u, 1u, 3u, 10u}) {
        for (const Start& start : kStarts) {
          PixelRow row(bp, bw, psm, start.x, start.y);
          // Step runs after the comparison: the first check sees the constructor's position, later
          // ones the accumulated steps.
          for (uint32_t x = start.x; x < start.x + start.count; ++x, row.Step()) {
            const PixelPlace stepped = row.Place();
            const PixelPlace looked = PlaceOfPixel(bp, bw, x, start.y, psm);
            if (stepped.held != looked.held || stepped.address != looked.address ||
                stepped.nibble != looked.nibble) {
              FAIL() << "psm " << psm << " bp " << bp << " bw " << bw << " (" << x << "," << start.y
                     << ") from x " << start.x << ": " << stepped.address << "/" << stepped.nibble
                     << " vs " << looked.address << "/" << looked.nibble;
            }
          }
        }
      }
    }
  }
}

TEST(LocalMemory, CrossFormatViewsOfOneWord) {
  auto gs = std::make_unique<Gs>();
  // Byte 3 is 0xA7: PSMT8H sees all of it, PSMT4HL its low nibble 7 and PSMT4HH its high nibble
  // 0xA.
  gs->WritePixel(0, 1, 5, 3, kPsmCt32, 0xA7123456);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmT8H), 0xA7u);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmT4HL), 0x7u);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmT4HH), 0xAu);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmCt24), 0x123456u);
  // A 24-bit write keeps byte 3, so the 8-bit high view still sees what was there.
  gs->WritePixel(0, 1, 5, 3, kPsmCt24, 0xFF654321);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmCt32), 0xA7654321u);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmT8H), 0xA7u);
  // The high views write only their bits of byte 3.
  gs->WritePixel(0, 1, 5, 3, kPsmT4HL, 0x3);
  // Byte 3 goes from 0xA7 to 0xA3 with the write above and to 0xC3 with this one.
  gs->WritePixel(0, 1, 5, 3, kPsmT4HH, 0xC);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 5, 3, kPsmCt32), 0xC3654321u);
  // PSMT4 keeps the other nibble of its byte.
  gs->WritePixel(0, 2, 0, 0, kPsmT4, 0x5);
  gs->WritePixel(0, 2, 0, 2, kPsmT4, 0x9);  // the high nibble of byte 32
  gs->WritePixel(0, 2, 1, 0, kPsmT4, 0xE);  // the low nibble of byte 4
  EXPECT_EQ(ReadPixel(*gs, 0, 2, 0, 0, kPsmT4), 0x5u);
  EXPECT_EQ(ReadPixel(*gs, 0, 2, 0, 2, kPsmT4), 0x9u);
  EXPECT_EQ(ReadPixel(*gs, 0, 2, 1, 0, kPsmT4), 0xEu);
}

TEST(LocalMemory, UnknownPsmReadsZeroAndWritesNothing) {
  auto gs = std::make_unique<Gs>();
  // With a non-zero fill, a read that reaches memory returns something other than 0, and the zeros
  // written below would replace the fill.
  std::memset(gs->localMemory.get(), 0x5A, Gs::kLocalMemoryBytes);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 0, 0, 0x03), 0u);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 0, 0, 0x3B), 0u);
  gs->WritePixel(0, 1, 0, 0, 0x03, 0);
  const uint32_t values[4] = {};
  WritePixelRow(*gs, 0, 1, 0, 0, 0x03, values, 4);
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(gs->localMemory[i], 0x5A);
}

// The uploaded pattern the Python model uses: byte i is (i * 37 + 11) mod 256.
std::vector<uint8_t> PatternBytes(uint32_t rrw, uint32_t rrh, uint32_t psm) {
  // Uploads come in whole quadwords, so the bits are rounded up: 60 bits give (60 + 127) / 128 = 1
  // quadword of 16 bytes, and the spare tail carries the pattern too.
  const uint32_t quadwords = (rrw * rrh * testing::UploadBits(psm) + 127) / 128;
  std::vector<uint8_t> bytes(quadwords * 16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

TEST(LocalMemory, ImageUploadsLeaveThePythonModelsBytes) {
  std::ifstream in(testing::GsFixture("gs_uploads.txt"));
  ASSERT_TRUE(in) << "the Python model's uploads are missing";
  std::string line;
  size_t cases = 0;
  auto gs = std::make_unique<Gs>();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    uint32_t psm, bw, bp, x, y, rrw, rrh;
    std::string digest;
    fields >> std::hex >> psm >> std::dec >> bw >> std::hex >> bp >> std::dec >> x >> y >> rrw >>
        rrh >> digest;
    // The Gs is reused and the digest covers all of local memory, so bytes from the previous case
    // would change it.
    std::memset(gs->localMemory.get(), 0, Gs::kLocalMemoryBytes);
    testing::Upload(*gs, bp, bw, psm, x, y, rrw, rrh, PatternBytes(rrw, rrh, psm));
    EXPECT_FALSE(gs->uploadOpen) << line;
    ASSERT_EQ(Sha256Hex(gs->localMemory.get(), Gs::kLocalMemoryBytes), digest) << line;
    ++cases;
  }
  EXPECT_GT(cases, 300u);
}

}  // namespace
}  // namespace ps2host::gs
