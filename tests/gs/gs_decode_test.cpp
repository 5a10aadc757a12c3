// The decode side of split GS decoding, against a decoded ring that no thread consumes: the
// records it posts for each kind of input, and their application on "GS".

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_decode.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host {
namespace {

using gs::testing::GifTag;

// The process's model reset, and a decoded ring of the test's own that collects the posts.
class GsDecodeTest : public ::testing::Test {
 protected:
  // The model belongs to the process, so decoder state left by an earlier test has to be cleared
  // here. A new ring also puts the write position back to 0, where Records starts.
  void SetUp() override {
    ring_ = std::make_unique<GsThread>();
    InstallDecodedRing(ring_.get());
    gs::Gs& gs = gs::GetGs();
    gs.decoder = gs::GifDecoder{};
    gs.trace = false;
  }
  // Uninstalls the ring before the fixture destroys it, so that the decode side keeps no pointer
  // to a dead ring.
  void TearDown() override { InstallDecodedRing(nullptr); }

  // The posted records, one vector each.
  std::vector<std::vector<uint32_t>> Records() const {
    // Walks from word 0 to the write position, taking each record's length from its header: kind
    // in the top four bits, count in the low 24. Positions serve directly as indices, so a test
    // must not post more than one ring's worth. Nothing is consumed, and a second call returns the
    // earlier records again.
    std::vector<std::vector<uint32_t>> out;
    const uint32_t* words = ring_->Words();
    for (uint64_t at = 0; at < ring_->Written();) {
      const uint32_t header = words[at];
      const uint32_t n = header & 0xFFFFFF;
      uint32_t size = 1;
      switch (header >> 28) {
        case GsDecoded::kPrivileged:
        case GsDecoded::kRegister:
          size = 4;
          break;
        case GsDecoded::kFrameEnd:
          size = 3;
          break;
        case GsDecoded::kVertex:
          size = 11;
          break;
        case GsDecoded::kImage:
          // An image header counts quadwords, while text and native headers count words.
          size = 4 * n + 1;
          break;
        case GsDecoded::kText:
        case GsDecoded::kNative:
          size = n + 1;
          break;
        default:
          break;
      }
      out.emplace_back(words + at, words + at + size);
      at += size;
    }
    return out;
  }

  std::unique_ptr<GsThread> ring_;
};

float FloatOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

TEST_F(GsDecodeTest, VerticesKickOnlyForTheDrawingXyzRegisters) {
  struct Case {
    uint32_t descriptor;
    bool adc;
    uint32_t kick;
  };
  const Case cases[] = {{4, false, 1}, {4, true, 0}, {12, false, 0},
                        {5, false, 1}, {5, true, 0}, {13, false, 0}};
  for (const Case& c : cases) {
    // Starts each case on an empty ring, so that exactly one record is expected every time.
    SetUp();
    const uint64_t low = 0x120 | uint64_t{0x340} << 32;
    // ADC is bit 111 of the quadword, which is bit 47 of its high half.
    const uint64_t high = uint64_t{0x55} << 4 | (c.adc ? uint64_t{1} << 47 : 0);
    GsDecodePacked(c.descriptor, low, high);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u) << c.descriptor;
    // The kick flag is bit 24 of the header: 0x91000000 for a vertex that draws, 0x90000000 for
    // one that is just queued. Descriptors 12 and 13 never kick, even with ADC clear.
    EXPECT_EQ(records[0][0], 0x90000000u | c.kick << 24) << c.descriptor << ' ' << c.adc;
    // Coordinates arrive in sixteenths of a pixel and are posted as floats: 0x120 gives 18.0 and
    // 0x340 gives 52.0.
    EXPECT_EQ(FloatOf(records[0][1]), 0x120 / 16.0f);
    EXPECT_EQ(FloatOf(records[0][2]), 0x340 / 16.0f);
  }
}

TEST_F(GsDecodeTest, AnOddReglistCountDropsTheLastHighHalf) {
  // Three descriptors: RGBAQ, PRIM and A+D (skipped); the fourth half is padding.
  GsDecodeQuadword(2, GifTag(1, true, 1, 3), 0xE01);
  // Descriptors are read from the lowest nibble up, so the low half goes to RGBAQ and the high
  // half, 6, to PRIM.
  GsDecodeQuadword(2, 0x11223344, 0x6);
  GsDecodeQuadword(2, 0xDEAD, 0xBEEF);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The PRIM write is the sole record; the colour stays in the decoder until a vertex needs it.
  EXPECT_EQ(records[0], (std::vector<uint32_t>{0x80000000, 0, 6, 0}));
  EXPECT_EQ(gs::GetGs().decoder.rgbaq, 0x11223344u);
  EXPECT_EQ(gs::GetGs().decoder.paths[2].loopsLeft, 0u);
}

TEST_F(GsDecodeTest, TheFieldModeMaskDropsTheHalfLineOfOfy) {
  gs::GetGs().decoder.displayMode = 3;
  std::vector<uint32_t> y;
  // The two offsets differ in bit 3 alone, 8/16 of a line. With that bit masked both become
  // 0x1230, and Y is (0x1400 - 0x1230) / 16 = 29.
  for (const uint64_t ofy : {0x1238u, 0x1230u}) {
    GsDecodeRegister(0x18, ofy << 32);
    GsDecodeRegister(0x05, uint64_t{0x1400} << 16);
    y.push_back(Records().back()[2]);
  }
  EXPECT_EQ(y[0], y[1]);
  EXPECT_EQ(FloatOf(y[0]), (0x1400 - 0x1230) / 16.0f);
}

TEST_F(GsDecodeTest, LongImageRunsArePostedInBlocks) {
  // One quadword more than a block of 0x20000 holds. Each word carries its own index, so the
  // second record must begin with 4 * 0x20000 if nothing was skipped or repeated.
  std::vector<uint32_t> quadwords(4 * 0x20001);
  for (uint32_t i = 0; i < quadwords.size(); ++i) quadwords[i] = i;
  GsPostImage(quadwords.data(), 0x20001);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0], 0xA0020000u);
  EXPECT_EQ(records[1][0], 0xA0000001u);
  EXPECT_EQ(records[1][1], 4u * 0x20000);
}

TEST_F(GsDecodeTest, EachEeRecordIsConsumedWholeAndForwarded) {
  gs::Gs& gs = gs::GetGs();
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  gs.replayStream = stream;
  // A GIF data record without data is still two words long, header and source address. Returning
  // less would make the consumer take the source word for a header.
  const uint32_t empty[2] = {GsCommand::Header(GsCommand::kGifData, 3, 0), 0xFFFFFFFF};
  EXPECT_EQ(GsDecode(empty, 0), 2u);
  EXPECT_TRUE(Records().empty());
  const uint32_t csr[4] = {GsCommand::Header(GsCommand::kPrivileged, 0, 0), 0x12001000, 8, 0};
  EXPECT_EQ(GsDecode(csr, 0), 4u);
  const uint32_t native[4] = {GsCommand::kDecodedHeader | 3, 7, 8, 9};
  EXPECT_EQ(GsDecode(native, 0), 4u);
  const uint32_t frame[3] = {GsCommand::Header(GsCommand::kFrameEnd, 0, 0), 5, 0};
  EXPECT_EQ(GsDecode(frame, 0), 3u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (std::vector<uint32_t>{0x40000000, 0x12001000, 8, 0}));
  EXPECT_EQ(records[1], (std::vector<uint32_t>{0xC0000003, 7, 8, 9}));
  EXPECT_EQ(records[2], (std::vector<uint32_t>{0x60000000, 5, 0}));

  // On "GS": CSR changes nothing, and the frame end writes no second 'V'.
  const uint64_t before[] = {gs.pmode,   gs.smode2,   gs.dispfb1, gs.display1,
                             gs.dispfb2, gs.display2, gs.bgcolor};
  // The return value is the number of words consumed, which has to match what the decode side
  // posted or the next record is read from the wrong place.
  EXPECT_EQ(GsApplyDecoded(records[0].data(), 0), 4u);
  const uint64_t after[] = {gs.pmode,   gs.smode2,   gs.dispfb1, gs.display1,
                            gs.dispfb2, gs.display2, gs.bgcolor};
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(GsApplyDecoded(records[1].data(), 0), 4u);
  EXPECT_EQ(GsApplyDecoded(records[2].data(), 0), 3u);
  // Detached before the file is closed, since the model outlives this test and would go on writing
  // to it.
  gs.replayStream = nullptr;
  std::rewind(stream);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(stream)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(stream);
  // 'P' (13 bytes), 'N' with 3 words (17), one 'V'.
  ASSERT_EQ(bytes.size(), 31u);
  EXPECT_EQ(bytes[0], 'P');
  EXPECT_EQ(bytes[13], 'N');
  EXPECT_EQ(bytes[30], 'V');
}

// The split decoder and the one-thread model walk the same tags: a stream of PACKED with PRE and
// A+D, a tag of no loops, an odd REGLIST with a dropped descriptor, IMAGE and a 16-register
// PACKED tag leaves both decoders in one state and both traces with the same lines.
TEST_F(GsDecodeTest, TheSplitDecoderWalksTagsAsTheOneThreadModelDoes) {
  gs::testing::GifWords gif;
  gif.Tag(GifTag(2, false, 0, 3, true, 0x16), 0xE12);  // ST, RGBAQ, A+D
  for (uint32_t loop = 0; loop < 2; ++loop) {
    gif.Quadword(0x3F000000 + loop, 0x40000000);
    gif.Quadword(0x11 | uint64_t{0x22 + loop} << 32, 0x33 | uint64_t{0x44} << 32);
    // An A+D quadword has the register number in its high half. 0x18 sets the first XYOFFSET, with
    // a different X in each loop, so the final comparison shows whether the last write won.
    gif.Quadword((0x120 + 16 * loop) | uint64_t{0x340} << 32, 0x18);
  }
  gif.Tag(GifTag(0, false, 0, 1), 0x1);
  gif.Tag(GifTag(1, false, 1, 3), 0xFA3);  // UV, FOG, a descriptor past 13; the 4th half pads
  // The low half is UV and the high half FOG, whose value sits in the top byte; hence the 0x5A
  // expected below.
  gif.Quadword(0x0012'0034, uint64_t{0x5A} << 56);
  gif.Quadword(0xAAAA, 0xBBBB);
  gif.Tag(GifTag(2, false, 2, 0), 0);
  gif.Quadword(1, 2);
  gif.Quadword(3, 4);
  // A register count of 0 in the tag means 16, so one loop takes 16 quadwords.
  gif.Tag(GifTag(1, true, 0, 0), 0x1111'1111'1111'1111ull);  // 16 registers of RGBAQ
  for (uint32_t i = 0; i < 16; ++i) gif.Quadword(0x10 + i, 0x20 + i);
  ASSERT_EQ(gif.words.size() % 4, 0u);

  auto direct = std::make_unique<gs::Gs>();
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  direct->trace = true;
  direct->traceLog = log;
  gs::Gs& split = gs::GetGs();
  // With trace on, the split decoder posts its lines as text records in the ring, where the direct
  // model writes them to its log file.
  split.trace = true;
  for (size_t at = 0; at < gif.words.size(); at += 4) {
    const uint64_t low = gif.words[at] | uint64_t{gif.words[at + 1]} << 32;
    const uint64_t high = gif.words[at + 2] | uint64_t{gif.words[at + 3]} << 32;
    direct->GifQuadword(2, low, high);
    GsDecodeQuadword(2, low, high);
  }
  split.trace = false;

  std::string directText;
  std::fflush(log);
  std::rewind(log);
  for (int c; (c = std::fgetc(log)) != EOF;) directText.push_back(static_cast<char>(c));
  std::fclose(log);
  std::string splitText;
  uint32_t images = 0;
  for (const auto& record : Records()) {
    if (record[0] >> 28 == GsDecoded::kText) {
      // Read as a C string, so the text has to end with a zero byte within the record's words.
      splitText += reinterpret_cast<const char*>(record.data() + 1);
    }
    if (record[0] >> 28 == GsDecoded::kImage) images += record[0] & 0xFFFFFF;
  }
  EXPECT_EQ(splitText, directText);
  // Guards against two empty traces comparing equal, and shows that a tag of no loops is logged
  // too.
  EXPECT_NE(directText.find("[gs] tag path 2 nloop 0"), std::string::npos) << directText;
  // Adds up quadwords over the image records, so it does not matter whether the two were posted
  // together or one by one.
  EXPECT_EQ(images, 2u);

  const gs::GifDecoder& a = direct->decoder;
  const gs::GifDecoder& b = split.decoder;
  EXPECT_EQ(a.prim, b.prim);
  // Set by the PRE bit of the first tag; no later tag or register in the stream touches PRIM.
  EXPECT_EQ(a.prim, 0x16u);
  EXPECT_EQ(a.rgbaq, b.rgbaq);
  EXPECT_EQ(a.st, b.st);
  EXPECT_EQ(a.q, b.q);
  EXPECT_EQ(a.uv, b.uv);
  EXPECT_EQ(a.fog, b.fog);
  EXPECT_EQ(a.fog, 0x5A);
  EXPECT_EQ(a.xyoffset[0], b.xyoffset[0]);
  EXPECT_EQ(a.tagCounts[2], b.tagCounts[2]);
  EXPECT_EQ(a.tagCounts[2], 5u);
  EXPECT_EQ(a.imageQuadwords, b.imageQuadwords);
  EXPECT_EQ(a.registerWrites, b.registerWrites);
  const gs::GifPathState& pa = a.paths[2];
  const gs::GifPathState& pb = b.paths[2];
  EXPECT_EQ(pa.tag, pb.tag);
  EXPECT_EQ(pa.regs, pb.regs);
  EXPECT_EQ(pa.loopsLeft, 0u);
  EXPECT_EQ(pb.loopsLeft, 0u);
  EXPECT_EQ(pa.registerIndex, pb.registerIndex);
  EXPECT_EQ(pa.registerCount, pb.registerCount);
  EXPECT_EQ(pa.registerCount, 16u);
  EXPECT_EQ(pa.format, pb.format);
}

}  // namespace
}  // namespace ps2host
