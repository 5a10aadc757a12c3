/*
 * Feeds GIF tags and their data to a Gs model and checks the registers, vertices, transfers,
 * counters and trace text that result. The main test sends one mixed stream whole, cut in two at
 * every word, by quadwords and by single words, and compares StateOf and a DrawLog to show that
 * splitting makes no difference. Smaller tests cover the PACKED and REGLIST formats, pending
 * partial quadwords, direct and privileged register writes, and the hooks. Decoding state belongs
 * to a path and carries over between GifRun calls, so the order of runs on a path matters
 * throughout.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "disc/sha256.h"
#include "gs/gs_model.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host::gs {
namespace {

using testing::GifTag;
using testing::GifWords;

constexpr uint32_t kNoSource = 0xFFFFFFFF;
// The bits of the float 1.0, which Q holds after a tag until an ST replaces it.
constexpr uint32_t kOne = 0x3F800000;

// Everything of the model that GIF input changes, apart from the debug addresses.
std::string StateOf(const Gs& gs) {
  // A hash stands in for local memory, so the state strings stay small enough to build and compare
  // for each cut.
  std::string state = Sha256Hex(gs.localMemory.get(), Gs::kLocalMemoryBytes);
  GifDecoder decoder = gs.decoder;
  decoder.sourceAddress = decoder.rgbaqAddress = decoder.xyzAddress = 0;
  const auto add = [&state](const void* bytes, size_t size) {
    state.append(static_cast<const char*>(bytes), size);
  };
  // The path fields are added one by one, because raw copies of the structure could include
  // padding or leftovers that differ between equal states.
  for (const GifPathState& path : decoder.paths) {
    add(&path.tag, 8);
    add(&path.regs, 8);
    add(&path.loopsLeft, 4);
    add(&path.registerIndex, 4);
    add(&path.registerCount, 4);
    add(&path.format, 4);
    add(&path.partialCount, 4);
    // Only the pending words count; whatever lies beyond partialCount is left from earlier input.
    add(path.partial, 4 * path.partialCount);
  }
  add(&decoder.q, 4);
  add(&decoder.rgbaq, 8);
  add(&decoder.st, 8);
  add(&decoder.uv, 8);
  add(&decoder.fog, 1);
  add(&decoder.prim, 8);
  add(&decoder.prmode, 8);
  add(&decoder.prmodecont, 8);
  add(decoder.xyoffset, 16);
  add(decoder.tagCounts, sizeof decoder.tagCounts);
  add(&decoder.imageQuadwords, 8);
  add(decoder.registerWrites.data(), 8 * 256);
  add(gs.contexts, sizeof gs.contexts);
  for (const uint64_t value :
       {gs.prim, gs.prmode, gs.prmodecont, gs.stateStamp, gs.texa, gs.fogcol, gs.bitbltbuf,
        gs.trxpos, gs.trxreg, gs.trxdir, gs.primitives, gs.transfers}) {
    add(&value, 8);
  }
  // Slots past queuedVertices may hold old vertices, so they stay out of the comparison.
  for (uint32_t i = 0; i < gs.queuedVertices; ++i) add(&gs.vertexQueue[i], sizeof(Vertex));
  for (const uint32_t value : {gs.queuedVertices, gs.transferColumn, gs.transferRow, gs.carry,
                               gs.carryBytes, static_cast<uint32_t>(gs.uploadOpen)}) {
    add(&value, 4);
  }
  return state;
}

// A stream that exercises every format: A+D set-up, a PACKED strip with colours and texture
// coordinates, REGLIST writes with an odd register total, and a 24-bit IMAGE upload.
std::vector<uint32_t> MixedStream() {
  GifWords gif;
  // The 0x53 write opens the upload, so it has to follow the three registers that describe the
  // transfer.
  gif.RegistersAd({{0x18, 0x8000 | (uint64_t{0x8000} << 32)},
                   {0x00, 4},
                   {0x50, testing::Bitbltbuf(0, 0, 0, 0x100, 2, kPsmCt24)},
                   {0x51, testing::Trxpos(0, 0, 7, 3)},
                   {0x52, testing::Trxreg(5, 3)},
                   {0x53, 0}});
  // The rectangle is 5 x 3 pixels of 3 bytes, 45 in all, so three quadwords carry it with 3 bytes
  // to spare. Rows of 15 bytes make pixels straddle quadwords, which exercises the bytes carried
  // over.
  gif.Tag(GifTag(3, false, 2, 0), 0);
  for (uint32_t i = 0; i < 3; ++i) gif.Quadword(0x0102030405060708ull * (i + 1), ~0ull - i);
  // Descriptors are taken from the lowest digit up. ST comes before RGBAQ so that the Q it brings
  // is used by the colour of the same vertex.
  gif.Tag(GifTag(5, false, 0, 3, true, 4), 0x512);  // ST, RGBAQ, XYZ2
  for (uint32_t i = 0; i < 5; ++i) {
    gif.Quadword(0x3F000000 | (uint64_t{0x3E800000} << 32), 0x40000000 + i);
    gif.Quadword((0x10 + i) | (uint64_t{0x20} << 32), 0x30 | (uint64_t{0x80} << 32));
    // Coordinates have four fraction bits, so 16 * i moves one pixel right and 32 * i two pixels
    // down per vertex, starting at the 0x8000 offset set above.
    gif.Quadword((0x8000 + 16 * i) | (uint64_t{0x8000 + 32 * i} << 32), 100 + i);
  }
  // REGLIST packs two 64-bit values in a quadword. Three registers fill one and a half, so the
  // final 0xDEAD is padding and must be skipped.
  gif.Tag(GifTag(1, false, 1, 3), 0x3B1);  // REGLIST: RGBAQ, 0x0B, UV
  gif.Quadword(0x11223344, 0x55);
  gif.Quadword(0x0001000200030004ull, 0xDEAD);
  // Two loops alternate a vertex with an A+D write, so register changes fall between vertices. In
  // XYZF2 the Z value starts at bit 4 of the high half, hence the shifts.
  gif.Tag(GifTag(2, true, 0, 2), 0xE4);  // XYZF2, A+D
  gif.Quadword(0x8100 | (uint64_t{0x8100} << 32), uint64_t{0x12} << 4);
  gif.Quadword(0x77, 0x3B);
  gif.Quadword(0x8200 | (uint64_t{0x8180} << 32), uint64_t{0x13} << 4);
  gif.Quadword(0x1234, 0x46);
  return gif.words;
}

// Keeps each draw call as text, the primitive followed by its vertex positions, so that two runs
// can be compared for content and order.
struct DrawLog {
  std::vector<std::string> draws;
  void Install(Gs& gs) {
    // The hook holds a pointer to this log, so the log must stay where it is for as long as the
    // model draws.
    gs.drawHook = [this](const Gs::DrawCall& call) {
      std::string text = std::to_string(call.prim) + ":";
      for (uint32_t i = 0; i < call.vertexCount; ++i) {
        text += " " + std::to_string(call.vertices[i].x) + "," + std::to_string(call.vertices[i].y);
      }
      draws.push_back(text);
    };
  }
};

TEST(GifDecoding, FeedingWholeCutOrByQuadwordsLeavesOneState) {
  const std::vector<uint32_t> words = MixedStream();
  auto whole = std::make_unique<Gs>();
  DrawLog wholeDraws;
  wholeDraws.Install(*whole);
  // This run has a source address and the others have none; StateOf leaves the debug addresses
  // out, so the states can still match.
  whole->GifRun(2, words.data(), static_cast<uint32_t>(words.size()), 0x1000);
  EXPECT_GT(whole->primitives, 0u);
  EXPECT_EQ(whole->decoder.imageQuadwords, 3u);
  const std::string expected = StateOf(*whole);

  // The stream is 35 quadwords or 140 words, which gives 139 cuts. They fall inside tags, image
  // data, vertices and REGLIST pairs as well as between them.
  for (uint32_t cut = 1; cut < words.size(); ++cut) {
    auto gs = std::make_unique<Gs>();
    DrawLog draws;
    draws.Install(*gs);
    gs->GifRun(2, words.data(), cut, kNoSource);
    gs->GifRun(2, words.data() + cut, static_cast<uint32_t>(words.size() - cut), kNoSource);
    ASSERT_EQ(StateOf(*gs), expected) << "cut at word " << cut;
    ASSERT_EQ(draws.draws, wholeDraws.draws) << "cut at word " << cut;
  }
  auto byQuadword = std::make_unique<Gs>();
  DrawLog quadwordDraws;
  quadwordDraws.Install(*byQuadword);
  for (size_t i = 0; i < words.size(); i += 4) {
    byQuadword->GifQuadword(2, words[i] | (uint64_t{words[i + 1]} << 32),
                            words[i + 2] | (uint64_t{words[i + 3]} << 32));
  }
  EXPECT_EQ(StateOf(*byQuadword), expected);
  EXPECT_EQ(quadwordDraws.draws, wholeDraws.draws);
  auto byWord = std::make_unique<Gs>();
  // Each quadword now has to build up in the path's partial buffer over four calls.
  for (const uint32_t word : words) byWord->GifRun(2, &word, 1, kNoSource);
  EXPECT_EQ(StateOf(*byWord), expected);
}

// Each case sends one quadword under one PACKED descriptor, then checks its effect and which
// register id, if any, was counted.
TEST(GifDecoding, PackedDescriptors) {
  struct Case {
    uint32_t descriptor;
    uint64_t low, high;
    uint32_t countedId;  // 0xFFFF: not counted
    std::function<void(const Gs&)> check;
  };
  // PRIM keeps 11 bits, so 0xFFFF3 becomes 0x7F3. RGBAQ takes the low byte of each of the four
  // words and the pending Q. Bit 47 of the high half turns vertex descriptors 4 and 5 into the
  // writes counted as 0x0C and 0x0D.
  const Case cases[] = {
      {0, 0xFFFF3, 0, 0x00, [](const Gs& gs) { EXPECT_EQ(gs.prim, 0x7F3u); }},
      {1, 0x000000AA000000BBull, 0x000000CC000000DDull, 0xFFFF,
       [](const Gs& gs) { EXPECT_EQ(gs.decoder.rgbaq, 0x3F800000CCDDAABBull); }},
      {2, 0x4000000040800000ull, 0x12345678, 0xFFFF,
       [](const Gs& gs) {
         // S and T fill the low half as they are, and Q is the low word of the high half.
         EXPECT_EQ(gs.decoder.st, 0x4000000040800000ull);
         EXPECT_EQ(gs.decoder.q, 0x12345678u);
       }},
      {3, 0xFFFF1234FFFF5678ull, 0, 0xFFFF,
       [](const Gs& gs) {
         // Each coordinate keeps 14 bits of its own word: U is 0x5678 & 0x3FFF = 0x1678, V is
         // 0x1234, and the 0xFFFF above them is dropped.
         EXPECT_EQ(gs.decoder.uv, (0x1234u & 0x3FFF) << 16 | (0x5678 & 0x3FFF));
       }},
      {4, 0x10, 0, 0x04, [](const Gs& gs) { EXPECT_EQ(gs.queuedVertices, 1u); }},
      {4, 0x10, uint64_t{1} << 47, 0x0C, [](const Gs& gs) { EXPECT_EQ(gs.queuedVertices, 1u); }},
      {5, 0x10, 0xABCDEF01, 0x05,
       [](const Gs& gs) { EXPECT_EQ(gs.vertexQueue[0].z, 0xABCDEF01u); }},
      {5, 0x10, (uint64_t{1} << 47) | 7, 0x0D,
       [](const Gs& gs) { EXPECT_EQ(gs.vertexQueue[0].z, 7u); }},
      {6, 0x1234, 0, 0x06, [](const Gs& gs) { EXPECT_EQ(gs.contexts[0].tex0, 0x1234u); }},
      {7, 0x2345, 0, 0x07, [](const Gs& gs) { EXPECT_EQ(gs.contexts[1].tex0, 0x2345u); }},
      {8, 0x3456, 0, 0x08, [](const Gs& gs) { EXPECT_EQ(gs.contexts[0].clamp, 0x3456u); }},
      {9, 0x4567, 0, 0x09, [](const Gs& gs) { EXPECT_EQ(gs.contexts[1].clamp, 0x4567u); }},
      {10, 0, uint64_t{0xA5} << 36, 0x0A, [](const Gs& gs) { EXPECT_EQ(gs.decoder.fog, 0xA5); }},
      {11, 5, 0, 0x0B, [](const Gs&) {}},
      {12, 0x10, 0, 0x0C, [](const Gs& gs) { EXPECT_EQ(gs.queuedVertices, 1u); }},
      {13, 0x10, 0, 0x0D, [](const Gs& gs) { EXPECT_EQ(gs.queuedVertices, 1u); }},
      {14, 0x99, 0x3B, 0x3B, [](const Gs& gs) { EXPECT_EQ(gs.texa, 0x99u); }},
      {15, 0x99, 0x3B, 0xFFFF, [](const Gs& gs) { EXPECT_EQ(gs.texa, 0u); }},
  };
  for (const Case& c : cases) {
    auto gs = std::make_unique<Gs>();
    gs->WriteRegister(0x00, 6);  // sprites: one vertex stays queued
    // Taken after the PRIM write above, which would otherwise appear as an extra count of id 0.
    const auto before = gs->decoder.registerWrites;
    GifWords gif;
    gif.Tag(GifTag(1, true, 0, 1), c.descriptor);
    gif.Quadword(c.low, c.high);
    gs->GifRun(1, gif.words.data(), 8, kNoSource);
    // Going through all ids also catches a count under the wrong one. The marker 0xFFFF matches
    // none of them, so such a case expects no change at all.
    for (uint32_t id = 0; id < 256; ++id) {
      EXPECT_EQ(gs->decoder.registerWrites[id] - before[id], id == c.countedId ? 1u : 0u)
          << "descriptor " << c.descriptor << " id " << id;
    }
    c.check(*gs);
  }
}

TEST(GifDecoding, ReglistDescriptorsAndPadding) {
  auto gs = std::make_unique<Gs>();
  GifWords gif;
  // NREG 3, NLOOP 1: TEX0_1, A+D, NOP; the second quadword's high half is padding.
  gif.Tag(GifTag(1, false, 1, 3, true, 5), 0xFE6);
  // 0xAB goes to TEX0_1. 0x3B falls on the A+D slot, which does nothing in REGLIST; treating it as
  // an address and data pair would have touched TEXA.
  gif.Quadword(0xAB, 0x3B);
  gif.Quadword(0xCD, 0xEF);
  gs->GifRun(3, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  EXPECT_EQ(gs->contexts[0].tex0, 0xABu);
  EXPECT_EQ(gs->texa, 0u);
  EXPECT_EQ(gs->decoder.registerWrites[0x06], 1u);
  EXPECT_EQ(gs->decoder.registerWrites[0x3B], 0u);
  EXPECT_EQ(gs->prim, 0u);  // PRE with REGLIST leaves PRIM alone
  EXPECT_EQ(gs->decoder.paths[3].loopsLeft, 0u);
  EXPECT_EQ(gs->decoder.tagCounts[3], 1u);
  // The next quadword is a tag again.
  GifWords next;
  // PRE sets PRIM with this PACKED tag, in contrast to the REGLIST tag above. Had the padding been
  // left pending, these words would not be read as a tag.
  next.Tag(GifTag(1, true, 0, 1, true, 3), 0xF);
  gs->GifRun(3, next.words.data(), 4, kNoSource);
  EXPECT_EQ(gs->decoder.tagCounts[3], 2u);
  EXPECT_EQ(gs->prim, 3u);
}

TEST(GifDecoding, PartialQuadwordsWaitForTheNextRunOfTheirPath) {
  auto gs = std::make_unique<Gs>();
  GifWords gif;
  gif.Tag(GifTag(2, false, 0, 1), 0xE);
  gif.Quadword(0x55, 0x3B);
  gif.Quadword(0x66, 0x3D);
  gs->GifRun(1, gif.words.data(), 4, kNoSource);
  // Six words are the whole TEXA quadword and the low half of the next, so TEXA is written at once
  // and two words stay pending.
  gs->GifRun(1, gif.words.data() + 4, 6, kNoSource);
  EXPECT_EQ(gs->texa, 0x55u);
  EXPECT_EQ(gs->decoder.paths[1].partialCount, 2u);
  // Another path's data does not complete it.
  const uint32_t other[4] = {};
  // A zero quadword is a tag without loops, so it changes nothing on path 2 either.
  gs->GifRun(2, other, 4, kNoSource);
  EXPECT_EQ(gs->fogcol, 0u);
  // These two words hold the register id 0x3D for the value 0x66, which has been waiting since the
  // second run.
  gs->GifRun(1, gif.words.data() + 10, 2, kNoSource);
  EXPECT_EQ(gs->fogcol, 0x66u);
  EXPECT_EQ(gs->decoder.paths[1].partialCount, 0u);
}

TEST(GifDecoding, RgbaqTakesQFromTheTagOrTheLastSt) {
  auto gs = std::make_unique<Gs>();
  GifWords gif;
  gif.Tag(GifTag(1, false, 0, 3), 0x121);  // RGBAQ, ST, RGBAQ
  gif.Quadword(1, 2);
  gif.Quadword(0, 0x40400000);
  gif.Quadword(3, 4);
  // Stops after the first RGBAQ, before any ST has arrived, so Q is still the 1.0 set by the tag.
  gs->GifRun(1, gif.words.data(), 8, kNoSource);
  EXPECT_EQ(gs->decoder.rgbaq >> 32, kOne);
  gs->GifRun(1, gif.words.data() + 8, 8, kNoSource);
  // The second RGBAQ picks up the Q of the ST between them, 0x40400000 or 3.0.
  EXPECT_EQ(gs->decoder.rgbaq >> 32, 0x40400000u);
}

TEST(GifDecoding, RegisterWritesByIdAndTheirStamps) {
  auto gs = std::make_unique<Gs>();
  const uint64_t stamp = gs->stateStamp;
  gs->WriteRegister(0x1A, 0);
  EXPECT_EQ(gs->decoder.registerWrites[0x1A], 1u);
  EXPECT_EQ(gs->stateStamp, stamp + 1);
  EXPECT_EQ(gs->prmodecont, 0u);
  EXPECT_EQ(gs->decoder.prmodecont, 0u);
  // TEX2 takes PSM and the CLUT fields; TBP0, TBW, TW, TH, TCC and TFX stay.
  gs->WriteRegister(0x06, 0x0000001FFFFFFFFFull);
  // TEX2 shares TEX0's layout but replaces only bits 20-25 and 37-63. The value written before
  // filled bits 0-36, so all ones complete the register; zeros then clear 0x3F00000 out of
  // 0x1FFFFFFFFF and leave 0x1FFC0FFFFF.
  gs->WriteRegister(0x16, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(gs->contexts[0].tex0, 0xFFFFFFFFFFFFFFFFull);
  gs->WriteRegister(0x16, 0);
  EXPECT_EQ(gs->contexts[0].tex0, 0x1FFC0FFFFFull);
  // Registers without an effect are counted and advance the stamp.
  const uint64_t before = gs->stateStamp;
  // Ids without an effect still advance the stamp, so a change of stamp alone does not mean that
  // drawing state differs.
  gs->WriteRegister(0x44, 1);
  gs->WriteRegister(0x3F, 1);
  EXPECT_EQ(gs->stateStamp, before + 2);
  EXPECT_EQ(gs->decoder.registerWrites[0x44], 1u);
  // FINISH runs its hook.
  int finished = 0;
  gs->finishHook = [&finished] { ++finished; };
  gs->WriteRegister(0x61, 0);
  EXPECT_EQ(finished, 1);
  // Effect parameters and the effect register.
  std::vector<uint64_t> seen;
  gs->effectHook = [&seen](uint64_t value, const uint64_t* parameters) {
    seen = {value, parameters[0], parameters[13]};
  };
  // Registers 0x70 to 0x7D only store parameters 0 to 13; the write to 0x7E calls the hook with
  // them, so it has to come last.
  gs->WriteRegister(0x70, 11);
  gs->WriteRegister(0x7D, 22);
  gs->WriteRegister(0x7E, 33);
  EXPECT_EQ(seen, (std::vector<uint64_t>{33, 11, 22}));
}

TEST(GifDecoding, PrivilegedWritesKeepTheirSevenRegisters) {
  auto gs = std::make_unique<Gs>();
  const std::pair<uint32_t, uint64_t Gs::*> registers[] = {
      {0x12000000, &Gs::pmode},    {0x12000020, &Gs::smode2},  {0x12000070, &Gs::dispfb1},
      {0x12000080, &Gs::display1}, {0x12000090, &Gs::dispfb2}, {0x120000A0, &Gs::display2},
      {0x120000E0, &Gs::bgcolor}};
  uint64_t value = 0x1111;
  // Each register gets a different value, so a write that lands in the wrong field shows up.
  for (const auto& [address, field] : registers) {
    gs->WritePrivileged(address, value);
    EXPECT_EQ((*gs).*field, value) << std::hex << address;
    value += 0x1111;
  }
  // SMODE2, second in the table, is also kept by the decoder, hence the second value.
  EXPECT_EQ(gs->decoder.displayMode, 0x2222u);
  gs->WritePrivileged(0x12000010, 5);  // SMODE1: ignored
  gs->WritePrivileged(0x12001000, 5);  // CSR: ignored
  // Goes through the values again to show that the ignored writes did not spill into any of the
  // seven fields.
  value = 0x1111;
  for (const auto& [address, field] : registers) {
    EXPECT_EQ((*gs).*field, value);
    value += 0x1111;
  }
}

TEST(GifDecoding, StatsListTagsImagesAndCountedRegisters) {
  auto gs = std::make_unique<Gs>();
  // Registers with a zero count are left out, so a new model lists none.
  EXPECT_EQ(gs->Stats(),
            "GIF tags: PATH1 0, PATH2 0, PATH3 0; image 0 quadwords; register writes:");
  const std::vector<uint32_t> words = MixedStream();
  gs->GifRun(2, words.data(), static_cast<uint32_t>(words.size()), kNoSource);
  // PRIM counts twice, once through A+D and once through the PRE of the strip's tag. The strip's
  // five RGBAQ and ST writes are missing because PACKED does not count them; the 01:1 comes from
  // REGLIST.
  EXPECT_EQ(gs->Stats(),
            "GIF tags: PATH1 0, PATH2 5, PATH3 0; image 3 quadwords; register writes: 00:2 "
            "01:1 03:1 04:2 05:5 0B:1 18:1 3B:1 46:1 50:1 51:1 52:1 53:1");
}

TEST(GifDecoding, OneModelForThreadsThatAskAtOnce) {
  Gs* seen[2] = {};
  // Neither thread waits for the other, so the first call to GetGs may happen in both at once. The
  // joins put both writes before the comparison.
  std::thread first([&seen] { seen[0] = &GetGs(); });
  std::thread second([&seen] { seen[1] = &GetGs(); });
  first.join();
  second.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &GetGs());
}

}  // namespace
}  // namespace ps2host::gs

namespace ps2host::gs {
namespace {

std::string ReadAll(std::FILE* file) {
  // A stream that was just written must be flushed or repositioned before it is read, and the
  // rewind makes reading begin at the first line.
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

TEST(GifDecoding, TraceLinesOfTagsOffsetsPrimitivesAndTransfers) {
  auto gs = std::make_unique<Gs>();
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  gs->trace = true;
  gs->traceLog = log;
  gs->drawHook = [](const Gs::DrawCall&) {};  // RGBAQ is never written: q is 0
  GifWords gif;
  // 0x13 is primitive 3 with bit 4, TME, set; 0x555 makes the three data quadwords plain vertices.
  gif.Tag(GifTag(1, true, 0, 3, true, 0x13), 0x555);  // PRE, triangle with TME
  gif.Quadword(0x10, 0);
  gif.Quadword(0x20, 0);
  // With four fraction bits the offset is (18, 52). Vertex X values 1, 2 and 3 become -17, -16 and
  // -15, and Y values 0, 0 and 4 become -52, -52 and -48, as in the expected trace.
  gif.Quadword(0x30 | (uint64_t{0x40} << 32), 0xAB);
  gs->WriteRegister(0x18, 0x120 | (uint64_t{0x340} << 32));
  gs->WriteRegister(0x18, 0x120 | (uint64_t{0x340} << 32));  // unchanged: no line
  gs->GifRun(2, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  gs->WriteRegister(0x50, testing::Bitbltbuf(0x10, 2, kPsmCt16, 0x20, 4, kPsmT8));
  gs->WriteRegister(0x51, testing::Trxpos(1, 2, 3, 4));
  gs->WriteRegister(0x52, testing::Trxreg(5, 6));
  // The transfer's line appears here, when the direction is written; the three registers before it
  // print nothing themselves.
  gs->WriteRegister(0x53, 0);
  gs->WriteRegister(0x7E, 0x42);
  const std::string text = ReadAll(log);
  std::fclose(log);
  // The whole text is compared, so an extra line, a missing one or a changed order fails. Buffer
  // addresses and formats are printed in hexadecimal, positions and sizes in decimal.
  EXPECT_EQ(
      text,
      "[gs] xyoffset_1 (18, 52)\n"
      "[gs] tag path 2 nloop 1 eop 1 pre 1 prim 13 flg 0 nreg 3 regs 0000000000000555\n"
      "[gs] prim 13 tex0 tbp 0 tbw 0 psm 00 1x1 cbp 0 cpsm 0 csm 0 csa 0 cld 0 | "
      "(-17.0,-52.0)-(-15.0,-48.0) uv (0,0)-(0,0) st (0.000,0.000)-(0.000,0.000) q 0.000-0.000 "
      "rgba 00000000 z 0-AB from 00000000 xyz 00000000\n"
      "[gs]   middle vertex (-16.0,-52.0) st (0.0000,0.0000) q 0.0000\n"
      "[gs]   tex1 0 clamp 0 texa 0 tfx 0 tcc 0\n"
      "[gs]   frame fbp 0 fbw 0 psm 00 fbmsk 00000000; zbuf zbp 0 psm 00 zmsk 0; test 0 alpha 0\n"
      "[gs] transfer dir 0: src 10/2 psm 02 (1,2) -> dst 20/4 psm 13 (3,4), 5x6\n"
      "[gs] PC effect 42\n");
}

}  // namespace
}  // namespace ps2host::gs
