/*
 * Drives the GS model with register writes, GIF packets and the posting functions, then checks
 * which primitives come out and what state is left behind. The drawing tests build a Gs of their
 * own, install hooks that record what is drawn, write PRIM and then vertices, and compare the
 * record with a list. The tests of native draws and of the producers go through GetGs, the
 * process's one model, so state they leave there outlives them. The fastRun knob is shared too:
 * two Gs objects in one test read the same value, so it has to be set just before each run and put
 * back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs_knobs.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "platform/process.h"
#include "tests/gs/gs_test_support.h"

namespace ps2host::gs {
namespace {

using testing::GifTag;
using testing::GifWords;

constexpr uint32_t kNoSource = 0xFFFFFFFF;

// A vertex write at pixel x (no offset), y = 0.
uint64_t At(uint32_t x) { return uint64_t{x * 16}; }

// Draws as "prim: x x x" with the vertices' x.
struct DrawLog {
  std::vector<std::string> draws;
  void Install(Gs& gs) {
    // The hook keeps a pointer to this log, so the log must stay alive and in place for as long as
    // the Gs may draw.
    gs.drawHook = [this](const Gs::DrawCall& call) { draws.push_back(Describe(call)); };
  }
  static std::string Describe(const Gs::DrawCall& call) {
    std::string text = std::to_string(call.prim) + ":";
    for (uint32_t i = 0; i < call.vertexCount; ++i) {
      // The cast cuts the position to a whole pixel. A vertex written with At(3) has 48 sixteenths
      // and prints as 3, so a triangle reads "3: 1 2 3".
      text += " " + std::to_string(static_cast<int>(call.vertices[i].x));
    }
    return text;
  }
};

TEST(Primitives, KickRulesOfEachType) {
  struct Case {
    const char* name;
    uint64_t prim;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // (register id, x)
    std::vector<std::string> draws;
    uint32_t queuedAfter;
  };
  // Each case lists the vertices still queued at the end, which shows what a type keeps. Lines at
  // 1 2 3 draw "1 2" and leave vertex 3 waiting, so 1. A strip keeps its last two vertices for the
  // next triangle, a fan its first and its last. The forms that do not draw, 0x0C and 0x0D, still
  // advance the queue: after 1 2 3 by XYZF3 the strip holds 2 and 3, so a drawing write of 4 gives
  // "2 3 4".
  const Case cases[] = {
      {"points", 0, {{5, 1}, {5, 2}}, {"0: 1", "0: 2"}, 0},
      {"lines", 1, {{5, 1}, {5, 2}, {5, 3}}, {"1: 1 2"}, 1},
      {"line strip", 2, {{5, 1}, {5, 2}, {5, 3}}, {"2: 1 2", "2: 2 3"}, 1},
      {"triangles", 3, {{5, 1}, {5, 2}, {5, 3}, {5, 4}}, {"3: 1 2 3"}, 1},
      {"strip of five",
       4,
       {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}},
       {"4: 1 2 3", "4: 2 3 4", "4: 3 4 5"},
       2},
      {"fan keeps its first vertex",
       5,
       {{5, 1}, {5, 2}, {5, 3}, {5, 4}},
       {"5: 1 2 3", "5: 1 3 4"},
       2},
      {"sprites", 6, {{5, 1}, {5, 2}, {5, 3}}, {"6: 1 2"}, 1},
      {"type 7 never draws", 7, {{5, 1}, {5, 2}, {5, 3}}, {}, 0},
      {"XYZ3 queues without drawing", 3, {{0x0D, 1}, {0x0D, 2}, {5, 3}}, {"3: 1 2 3"}, 0},
      {"XYZF3 advances a strip", 4, {{0x0C, 1}, {0x0C, 2}, {0x0C, 3}, {4, 4}}, {"4: 2 3 4"}, 2},
  };
  for (const Case& c : cases) {
    // A new model for each case starts the queue and the primitive counter at zero; a vertex left
    // by the case before would shift every later draw.
    auto gs = std::make_unique<Gs>();
    DrawLog log;
    log.Install(*gs);
    // PRIM comes before the vertices because writing it empties the queue.
    gs->WriteRegister(0x00, c.prim);
    for (const auto& [id, x] : c.writes) gs->WriteRegister(id, At(x));
    EXPECT_EQ(log.draws, c.draws) << c.name;
    EXPECT_EQ(gs->queuedVertices, c.queuedAfter) << c.name;
    // The counter counts drawn primitives, not vertex writes: type 7 takes three vertices and
    // leaves it at 0.
    EXPECT_EQ(gs->primitives, c.draws.size()) << c.name;
  }
}

TEST(Primitives, PrimWritesEmptyTheQueueAndAdcIsTheNonDrawingForm) {
  auto gs = std::make_unique<Gs>();
  DrawLog log;
  log.Install(*gs);
  gs->WriteRegister(0x00, 3);
  gs->WriteRegister(0x05, At(1));
  gs->WriteRegister(0x05, At(2));
  // Writing the same value again still discards the two waiting vertices; the queue is not kept
  // just because the type is unchanged.
  gs->WriteRegister(0x00, 3);
  EXPECT_EQ(gs->queuedVertices, 0u);
  GifWords gif;
  gif.Tag(GifTag(3, true, 0, 1), 0x5);
  // Bit 47 of the upper half is bit 111 of the quadword. With it set, the packed XYZ2 is carried
  // out as register 0x0D, which queues the vertex without a drawing kick.
  gif.Quadword(16, uint64_t{1} << 47);  // ADC
  gif.Quadword(32, 0);
  gif.Quadword(48, 0);
  // Sixteen words are the tag and its three quadwords.
  gs->GifRun(1, gif.words.data(), 16, kNoSource);
  EXPECT_EQ(log.draws, (std::vector<std::string>{"3: 1 2 3"}));
  EXPECT_EQ(gs->decoder.registerWrites[0x0D], 1u);
  // Two direct writes before the packet and the two packed vertices without ADC make 4; the ADC
  // vertex is counted under 0x0D instead.
  EXPECT_EQ(gs->decoder.registerWrites[0x05], 4u);
}

TEST(Primitives, PrmodeGivesContextAndAttributesWhenPrmodecontIsClear) {
  auto gs = std::make_unique<Gs>();
  std::vector<Gs::DrawCall> calls;
  gs->drawHook = [&calls](const Gs::DrawCall& call) { calls.push_back(call); };
  gs->WriteRegister(0x19, 0x100 | (uint64_t{0x200} << 32));  // context 2's offset: 16, 32
  gs->WriteRegister(0x1B, 0x200 | 0x10 | 0x5);               // PRMODE: CTXT, TME, type bits
  gs->WriteRegister(0x1A, 0);
  gs->WriteRegister(0x00, 0x6 | 0x40);  // sprite with ABE, ignored
  gs->WriteRegister(0x05, 0x100 | (0x200u << 16));
  gs->WriteRegister(0x05, 0x300 | (0x400u << 16));
  ASSERT_EQ(calls.size(), 1u);
  // The type comes from PRIM even now, and the other bits from PRMODE: PRMODE's type bits 5 and
  // PRIM's ABE bit 0x40 are both left out, giving 0x200 | 0x10 | 6 = 0x216.
  EXPECT_EQ(calls[0].prim, 0x200u | 0x10 | 0x6);
  EXPECT_EQ(calls[0].context, &gs->contexts[1]);
  EXPECT_EQ(gs->queuedVertices, 0u);
}

TEST(Primitives, VertexPlacementAndFieldModeOffset) {
  auto gs = std::make_unique<Gs>();
  Vertex seen;
  // The test draws points, so each vertex write draws at once and replaces what was seen before.
  gs->drawHook = [&seen](const Gs::DrawCall& call) { seen = call.vertices[0]; };
  // Context 1's offset is OFX 0x7000 and OFY 0x7FF8, in sixteenths of a pixel. The vertex below
  // lies at 0x7010 - 0x7000 = 16 and 0x8008 - 0x7FF8 = 16, which is pixel (1, 1).
  gs->WriteRegister(0x18, 0x7000 | (uint64_t{0x7FF8} << 32));
  // Colour, Q, ST, UV and fog are written before the vertex because a vertex takes the values
  // current at its own write. Q, S and T are compared as raw float bits.
  gs->WriteRegister(0x01, 0x3F000000'80402010ull);
  gs->WriteRegister(0x02, 0x40000000'3F800000ull);
  // All 32 bits are set, but U and V hold 14 bits each, so both come back as 0x3FFF.
  gs->WriteRegister(0x03, 0xFFFF'FFFFull);
  gs->WriteRegister(0x0A, uint64_t{0x5A} << 56);
  gs->WriteRegister(0x00, 0);
  gs->WriteRegister(0x05, 0x7010 | (uint64_t{0x8008} << 16) | (uint64_t{0xABCDEF12} << 32));
  EXPECT_FLOAT_EQ(seen.x, 1.0f);
  EXPECT_FLOAT_EQ(seen.y, 1.0f);
  EXPECT_EQ(seen.z, 0xABCDEF12u);
  EXPECT_EQ(seen.r, 0x10);
  EXPECT_EQ(seen.a, 0x80);
  EXPECT_EQ(seen.q, 0x3F000000u);
  EXPECT_EQ(seen.s, 0x3F800000u);
  EXPECT_EQ(seen.t, 0x40000000u);
  EXPECT_EQ(seen.u, 0x3FFFu);
  EXPECT_EQ(seen.v, 0x3FFFu);
  EXPECT_EQ(seen.fog, 0x5A);
  // XYZF2 splits its upper word into 24 bits of Z and 8 bits of fog, so 0x77123456 gives Z
  // 0x123456, and fog 0x77 replaces the 0x5A of the FOG register.
  gs->WriteRegister(0x04, 0x7010 | (uint64_t{0x8008} << 16) | (uint64_t{0x77123456} << 32));
  EXPECT_EQ(seen.z, 0x123456u);
  EXPECT_EQ(seen.fog, 0x77);
  // Interlaced field mode drops OFY's fraction: 0x7FF8 acts as 0x7FF0.
  gs->WritePrivileged(0x12000020, 3);
  // With OFY taken as 0x7FF0 the distance is 0x8008 - 0x7FF0 = 24 sixteenths, or 1.5 pixels.
  gs->WriteRegister(0x05, 0x7010 | (uint64_t{0x8008} << 16));
  EXPECT_FLOAT_EQ(seen.y, 1.5f);
}

// A PACKED list of triangles (ST, RGBAQ, XYZ2 per vertex) or sprites, with mixed register sets.
std::vector<uint32_t> BatchStream() {
  GifWords gif;
  // The register list is read from its lowest digit: 2 is ST, 1 is RGBAQ, 5 is XYZ2. The tag also
  // writes PRIM, so each of the three tags starts with an empty queue. Here 100 vertices make 33
  // triangles and leave one over.
  gif.Tag(GifTag(100, false, 0, 3, true, 3), 0x512);
  for (uint32_t i = 0; i < 100; ++i) {
    gif.Quadword(0x3F800000 + i, 0x3F800000);
    gif.Quadword(i, i << 1);
    gif.Quadword(16 * i, i);
  }
  // PRIM 0x206 is a sprite in context 2; nine vertices make four sprites and leave one.
  gif.Tag(GifTag(9, false, 0, 4, true, 0x206), 0xF4A3);  // UV, FOG, XYZF2, NOP: sprites
  for (uint32_t i = 0; i < 9; ++i) {
    gif.Quadword(i, 0);
    // Packed FOG keeps its value in bits 100 to 107 of the quadword, which is bit 36 of the upper
    // half.
    gif.Quadword(0, uint64_t{i} << 36);
    gif.Quadword(32 * i, uint64_t{i} << 4);
    gif.Quadword(0, 0);
  }
  gif.Tag(GifTag(5, true, 0, 1, true, 4), 0x5);  // a strip, one register per loop
  for (uint32_t i = 0; i < 5; ++i) gif.Quadword(16 * i, 0);
  return gif.words;
}

struct PrimitiveLog {
  std::vector<std::string> primitives;
  void Install(Gs& gs) {
    gs.softwareDrawing = false;
    gs.drawHook = [this](const Gs::DrawCall& call) {
      Add(call.prim, call.vertices, call.vertexCount);
    };
    gs.drawRunHook = [this](const Gs::DrawRunCall& call) {
      // A run holds its primitives one after another, each with its full set of vertices.
      // Splitting it here gives the same lines as single draws, so logs from both paths can be
      // compared directly.
      for (uint32_t p = 0; p < call.primitiveCount; ++p) {
        Add(call.prim, call.vertices + p * call.verticesPerPrimitive, call.verticesPerPrimitive);
      }
      ++runs;
    };
  }
  void Add(uint64_t prim, const Vertex* vertices, uint32_t count) {
    std::string text = std::to_string(prim) + ":";
    for (uint32_t i = 0; i < count; ++i) {
      // Two %g of a float take up to 12 characters each and four %u up to 10, so with the
      // punctuation a piece has at most 72 characters.
      char piece[96];
      std::snprintf(piece, sizeof piece, " (%g,%g,%u,%u,%u,%u)", vertices[i].x, vertices[i].y,
                    vertices[i].z, vertices[i].s, vertices[i].r, vertices[i].fog);
      text += piece;
    }
    primitives.push_back(text);
  }
  int runs = 0;
};

TEST(Primitives, BatchedPathGivesThePrimitivesOfTheOrdinaryPath) {
  const std::vector<uint32_t> words = BatchStream();
  auto batched = std::make_unique<Gs>();
  PrimitiveLog batchedLog;
  batchedLog.Install(*batched);
  TheGsModelKnobs().fastRun = true;
  batched->GifRun(1, words.data(), static_cast<uint32_t>(words.size()), kNoSource);

  auto ordinary = std::make_unique<Gs>();
  PrimitiveLog ordinaryLog;
  ordinaryLog.Install(*ordinary);
  TheGsModelKnobs().fastRun = false;
  ordinary->GifRun(1, words.data(), static_cast<uint32_t>(words.size()), kNoSource);
  // The knob belongs to the process, so it goes back on for the tests that follow; the next one
  // expects a batched run.
  TheGsModelKnobs().fastRun = true;

  // One run for each of the stream's three tags.
  EXPECT_EQ(batchedLog.runs, 3);
  EXPECT_EQ(ordinaryLog.runs, 0);
  EXPECT_EQ(batchedLog.primitives, ordinaryLog.primitives);
  EXPECT_EQ(batched->primitives, ordinary->primitives);
  EXPECT_EQ(batched->primitives, 33u + 4 + 3);
  // Beyond the primitives, the batched path must leave the same bookkeeping behind, since later
  // data continues from the queue and the stamp.
  EXPECT_EQ(batched->decoder.registerWrites, ordinary->decoder.registerWrites);
  EXPECT_EQ(batched->queuedVertices, ordinary->queuedVertices);
  EXPECT_EQ(batched->stateStamp, ordinary->stateStamp);
}

TEST(Primitives, HundredTrianglesMakeOneRunOfThirtyThree) {
  GifWords gif;
  gif.Tag(GifTag(100, true, 0, 3, true, 3), 0x512);
  for (uint32_t i = 0; i < 100; ++i) {
    gif.Quadword(0, 0);
    gif.Quadword(0, 0);
    gif.Quadword(16 * i, 0);
  }
  auto gs = std::make_unique<Gs>();
  std::vector<uint32_t> counts;
  gs->softwareDrawing = false;
  gs->drawRunHook = [&counts](const Gs::DrawRunCall& call) {
    counts.push_back(call.primitiveCount);
    EXPECT_EQ(call.verticesPerPrimitive, 3u);
  };
  gs->GifRun(1, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  // One entry means the whole tag went out as a single call. 33 triangles use vertices 0 to 98, so
  // vertex 99 stays first in the queue.
  EXPECT_EQ(counts, (std::vector<uint32_t>{33}));
  EXPECT_EQ(gs->queuedVertices, 1u);
  EXPECT_FLOAT_EQ(gs->vertexQueue[0].x, 99.0f);
}

TEST(Primitives, FastRunKnobTurnsOffOnlyForZero) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{"0", false}, Case{"00", true}, Case{"", true}, Case{"1", true}}) {
    platform::SetEnvironment("PS2HOST_GS_FAST_RUN", c.value);
    // The value is compared as a whole string, so "00" leaves the knob on although it is also zero
    // as a number.
    EXPECT_EQ(ReadGsModelKnobs().fastRun, c.on) << '"' << c.value << '"';
  }
  platform::SetEnvironment("PS2HOST_GS_FAST_RUN", nullptr);
  EXPECT_TRUE(ReadGsModelKnobs().fastRun);
}

TEST(Primitives, NativeDrawsAndThePath1Bracket) {
  Gs& gs = GetGs();
  int offered = 0;
  gs.nativeHook = [&offered](const Gs::NativeCall& call) {
    ++offered;
    EXPECT_EQ(call.wordCount, 6u);
    EXPECT_EQ(call.prim, 0x203u);
    EXPECT_EQ(call.offsetX, 0x123u);
    return true;
  };
  int replayed = 0;
  int drawn = 0;
  int after = 0;
  gs.nativePacketDrawHook = [&replayed](const Gs::DrawCall&) { ++replayed; };
  gs.drawHook = [&drawn](const Gs::DrawCall&) { ++drawn; };
  gs.afterPath1Hook = [&after] { ++after; };
  // Register 0x19 is context 2's offset. The hook sees it because PRIM 0x203 has the context bit
  // 0x200 set.
  gs.WriteRegister(0x19, 0x123);

  // Four words are too few: nothing is offered and the arm is cleared.
  gs.nativeArm = true;
  const uint32_t few[4] = {4, 0, 0, 3};
  GsPostDecoded(few, 4);
  EXPECT_FALSE(gs.nativeArm);
  EXPECT_EQ(offered, 0);

  // Bit 2 of word 0 writes the PRIM of words 3-4; the arm stays clear then.
  const uint32_t withPrim[6] = {4, 0, 0, 0x203, 0, 0};
  GsPostDecoded(withPrim, 6);
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(gs.prim, 0x203u);
  EXPECT_FALSE(gs.nativeArm);
  // Without bit 2, a taken draw arms the bracket for the next PATH1 data.
  const uint32_t armed[6] = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0};
  GsPostDecoded(armed, 6);
  EXPECT_EQ(offered, 2);
  EXPECT_TRUE(gs.nativeArm);
  GifWords gif;
  // The tag carries no PRIM, so the three vertices form one triangle of the type left in the
  // model, 0x203.
  gif.Tag(GifTag(3, true, 0, 1), 0x5);
  for (uint32_t i = 0; i < 3; ++i) gif.Quadword(16 * i, 0);
  GsPostGif(1, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  // Inside the bracket the triangle goes to nativePacketDrawHook instead of drawHook. The bracket
  // closes after this one post, which calls afterPath1Hook once and clears the arm.
  EXPECT_EQ(replayed, 1);
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(gs.nativeArm);
  EXPECT_FALSE(gs.nativePath1Marker);
  // Unarmed, the same data draws as usual.
  GsPostGif(1, gif.words.data(), static_cast<uint32_t>(gif.words.size()), kNoSource);
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(after, 1);
  // The hooks hold this test's locals: the process's model must not keep them.
  gs.nativeHook = nullptr;
  gs.nativePacketDrawHook = nullptr;
  gs.drawHook = nullptr;
  gs.afterPath1Hook = nullptr;
}

TEST(Primitives, ProducersApplyDirectlyWithoutARing) {
  Gs& gs = GetGs();
  GifWords gif;
  gif.RegistersAd({{0x3B, 0x42}, {0x3D, 0x43}});
  // The first eight words are the tag and the TEXA write. The decoder has to keep a partial
  // quadword between calls, and the register changes once the eighth word completes it.
  for (size_t i = 0; i < 8; ++i) GsPostWord(3, gif.words[i]);
  EXPECT_EQ(gs.texa, 0x42u);
  // The third quadword, the FOGCOL write, goes in as two 64-bit halves, lower word first, and
  // continues the packet begun word by word.
  GsPostQuadword(3, gif.words[8] | (uint64_t{gif.words[9]} << 32),
                 gif.words[10] | (uint64_t{gif.words[11]} << 32));
  EXPECT_EQ(gs.fogcol, 0x43u);
  GsPostRegisterById(0x45, 1);
  EXPECT_EQ(gs.dthe, 1u);
  GsPrivileged(0x12000090, 0x77);
  EXPECT_EQ(gs.dispfb2, 0x77u);
  EXPECT_FALSE(GsFrame(1));
}

TEST(Primitives, MipTables) {
  ContextRegisters context;
  // TBP0 0x100, TBW 4, PSMCT32, 256 x 128; MXL 3, MMIN 4 (NEAREST_MIPMAP_LINEAR), MTBA.
  context.tex0 = 0x100 | (uint64_t{4} << 14) | (uint64_t{8} << 26) | (uint64_t{7} << 30);
  context.tex1 = (3u << 2) | (4u << 6) | (1u << 9) | (uint64_t{0x10} << 32);
  context.miptbp2 = 0x1000 | (uint64_t{1} << 14);
  MipLevelTable table;
  MipLevels(table, context);
  EXPECT_EQ(table.count, 4u);
  EXPECT_EQ(table.base[0], 0x100u);
  // With MTBA the levels follow one another in memory. A block holds 2048 bits, so level 0 takes
  // 256 * 128 * 32 / 2048 = 0x200 blocks and level 1 starts at 0x300, level 2 at 0x380 and level 3
  // at 0x3A0.
  EXPECT_EQ(table.base[1], 0x100u + 32 * 256 * 128 / 2048);
  EXPECT_EQ(table.base[2], table.base[1] + 128 * 64 * 32 / 2048);
  EXPECT_EQ(table.base[3], table.base[2] + 64 * 32 * 32 / 2048);
  EXPECT_EQ(table.width[1], 2u);
  // 256 >> 3 is 32 pixels, less than one 64-pixel unit of buffer width, so the width stops at 1.
  EXPECT_EQ(table.width[3], 1u);
  // MIPTBP2 is set, but entries past MXL stay 0.
  EXPECT_EQ(table.base[4], 0u);
  // The word packs MXL from bit 2, MMIN from bit 5 and K from bit 16.
  EXPECT_EQ(NoMipmaps(context), 2u | (3u << 2) | (4u << 5) | (0x10u << 16));
  // Without MTBA levels 1-3 come from MIPTBP1; MXL 7 counts as 6, levels 4-6 from MIPTBP2.
  context.tex1 = (7u << 2) | (2u << 6);
  context.miptbp1 = 0x200 | (uint64_t{3} << 14) | (uint64_t{0x300} << 20) |
                    (uint64_t{0x400} << 40) | (uint64_t{5} << 54);
  // The table is used again, so entries of the previous call must be overwritten.
  MipLevels(table, context);
  EXPECT_EQ(table.count, 7u);
  EXPECT_EQ(table.base[1], 0x200u);
  EXPECT_EQ(table.width[1], 3u);
  EXPECT_EQ(table.base[2], 0x300u);
  EXPECT_EQ(table.base[3], 0x400u);
  EXPECT_EQ(table.width[3], 5u);
  EXPECT_EQ(table.base[4], 0x1000u);
  EXPECT_EQ(table.width[4], 1u);
  // MMIN 1 (LINEAR) with MXL 3: one level and no mip word; LCM with K <= 0 too.
  context.tex1 = (3u << 2) | (1u << 6);
  MipLevels(table, context);
  EXPECT_EQ(table.count, 1u);
  EXPECT_EQ(NoMipmaps(context), 0u);
  // LCM 1 makes K the level of detail. K is a signed 12-bit number in sixteenths, so 0xFF0 is -16,
  // or -1.0, and no mip level is reached although MMIN 2 asks for them.
  context.tex1 = 1u | (3u << 2) | (2u << 6) | (uint64_t{0xFF0} << 32);
  EXPECT_EQ(NoMipmaps(context), 0u);
}

}  // namespace
}  // namespace ps2host::gs
