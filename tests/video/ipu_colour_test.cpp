// CSC and PACK: exact against a Python reference of the formulas, close to ffmpeg's BT.601
// conversion, and macroblock by macroblock through the DMA channels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/video/ipu_test_support.h"

namespace ps2host {
namespace {

using testing::RunIpuReference;
using testing::RunIpuTool;

using testing::IpuTest;
using testing::kIpuCmd;

// Colour conversion and packing are driven with macroblocks built in memory, and the output bytes
// are checked against several independent sources. One path pushes a macroblock straight into the
// input FIFO and compares hex text with the Python reference. Another rearranges an ffmpeg picture
// into macroblocks, moves it through both DMA channels and compares pixels with ffmpeg's own
// conversion. The last test covers macroblock counts, the busy bit and the two PACK formats. The
// IPU state is global, so a reset separates cases that must not see each other's data or
// thresholds.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (const uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// A RAW8 macroblock with every Y, Cb and Cr sample the same.
std::vector<uint8_t> Flat(uint8_t y, uint8_t cb, uint8_t cr) {
  std::vector<uint8_t> m(384, y);
  // The layout is 256 luminance bytes, then 64 of Cb from offset 256 and 64 of Cr from offset 320.
  std::fill(m.begin() + 256, m.begin() + 320, cb);
  std::fill(m.begin() + 320, m.end(), cr);
  return m;
}

class IpuColourTest : public IpuTest {
 protected:
  // Converts one macroblock on a freshly reset IPU. Thresholds are set first, as the reset would
  // otherwise discard them, and the data waits in the FIFO when the conversion starts. The result
  // is 1024 bytes for RGB32 or 512 for RGB16.
  std::vector<uint8_t> Convert(const std::vector<uint8_t>& macroblock, uint32_t th0, uint32_t th1,
                               bool rgb16, bool dither) {
    SetUp();
    Command(0x90000000u | th1 << 16 | th0);
    PushFifoBytes(macroblock);
    // The low bits hold the macroblock count, here 1; bit 27 selects RGB16 and bit 26 dithering.
    Command(0x70000001u | (rgb16 ? 1u << 27 : 0) | (dither ? 1u << 26 : 0));
    EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
    return Output();
  }
};

TEST_F(IpuColourTest, CscEqualsTheReference) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t th0, th1;
    bool rgb16, dither;
  };
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(35);
  std::vector<uint8_t> noise(384);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> low = Flat(18, 128, 128);  // components of 2 and 3: the dither rows show
  // Luminance runs from 16 to 20. As 16 columns are not a multiple of 5, the ramp shifts by one
  // from row to row and its values meet different cells of the dither pattern.
  for (int i = 0; i < 256; ++i) low[i] = static_cast<uint8_t>(16 + (i % 5));
  const Case cases[] = {
      {"Y 16 neutral, TH0 1: black with alpha 0", Flat(16, 128, 128), 1, 256, false, false},
      {"Y 16 neutral, TH0 0, TH1 1: alpha 0x40", Flat(16, 128, 128), 0, 1, false, false},
      {"Y 235 neutral: white", Flat(235, 128, 128), 0, 0, false, false},
      {"Y 255, Cr 255: red 480 saturates", Flat(255, 128, 255), 0, 0, false, false},
      {"noise to RGB32 with thresholds", noise, 60, 200, false, false},
      {"noise to RGB16", noise, 60, 200, true, false},
      {"noise to RGB16 with dither", noise, 60, 200, true, true},
      {"dark ramp with dither", low, 0, 0, true, true},
  };
  std::vector<std::string> json;
  for (const Case& c : cases) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "{\"kind\":\"csc\",\"th0\":%u,\"th1\":%u,\"rgb16\":%d,\"dither\":%d,\"input\":\"",
                  c.th0, c.th1, c.rgb16, c.dither);
    // The buffer holds just the fixed head; the 768 hex digits of input are appended as a string
    // and need no room in it.
    json.push_back(head + Hex(c.input) + "\"}");
  }
  const std::vector<std::string> reference = RunIpuReference(json, "ipu_colour_cases.json");
  ASSERT_EQ(reference.size(), std::size(cases)) << "the Python reference did not run";
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Convert(c.input, c.th0, c.th1, c.rgb16, c.dither)), reference[n]);
  }
  // The Part's own figures, so that the reference cannot drift with the model.
  EXPECT_EQ(Convert(Flat(16, 128, 128), 1, 256, false, false)[3], 0);
  // Byte 0 of a pixel is red; the check above reads byte 3, its alpha.
  EXPECT_EQ(Convert(Flat(235, 128, 128), 0, 0, false, false)[0], 255);
  const std::vector<uint8_t> dithered = Convert(Flat(20, 128, 128), 0, 0, true, true);
  // Y 20 gives 2 for each component: row 0 column 0 dithers to 0, row 1 to 4; both >> 3 are 0.
  EXPECT_EQ(dithered[0] | dithered[1] << 8, 0x8000);
  // Offset 32 is the first pixel of row 1, after 16 pixels of two bytes. The expected word has
  // just the alpha bit set.
  EXPECT_EQ(dithered[32] | dithered[33] << 8, 0x8000);
}

// ffmpeg's BT.601 limited-to-full conversion of testsrc2, with chroma repeated as the IPU does.
TEST_F(IpuColourTest, CscIsCloseToFfmpegOnTestsrc2) {
  const std::string yuv = ::testing::TempDir() + "ipu_testsrc2.yuv";
  const std::string rgba = ::testing::TempDir() + "ipu_testsrc2.rgba";
  constexpr int kWidth = 64, kHeight = 48;
  // Two runs are needed: this one writes the raw 4:2:0 frame that is also the IPU's input, and the
  // next converts that very file, so both sides start from identical samples.
  ASSERT_TRUE(RunIpuTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=64x48:rate=25", "-frames:v", "1", "-pix_fmt", "yuv420p",
                          "-f", "rawvideo", yuv}));
  ASSERT_TRUE(
      RunIpuTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                  "-pix_fmt", "yuv420p", "-s", "64x48", "-i", yuv, "-vf",
                  "scale=flags=neighbor,format=yuv444p,scale=in_range=tv:out_range=pc,format=rgba",
                  "-f", "rawvideo", rgba}));
  std::ifstream yuvFile(yuv, std::ios::binary), rgbaFile(rgba, std::ios::binary);
  const std::vector<uint8_t> planes(std::istreambuf_iterator<char>(yuvFile), {});
  const std::vector<uint8_t> theirs(std::istreambuf_iterator<char>(rgbaFile), {});
  // The sizes, 4608 and 12288 bytes, must hold before the loops below index into the planes.
  ASSERT_EQ(planes.size(), size_t{kWidth * kHeight * 3 / 2});
  ASSERT_EQ(theirs.size(), size_t{kWidth * kHeight * 4});

  // The picture's 12 macroblocks in RAM, sent by IPU_TO and taken by IPU_FROM.
  constexpr int kColumns = kWidth / 16, kMacroblocks = kColumns * (kHeight / 16);
  std::vector<uint8_t> raw;
  for (int mb = 0; mb < kMacroblocks; ++mb) {
    const int mx = mb % kColumns, my = mb / kColumns;
    for (int y = 0; y < 16; ++y) {
      // Picks a 16 by 16 square out of the planar picture. Macroblock 5 is column 1, row 1, so its
      // first sample is at 16 * 64 + 16 = 1040.
      for (int x = 0; x < 16; ++x) raw.push_back(planes[(16 * my + y) * kWidth + 16 * mx + x]);
    }
    for (int plane = 0; plane < 2; ++plane) {
      // Cb starts at 3072, right after the luminance, and Cr 768 bytes later at 3840.
      const uint8_t* chroma = planes.data() + kWidth * kHeight + plane * kWidth * kHeight / 4;
      for (int y = 0; y < 8; ++y) {
        // Chroma lines are 32 bytes long, half the picture's width, and a macroblock covers 8 by 8
        // of them.
        for (int x = 0; x < 8; ++x) raw.push_back(chroma[(8 * my + y) * kWidth / 2 + 8 * mx + x]);
      }
    }
  }
  PutRam(0x400000, raw);
  // The receiving channel is armed before any input is sent, so converted pixels have somewhere to
  // go. Each macroblock yields 1024 bytes, which is 64 quadwords.
  ReceiveNormal(0x500000, kMacroblocks * 64);
  Command(0x70000000u | kMacroblocks);
  // Twelve macroblocks of 384 bytes are 4608 bytes, or 288 quadwords.
  SendNormal(0x400000, static_cast<uint32_t>(raw.size() / 16));
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
  EXPECT_TRUE(Ended(3));
  EXPECT_TRUE(Ended(4));
  int worst = 0;
  for (int mb = 0; mb < kMacroblocks; ++mb) {
    const uint8_t* ours = bus.Ram() + 0x500000 + 1024 * mb;
    const int mx = mb % kColumns, my = mb / kColumns;
    for (int p = 0; p < 256; ++p) {
      // Our output runs macroblock by macroblock while ffmpeg's runs line by line, so pixel p is
      // found at row p / 16 and column p % 16 of its square.
      const uint8_t* them = theirs.data() + 4 * ((16 * my + p / 16) * kWidth + 16 * mx + p % 16);
      // Compares red, green and blue; alpha is left out because the IPU derives it from the
      // thresholds.
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ours[4 * p + k] - them[k]));
    }
  }
  // Allows for small differences in arithmetic between the two converters; exactness is the
  // reference test's concern.
  EXPECT_LE(worst, 3);
}

TEST_F(IpuColourTest, MacroblockCountsAndPacking) {
  // MBC 3: three macroblocks, BUSY clear after the third.
  ReceiveNormal(0x500000, 0xFFFF);
  Command(0x70000003);
  for (int i = 0; i < 2; ++i) PushFifoBytes(Flat(100, 128, 128));
  // Two of the three macroblocks have arrived, so the command is still waiting for input.
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 1u);
  PushFifoBytes(Flat(100, 128, 128));
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
  // The transfer was given more quadwords than the test produces, so its remaining count shows how
  // much came out: 65535 - 192 = 65343.
  EXPECT_EQ(Get(0x1000B020), 0xFFFFu - 3 * 64);
  PushFifoBytes(Flat(100, 128, 128));  // a fourth is not converted
  EXPECT_EQ(Get(0x1000B020), 0xFFFFu - 3 * 64);

  for (const uint32_t command : {0x70000000u, 0x80000000u}) {
    // Clears the fourth macroblock still queued from above, and the state between the two
    // commands.
    SetUp();
    Command(command);  // MBC 0
    EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
    EXPECT_TRUE(GetIpuState().output.empty());
  }

  // PACK to indices: equal distances pick the lower index; nibbles low first.
  SetUp();
  IpuState& s = GetIpuState();
  // White is far from the dark test pixels, so the three entries set next are the ones that can
  // win.
  for (uint16_t& e : s.colourTable) e = 0x7FFF;
  s.colourTable[3] = 0;      // r 0
  s.colourTable[5] = 2;      // r 2
  s.colourTable[7] = 0x3E0;  // g 31
  std::vector<uint8_t> pixels(1024, 0);
  // Red 8 becomes 1 in five bits, at distance 1 from both 0 and 2.
  pixels[0] = 8;                                     // r 1: as far from entry 3 as from entry 5
  pixels[4 + 1] = 255;                               // pure green: entry 7
  for (int p = 2; p < 256; ++p) pixels[4 * p] = 16;  // r 2: entry 5
  Command(0x80000001);
  PushFifoBytes(pixels);
  EXPECT_EQ(Get(kIpuCmd, 8) >> 63, 0u);
  const std::vector<uint8_t> indices = Output();
  // 256 pixels of four bits each.
  ASSERT_EQ(indices.size(), 128u);
  // Pixel 0 is index 3 in the low nibble and pixel 1 is index 7 in the high one.
  EXPECT_EQ(indices[0], 0x73);
  EXPECT_EQ(indices[1], 0x55);

  // PACK to RGB16.
  SetUp();
  std::vector<uint8_t> rgba(1024, 0);
  rgba[0] = 0xF8;
  rgba[1] = 0x08;
  rgba[2] = 0x80;
  rgba[3] = 1;
  // Bit 27 is what differs from the command above: it selects RGB16 output instead of indices.
  Command(0x88000001);
  PushFifoBytes(rgba);
  const std::vector<uint8_t> words = Output();
  ASSERT_EQ(words.size(), 512u);
  // Each component loses its low three bits: 0xF8 gives 31, 0x08 gives 1 and 0x80 gives 16. Alpha
  // 1 sets bit 15, which makes 0xC03F.
  EXPECT_EQ(words[0] | words[1] << 8, 0x8000 | 16 << 10 | 1 << 5 | 31);
  // The second pixel is zero throughout, including alpha, so bit 15 stays clear.
  EXPECT_EQ(words[2] | words[3] << 8, 0);
}

}  // namespace
}  // namespace ps2host
