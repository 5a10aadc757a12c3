/*
 * Checks how the Gs model moves images: host to local memory, local memory to host, and local to
 * local. A test writes registers 0x50 to 0x52 for buffers, positions and size, then 0x53, which
 * starts the transfer with whatever those hold: 0 uploads, 1 downloads, 2 copies. Upload data then
 * arrives through GifRun, while downloaded bytes wait in gs.download for ReadTransfer. Hooks
 * report finished transfers and the blocks touched, and the tests compare those reports as well as
 * the pixels. Each test builds its own Gs, so no memory or counters carry over between tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gs/gs_model.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host::gs {
namespace {

using testing::Bitbltbuf;
using testing::GifTag;
using testing::GifWords;
using testing::Trxpos;
using testing::Trxreg;

constexpr uint32_t kNoSource = 0xFFFFFFFF;

// 131 is odd, so 256 bytes in a row all differ modulo 256 and a shifted or swapped byte shows up.
// The seed moves the whole sequence, giving different rectangles different data.
std::vector<uint8_t> Pattern(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> pattern(bytes);
  for (size_t i = 0; i < bytes; ++i) pattern[i] = static_cast<uint8_t>(i * 131 + seed);
  return pattern;
}

// Starts a local-to-host transfer and reads all of it back.
std::vector<uint8_t> Download(Gs& gs, uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x,
                              uint32_t y, uint32_t width, uint32_t height) {
  // The first three arguments describe the source and the last three the destination, which a
  // download does not use.
  gs.WriteRegister(0x50, Bitbltbuf(bp, bw, psm, 0, 0, 0));
  gs.WriteRegister(0x51, Trxpos(x, y, 0, 0));
  gs.WriteRegister(0x52, Trxreg(width, height));
  gs.WriteRegister(0x53, 1);
  // The 0x53 write has already filled gs.download. Its size must be taken now, because reading to
  // the end empties it.
  std::vector<uint8_t> bytes(gs.download.size());
  EXPECT_EQ(gs.ReadTransfer(bytes.data(), bytes.size() / 16), bytes.size() / 16);
  return bytes;
}

TEST(ImageTransfers, UploadAndDownloadRoundTripInEveryPsm) {
  const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> rectangles[] = {
      {0, 0, 64, 32},     // whole pages
      {5, 3, 37, 9},      // odd sizes, unaligned
      {2040, 11, 13, 5},  // wrapping at x = 2048
      {1, 2047, 3, 2},    // wrapping at y = 2048
  };
  for (const uint32_t psm : testing::kAllPsms) {
    for (const auto& [x, y, width, height] : rectangles) {
      // A new Gs for each rectangle keeps pixels left by an earlier one from hiding a failed
      // write.
      auto gs = std::make_unique<Gs>();
      const uint32_t bits = testing::UploadBits(psm);
      // Rounds up to whole bytes: 37 x 9 pixels of 4 bits are 166.5 bytes, so 167, which the next
      // line pads to 176, a whole number of quadwords.
      const size_t dataBytes = (size_t{width} * height * bits + 7) / 8;
      std::vector<uint8_t> upload = Pattern((dataBytes + 15) / 16 * 16, psm + x);
      testing::Upload(*gs, 0x200, 4, psm, x, y, width, height, upload);
      // The upload closes by itself once the rectangle is full; nothing else ends it.
      EXPECT_FALSE(gs->uploadOpen);
      const std::vector<uint8_t> download = Download(*gs, 0x200, 4, psm, x, y, width, height);
      ASSERT_EQ(download.size(), (dataBytes + 15) / 16 * 16) << psm;
      std::vector<uint8_t> expected(upload.begin(), upload.begin() + dataBytes);
      // An odd number of 4-bit pixels leaves the high half of the last byte unused. The upload had
      // pattern bits there, but the download returns zero.
      if (bits == 4 && width * height % 2 == 1) expected.back() &= 0x0F;
      // The padding was uploaded as pattern bytes too, yet it belongs to no pixel and comes back
      // as zeros.
      expected.resize(download.size(), 0);
      EXPECT_EQ(download, expected) << "psm " << psm << " at " << x << "," << y;
    }
  }
}

TEST(ImageTransfers, TwentyFourBitPixelsSplitAcrossQuadwordsAndCalls) {
  auto whole = std::make_unique<Gs>();
  auto split = std::make_unique<Gs>();
  // 21 pixels take 63 bytes, and one more fills the fourth quadword. Pixel 5 uses bytes 15 to 17,
  // so it straddles the first boundary.
  const std::vector<uint8_t> bytes = Pattern(7 * 3 * 3 + 1, 9);  // 21 pixels, 4 quadwords
  testing::Upload(*whole, 0, 1, kPsmCt24, 2, 1, 7, 3, bytes);
  const std::vector<uint32_t> words = testing::UploadWords(0, 1, kPsmCt24, 2, 1, 7, 3, bytes);
  // One quadword per call, setup included, so Gs has to keep a half-received pixel from one GifRun
  // to the next.
  for (size_t i = 0; i < words.size(); i += 4) split->GifRun(2, &words[i], 4, kNoSource);
  EXPECT_EQ(std::memcmp(whole->localMemory.get(), split->localMemory.get(), Gs::kLocalMemoryBytes),
            0);
  for (uint32_t i = 0; i < 21; ++i) {
    // The first byte of a pixel is its lowest: bytes 0x11, 0x22, 0x33 make 0x332211.
    const uint32_t value = bytes[3 * i] | (bytes[3 * i + 1] << 8) | (bytes[3 * i + 2] << 16);
    ASSERT_EQ(ReadPixel(*split, 0, 1, 2 + i % 7, 1 + i / 7, kPsmCt24), value) << i;
  }
}

TEST(ImageTransfers, SurplusBytesOfA24BitUploadDoNotReachTheNextOne) {
  auto gs = std::make_unique<Gs>();
  int done = 0;
  gs->transferDoneHook = [&done] { ++done; };
  std::vector<uint8_t> first = Pattern(16, 1);
  testing::Upload(*gs, 0, 1, kPsmCt24, 0, 0, 5, 1, first);  // 15 bytes used, the 16th dropped
  EXPECT_EQ(done, 1);
  const std::vector<uint8_t> second = {0x11, 0x22, 0x33};
  testing::Upload(*gs, 0, 1, kPsmCt24, 0, 1, 1, 1, second);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 4, 0, kPsmCt24), first[12] | (first[13] << 8) | (first[14] << 16));
  // If the spare byte first[15], 0xAE, were kept, it would become the low byte of this pixel and
  // give 0x2211AE.
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 0, 1, kPsmCt24), 0x332211u);
}

TEST(ImageTransfers, RowsWrapAtTheCoordinateEdgeAndSurplusDataIsDropped) {
  auto gs = std::make_unique<Gs>();
  int done = 0;
  gs->transferDoneHook = [&done] { ++done; };
  const std::vector<uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,
                                      5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  // A buffer width of 32 units of 64 pixels spans all 2048 columns, so x = 2046 and x = 0 are
  // different places in one row. The three pixels land at 2046, 2047 and 0.
  testing::Upload(*gs, 0, 32, kPsmCt32, 2046, 4, 3, 1, bytes);
  EXPECT_EQ(ReadPixel(*gs, 0, 32, 2046, 4, kPsmCt32), 1u);
  EXPECT_EQ(ReadPixel(*gs, 0, 32, 2047, 4, kPsmCt32), 2u);
  EXPECT_EQ(ReadPixel(*gs, 0, 32, 0, 4, kPsmCt32), 3u);
  // The fourth pixel of the data lies past the width of 3 and must not spill into the next column.
  EXPECT_EQ(ReadPixel(*gs, 0, 32, 1, 4, kPsmCt32), 0u);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gs->transfers, 2u);  // quadwords taken while the upload was open
  // Data after the rectangle, and data with no open upload, are dropped.
  GifWords more;
  more.Tag(GifTag(1, true, 2, 0), 0);
  more.Quadword(0x99, 0x99);
  gs->GifRun(2, more.words.data(), 8, kNoSource);
  EXPECT_EQ(gs->transfers, 2u);
  EXPECT_EQ(done, 1);
}

TEST(ImageTransfers, DownloadsOfNibblesAndReadsPastTheEnd) {
  auto gs = std::make_unique<Gs>();
  gs->WritePixel(0, 1, 0, 0, kPsmT4, 0xA);
  gs->WritePixel(0, 1, 1, 0, kPsmT4, 0xB);
  gs->WritePixel(0, 1, 2, 0, kPsmT4, 0xC);
  gs->WriteRegister(0x50, Bitbltbuf(0, 1, kPsmT4, 0, 0, 0));
  gs->WriteRegister(0x51, Trxpos(0, 0, 0, 0));
  gs->WriteRegister(0x52, Trxreg(3, 1));
  gs->WriteRegister(0x53, 1);
  ASSERT_EQ(gs->download.size(), 16u);
  // The left pixel takes the low half of the byte, so 0xA then 0xB read as 0xBA. The third pixel
  // sits alone in the next byte.
  EXPECT_EQ(gs->download[0], 0xBA);
  EXPECT_EQ(gs->download[1], 0x0C);
  uint8_t out[64];
  // A non-zero fill proves that the zeros checked below were written by ReadTransfer.
  std::memset(out, 0xEE, sizeof out);
  // Four quadwords are asked for and one exists: the return value counts the real ones, while the
  // rest of the buffer is still cleared.
  EXPECT_EQ(gs->ReadTransfer(out, 4), 1u);
  EXPECT_EQ(out[0], 0xBA);
  for (int i = 2; i < 64; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_TRUE(gs->download.empty());
  // Reading the last quadword resets the download, so a further read returns 0 quadwords.
  EXPECT_EQ(gs->downloadPosition, 0u);
  EXPECT_EQ(gs->ReadTransfer(out, 1), 0u);
}

TEST(ImageTransfers, OverlappingLocalCopyTakesTheSourceWholeFirst) {
  auto gs = std::make_unique<Gs>();
  for (uint32_t x = 0; x < 10; ++x) gs->WritePixel(0, 1, x, 0, kPsmCt32, 100 + x);
  int done = 0;
  gs->transferDoneHook = [&done] { ++done; };
  gs->WriteRegister(0x50, Bitbltbuf(0, 1, kPsmCt32, 0, 1, kPsmCt32));
  gs->WriteRegister(0x51, Trxpos(0, 0, 1, 0));
  gs->WriteRegister(0x52, Trxreg(9, 1));
  gs->WriteRegister(0x53, 2);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 0, 0, kPsmCt32), 100u);
  // Copying in place from left to right would smear the first value, 100, along the row. Reading
  // the source whole gives a clean shift: x = 1 holds 100 and x = 9 holds 108.
  for (uint32_t x = 1; x < 10; ++x) EXPECT_EQ(ReadPixel(*gs, 0, 1, x, 0, kPsmCt32), 99 + x);
  EXPECT_EQ(done, 1);
  // A local copy counts as one transfer whatever its size.
  EXPECT_EQ(gs->transfers, 1u);
  // A copy the local copy hook takes over leaves local memory alone.
  gs->localCopyHook = [](uint64_t, uint64_t, uint64_t) { return true; };
  gs->WriteRegister(0x53, 2);
  EXPECT_EQ(ReadPixel(*gs, 0, 1, 1, 0, kPsmCt32), 100u);
  // A copy taken over by the hook still reports completion and is still counted.
  EXPECT_EQ(done, 2);
  EXPECT_EQ(gs->transfers, 2u);
}

// The hooks hold a pointer to this object, so it must stay alive and in place while gs can still
// start a transfer. Block ranges exclude their end, and the map has one entry per block, written
// as one digit.
struct Notes {
  std::vector<std::string> calls;
  void Install(Gs& gs) {
    gs.memoryAccessHook = [this](uint32_t first, uint32_t end, bool write) {
      calls.push_back("access " + std::to_string(first) + "-" + std::to_string(end) +
                      (write ? " write" : " read"));
    };
    gs.transferCoverageHook = [this](uint32_t first, uint32_t end, const uint8_t* map) {
      std::string text = "cover " + std::to_string(first) + "-" + std::to_string(end) + " ";
      for (uint32_t i = 0; i < end - first; ++i) text += static_cast<char>('0' + map[i]);
      calls.push_back(text);
    };
  }
};

// In the maps 2 is a block wholly covered, 1 partly covered and 0 untouched. The map starts at the
// buffer's base, 64, so an upload at y = 32 begins with a page of 32 zeros. When no map can be
// made, as for x = 60 and width 8 in a 64-pixel buffer, a plain write access is noted instead.
TEST(ImageTransfers, CoverageMapsOfUploads) {
  struct Case {
    const char* name;
    uint32_t psm, bw, x, y, width, height;
    std::string expected;
  };
  const std::string row(32, '2');
  const Case cases[] = {
      {"whole page rows", kPsmCt32, 1, 0, 32, 64, 64,
       "cover 64-160 " + std::string(32, '0') + row + row},
      {"one whole block", kPsmCt32, 1, 8, 0, 8, 8, "cover 64-96 02" + std::string(30, '0')},
      {"a block and parts", kPsmCt32, 1, 4, 4, 12, 4, "cover 64-96 11" + std::string(30, '0')},
      {"abandoned: a page outside the row", kPsmT8, 3, 130, 0, 10, 16, "access 64-96 write"},
      {"wider than the buffer", kPsmCt32, 1, 60, 0, 8, 8, "access 64-96 write"},
  };
  for (const Case& c : cases) {
    auto gs = std::make_unique<Gs>();
    Notes notes;
    notes.Install(*gs);
    gs->WriteRegister(0x50, Bitbltbuf(0, 0, 0, 64, c.bw, c.psm));
    gs->WriteRegister(0x51, Trxpos(0, 0, c.x, c.y));
    gs->WriteRegister(0x52, Trxreg(c.width, c.height));
    // No image data follows: the note is made when the upload starts, before any pixel arrives.
    gs->WriteRegister(0x53, 0);
    EXPECT_EQ(notes.calls, (std::vector<std::string>{c.expected})) << c.name;
    EXPECT_EQ(gs->lastTransfer.x, c.x) << c.name;
    EXPECT_TRUE(gs->lastTransfer.write) << c.name;
  }
}

TEST(ImageTransfers, DownloadsAndCopiesNoteWhatTheyRead) {
  auto gs = std::make_unique<Gs>();
  Notes notes;
  notes.Install(*gs);
  // At 16 bits 64 x 64 pixels fill one page, blocks 32 to 64. At 32 bits they need two, blocks 96
  // to 160, so the map has 64 entries.
  gs->WriteRegister(0x50, Bitbltbuf(32, 1, kPsmCt16, 96, 1, kPsmCt32));
  gs->WriteRegister(0x51, Trxpos(0, 0, 0, 0));
  gs->WriteRegister(0x52, Trxreg(64, 64));
  gs->WriteRegister(0x53, 1);
  gs->WriteRegister(0x53, 2);
  // A copy notes its source before its destination: settling the source must not take in the
  // destination's partly written blocks before the copy writes them.
  EXPECT_EQ(notes.calls,
            (std::vector<std::string>{"access 32-64 read", "access 32-64 read",
                                      "cover 96-160 " + std::string(64, '2')}));
}

}  // namespace
}  // namespace ps2host::gs
