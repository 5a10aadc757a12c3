// The block tables as pure functions of assembled blocks: reads, writes, sync pairs, delay
// slots, dead flag writes and hazard reads.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/fixtures/vuasm/vuasm.h"
#include "vu_jit/vu_block_analysis.h"
#include "vu_jit/vu_compiler.h"

namespace {

using ps2host::AnalyseBlock;
using ps2host::VuBlockAnalysis;

// The assembler yields two words per pair, lower first. They are packed with the lower instruction
// in bits 0 to 31 and the upper in bits 32 to 63, the layout AnalyseBlock takes. The loop bound i
// + 1 also copes with an empty result, and a failed assembly is reported with the assembler's own
// message.
std::vector<uint64_t> Block(const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
  std::vector<uint64_t> pairs;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    pairs.push_back(words[i] | static_cast<uint64_t>(words[i + 1]) << 32);
  }
  return pairs;
}

// Lists the indices of the nonzero entries, each followed by a space: {1, 0, 1} gives "0 2 ". The
// expected strings therefore end in a space, and an empty table gives an empty string.
std::string Bits(const std::vector<uint8_t>& bits) {
  std::string text;
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i]) text += std::to_string(i) + " ";
  }
  return text;
}

std::string List(const std::vector<uint32_t>& values) {
  std::string text;
  for (const uint32_t v : values) text += std::to_string(v) + " ";
  return text;
}

// "pair:reg.c " for every hazard read.
std::string Hazards(const VuBlockAnalysis& a) {
  std::string text;
  for (size_t i = 0; i < a.hazardReads.size(); ++i) {
    for (const ps2host::HazardRead& read : a.hazardReads[i]) {
      // A hazard names one component by index, with 0 for x, unlike the read entries, which carry
      // a mask where x is 8.
      text +=
          std::to_string(i) + ":" + std::to_string(read.reg) + "." + "xyzw"[read.component] + " ";
    }
  }
  return text;
}

// "pair:reg/mask " for every read entry.
std::string Reads(const VuBlockAnalysis& a) {
  std::string text;
  for (size_t i = 0; i < a.pairReads.size(); ++i) {
    // Only the first count entries are looked at; the array may be larger than what the analysis
    // filled in.
    for (int e = 0; e < a.pairReads[i].count; ++e) {
      text += std::to_string(i) + ":" + std::to_string(a.pairReads[i].entries[e].reg) + "/" +
              std::to_string(a.pairReads[i].entries[e].mask) + " ";
    }
  }
  return text;
}

// A block and the printed form of each of its tables: sync and dead come from Bits, delaySlots
// from List, reads from Reads and hazards from Hazards. Comparing whole strings makes an extra
// entry fail as surely as a missing one.
struct Case {
  const char* name;
  const char* text;
  const char* sync;
  const char* delaySlots;
  const char* dead;
  const char* reads;
  const char* hazards;
};

// CLIP as a raw word: clipw.xyz vf4, vf5w.
#define CLIP ".w 0x01C521FF"

// Masks count x as 8, y as 4, z as 2 and w as 1. In the distance row, pair 0 writes vf1: the read
// in pair 3 is a hazard, but the one in pair 4 is far enough away. vf9 has no writer in the block,
// so its first read in pair 2 is reported and the repeat in pair 3 is not.
// FlagsNeverObservedSkipsTheFlagTables uses the row at index 5, so insert new rows after it or
// change that index.
const Case kCases[] = {
    {"one pair", "nop | add.xyzw vf1, vf2, vf3\n", "0 ", "", "", "0:2/15 0:3/15 ",
     "0:2.x 0:2.y 0:2.z 0:2.w 0:3.x 0:3.y 0:3.z 0:3.w "},
    {"an I-bit lower that looks like a branch is none",
     "loi 2.0 | nop [i]\n nop | nop\n nop | nop\n", "0 2 ", "", "", "", ""},
    {"reads of VF0 make nothing", "move.xyzw vf1, vf0 | add.xyzw vf1, vf0, vf0\n", "0 ", "", "", "",
     ""},
    {"hazards by distance and without a writer",
     "nop | add.xyzw vf1, vf20, vf20\n nop | nop\n nop | add.x vf2, vf9, vf9\n"
     " nop | add.x vf3, vf9, vf1\n nop | add.y vf3, vf1, vf1\n",
     "0 4 ", "", "", "0:20/15 0:20/15 2:9/8 2:9/8 3:9/8 3:1/8 4:1/4 4:1/4 ",
     "0:20.x 0:20.y 0:20.z 0:20.w 2:9.x 3:1.x "},
    {"a lower write one pair before is a hazard",
     "move.xy vf7, vf1 | nop\n move.x vf0, vf7 | nop\n nop | nop\n nop | nop\n"
     " move.y vf0, vf7 | nop\n",
     "0 4 ", "", "", "0:1/12 1:7/8 4:7/4 ", "0:1.x 0:1.y 1:7.x "},
    {"dead flag write across a CLIP",
     "nop | nop\n nop | add.x vf1, vf2, vf3\n nop | " CLIP "\n nop | add.x vf6, vf2, vf3\n"
     " nop | nop\n nop | nop\n nop | nop\n nop | nop\n",
     "0 7 ", "", "1 ", "1:2/8 1:3/8 2:4/14 2:5/1 3:2/8 3:3/8 ",
     "1:2.x 1:3.x 2:4.x 2:4.y 2:4.z 2:5.w "},
    {"next flag writer among the last three pairs",
     "nop | nop\n nop | add.x vf1, vf2, vf3\n nop | add.x vf4, vf2, vf3\n nop | nop\n nop | nop\n",
     "0 4 ", "", "", "1:2/8 1:3/8 2:2/8 2:3/8 ", "1:2.x 1:3.x 2:2.x 2:3.x "},
    {"a delay slot in the window",
     "nop | nop\n nop | add.x vf1, vf2, vf3\n ibne vi1, vi2, 0 | nop\n nop | add.x vf4, vf5, vf5\n"
     " nop | nop\n nop | nop\n nop | nop\n nop | nop\n",
     "0 3 7 ", "3 ", "", "1:2/8 1:3/8 3:5/8 3:5/8 ", "1:2.x 1:3.x "},
    {"a flag reader in the window",
     "nop | nop\n nop | add.x vf1, vf2, vf3\n nop | add.x vf4, vf2, vf3\n nop | nop\n"
     " fmand vi1, vi2 | nop\n nop | nop\n nop | nop\n",
     "0 6 ", "", "", "1:2/8 1:3/8 2:2/8 2:3/8 ", "1:2.x 1:3.x 2:2.x 2:3.x "},
    // MR32 waits on the lanes the interpreter waits on: dest w on fs.z.
    {"MR32 rotates its mask as the interpreter does, OPMSUB and OPMULA read xyz",
     "mr32.w vf0, vf2 | opmsub.w vf1, vf3, vf4\n mr32.xyzw vf0, vf5 | opmula.w acc, vf6, vf7\n",
     "0 1 ", "", "", "0:3/14 0:4/14 0:2/2 1:6/14 1:7/14 1:5/15 ",
     "0:3.x 0:3.y 0:3.z 0:4.x 0:4.y 0:4.z 0:2.z 1:6.x 1:6.y 1:6.z 1:7.x 1:7.y 1:7.z 1:5.x 1:5.y "
     "1:5.z 1:5.w "},
    {"unconditional branches and E bits make sync pairs",
     "b 0x20 | nop\n nop | nop [e]\n nop | nop\n nop | nop\n", "0 1 2 3 ", "1 ", "", "", ""},
};

class VuBlockAnalysisTest : public testing::TestWithParam<Case> {};

TEST_P(VuBlockAnalysisTest, TablesFollowTheRules) {
  const Case& c = GetParam();
  // The second argument says whether the flags are never observed. False keeps the dead-write and
  // delay-slot tables in play.
  const VuBlockAnalysis a = AnalyseBlock(Block(c.text), false);
  EXPECT_EQ(Bits(a.syncPairs), c.sync);
  EXPECT_EQ(List(a.delaySlots), c.delaySlots);
  EXPECT_EQ(Bits(a.deadFlagWrites), c.dead);
  EXPECT_EQ(Reads(a), c.reads);
  EXPECT_EQ(Hazards(a), c.hazards);
}

INSTANTIATE_TEST_SUITE_P(Blocks, VuBlockAnalysisTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name)) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "one pair" becomes "one_pair". Row names must stay distinct after
                             // this replacement. The cast is needed because isalnum is undefined
                             // for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           }
                           return name;
                         });

TEST(VuBlockAnalysisTest, FlagsNeverObservedSkipsTheFlagTables) {
  // With false, the same block reports pair 1 as a dead flag write, so an empty table here shows
  // the effect of the argument.
  const VuBlockAnalysis a = AnalyseBlock(Block(kCases[5].text), true);
  EXPECT_EQ(Bits(a.deadFlagWrites), "");
  EXPECT_TRUE(a.delaySlots.empty());
}

TEST(VuBlockAnalysisTest, LowerWritesByKind) {
  struct Kind {
    const char* lower;
    // -1 means that no vector register is written. That covers integer results, stores and
    // branches, and also a write aimed at VF0, whose mask is then 0 as well.
    int32_t reg;
    int32_t mask;
    // Set for the loads and mfp but not for move or mfir, although all of them name a destination.
    // ReadSoon's conditional move case below shows why it matters: such a write does not end the
    // search for a reader.
    uint8_t unconditional;
    // Independent of reg: rnext goes through the generic routine and writes a vector register,
    // while rinit goes through it and writes none.
    uint8_t generic;
  };
  const Kind kinds[] = {
      {"lq.xyz vf1, 0(vi2)", 1, 14, 1, 0}, {"lq.xyz vf0, 0(vi2)", -1, 0, 0, 0},
      {"mfp.w vf3, p", 3, 1, 1, 0},        {"move.xy vf2, vf3", 2, 12, 0, 0},
      {"move.xy vf0, vf3", -1, 0, 0, 0},   {"mfir.x vf5, vi1", 5, 8, 0, 0},
      {"rnext.x vf4, r", 4, 8, 0, 1},      {"rinit r, vf4x", -1, 0, 0, 1},
      {"iadd vi1, vi2, vi3", -1, 0, 0, 0}, {"sq.xyzw vf1, 0(vi2)", -1, 0, 0, 0},
      {"esum p, vf1", -1, 0, 0, 0},        {"b 0", -1, 0, 0, 0},
  };
  for (const Kind& kind : kinds) {
    const std::vector<uint64_t> pair = Block(std::string(kind.lower) + " | nop\n");
    // Must hold before pair[0] is read; a line that failed to assemble would leave the vector
    // empty.
    ASSERT_EQ(pair.size(), 1u) << kind.lower;
    const ps2host::LowerWrite write = ps2host::AnalyseLowerWrite(pair[0]);
    EXPECT_EQ(write.reg, kind.reg) << kind.lower;
    EXPECT_EQ(write.mask, kind.mask) << kind.lower;
    EXPECT_EQ(write.unconditional, kind.unconditional) << kind.lower;
    EXPECT_EQ(write.viaGenericRoutine, kind.generic) << kind.lower;
  }
  // The I bit: the lower word is a value, never a write.
  const std::vector<uint64_t> iBit = Block("loi 1.0 | nop [i]\n");
  EXPECT_EQ(ps2host::AnalyseLowerWrite(iBit[0]).reg, -1);
}

TEST(VuBlockAnalysisTest, UpperInfoByForm) {
  // Puts the instruction beside a lower nop and passes on just the high 32 bits, the upper word.
  const auto info = [](const char* upper) {
    return ps2host::AnalyseUpper(
        static_cast<uint32_t>(Block(std::string("nop | ") + upper)[0] >> 32));
  };
  const ps2host::UpperInfo add = info("add.xy vf1, vf2, vf3");
  EXPECT_EQ(add.destReg, 1);
  EXPECT_EQ(add.destMask, 12);
  EXPECT_EQ(add.writesFlags, 1);
  EXPECT_EQ(add.resultClampFree, 1);
  const ps2host::UpperInfo max = info("max.x vf1, vf2, vf3");
  EXPECT_EQ(max.writesFlags, 0);
  EXPECT_EQ(max.resultClampFree, 0);
  const ps2host::UpperInfo itof = info("itof4.xyzw vf5, vf6");
  EXPECT_EQ(itof.destReg, 5);
  EXPECT_EQ(itof.isItof, 1);
  // fixedShift is an index into the shifts 0, 4, 12 and 15, not a bit count: itof4 gives 1 and
  // ftoi15 gives 3.
  EXPECT_EQ(itof.fixedShift, 1);
  const ps2host::UpperInfo ftoi = info("ftoi15.x vf5, vf6");
  EXPECT_EQ(ftoi.isFtoi, 1);
  EXPECT_EQ(ftoi.fixedShift, 3);
  EXPECT_EQ(ftoi.resultClampFree, 0);
  const ps2host::UpperInfo acc = info("mula.xyzw acc, vf1, vf2");
  EXPECT_EQ(acc.writesAcc, 1);
  // The accumulator is reported through writesAcc, not as a register number, so code that looks at
  // destReg alone would miss this write.
  EXPECT_EQ(acc.destReg, -1);
  EXPECT_EQ(info("nop").isNop, 1);
  EXPECT_EQ(info("clipw.xyz vf1, vf2w").isClip, 1);
}

}  // namespace

namespace {

// The clamp-free marks across a block: reset with VF0 marked, lower writes unmark, upper results
// mark by their kind, OPMULA and OPMSUB only in x, y and z.
TEST(VuClampFreeTest, MarksFollowThePairsDestinations) {
  ps2host::VuCompilePlan plan;
  // Set before the compiler is constructed from the plan.
  plan.microSize = 16384;
  ps2host::VuCompiler compiler(plan, true);
  compiler.ResetClampFree();
  // Held by reference, so the lanes read after each step show the updated marks and not a
  // snapshot.
  const auto& marks = compiler.ClampFree();
  // Prints the four marks in x, y, z, w order, so "0011" means that z and w are marked.
  const auto lanes = [&](uint32_t reg) {
    return std::to_string(marks[reg][0]) + std::to_string(marks[reg][1]) +
           std::to_string(marks[reg][2]) + std::to_string(marks[reg][3]);
  };
  EXPECT_EQ(lanes(0), "1111");
  EXPECT_EQ(lanes(1), "0000");
  // Applies one pair to the marks left by the steps before it, so the order of the calls below is
  // part of the test. The last argument is the destination field in bits 21 to 24 of the upper
  // word, with x as its highest bit.
  const auto step = [&](const char* text) {
    const uint64_t pair = Block(text)[0];
    compiler.UpdateClampFree(ps2host::AnalyseUpper(ps2host::PairUpper(pair)),
                             ps2host::AnalyseLowerWrite(pair),
                             static_cast<int32_t>((ps2host::PairUpper(pair) >> 21) & 15));
  };
  step("nop | add.xyzw vf1, vf2, vf3\n");
  EXPECT_EQ(lanes(1), "1111");
  step("move.xy vf1, vf4 | nop\n");
  // The move clears x and y and leaves the z and w marks from the add. The max below then clears
  // those two, which shows that lanes outside a write's mask keep their state.
  EXPECT_EQ(lanes(1), "0011");
  step("nop | max.zw vf1, vf2, vf3\n");
  EXPECT_EQ(lanes(1), "0000");
  step("nop | opmsub.xyzw vf5, vf2, vf3\n");
  EXPECT_EQ(lanes(5), "1110");
  step("nop | opmula.xyzw acc, vf2, vf3\n");
  // Row 32, after the 32 vector registers, holds the accumulator. Its w lane stays unmarked even
  // though the instruction names all four.
  EXPECT_EQ(lanes(32), "1110");
  step("nop | itof0.xyzw vf6, vf2\n");
  EXPECT_EQ(lanes(6), "1111");
  step("nop | ftoi0.xy vf6, vf2\n");
  // The conversion to integer removes marks in x and y that the itof step had just set.
  EXPECT_EQ(lanes(6), "0011");
  compiler.ResetClampFree();
  EXPECT_EQ(lanes(6), "0000");
  EXPECT_EQ(lanes(0), "1111");
}

// The look-ahead that decides whether a write stores its ready cycles.
TEST(VuReadSoonTest, LooksThreePairsAheadAndNearSyncPairs) {
  // One query to ReadSoon: does a write to reg, in the components of mask, made in the given pair,
  // have a reader soon? This type hides the outer Case within the test.
  struct Case {
    const char* name;
    const char* text;
    // Most rows put the write at pair 2 or 3 of eight, clear of the last three pairs (5 to 7),
    // where the answer is true without any reader. A read at pair 5 is two pairs after a write at
    // 3 and counts; one at pair 6 is four after a write at 2 and does not.
    size_t pair;
    int32_t reg, mask;
    bool soon;
  };
  // Eight pairs each, so that only the last three are near the final sync pair.
  const Case cases[] = {
      {"a read two pairs later",
       "nop | nop\n nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n nop | nop\n"
       " nop | add.x vf4, vf1, vf1\n nop | nop\n nop | nop\n",
       3, 1, 8, true},
      {"a read four pairs later is not soon",
       "nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n nop | nop\n nop | nop\n nop | nop\n"
       " nop | add.x vf4, vf1, vf1\n nop | nop\n",
       2, 1, 8, false},
      {"another component is not read",
       "nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n nop | add.y vf4, vf1, vf1\n"
       " nop | nop\n nop | nop\n nop | nop\n nop | nop\n",
       2, 1, 8, false},
      {"an overwrite ends the search",
       "nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n nop | add.x vf1, vf2, vf3\n"
       " nop | add.x vf4, vf1, vf1\n nop | nop\n nop | nop\n nop | nop\n",
       2, 1, 8, false},
      {"a read in the overwriting pair still counts",
       "nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n nop | add.x vf1, vf1, vf3\n"
       " nop | nop\n nop | nop\n nop | nop\n nop | nop\n",
       2, 1, 8, true},
      {"a conditional move does not end the search",
       "nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n move.x vf1, vf5 | nop\n"
       " nop | add.x vf4, vf1, vf1\n nop | nop\n nop | nop\n nop | nop\n",
       2, 1, 8, true},
      {"the block's last three pairs record",
       "nop | nop\n nop | nop\n nop | nop\n nop | nop\n nop | nop\n nop | add.x vf1, vf2, vf3\n"
       " nop | nop\n nop | nop\n",
       5, 1, 8, true},
      {"VF0 and an empty mask never",
       "nop | nop\n nop | nop\n nop | nop\n nop | nop\n nop | nop\n nop | nop\n nop | nop\n"
       " nop | nop\n",
       6, 0, 15, false},
  };
  for (const Case& c : cases) {
    const VuBlockAnalysis a = AnalyseBlock(Block(c.text), false);
    // The overwrite rows also fix the order within a pair: reads are checked before the pair's own
    // write ends the search, so "add.x vf1, vf1, vf3" still counts as a reader of the earlier
    // value.
    EXPECT_EQ(ps2host::ReadSoon(a, c.pair, c.reg, c.mask), c.soon) << c.name;
  }
  const VuBlockAnalysis a = AnalyseBlock(Block(cases[0].text), false);
  // The first case's query again with an empty mask. With mask 8 it is true, so the reader in pair
  // 5 alone is not enough; a component must overlap.
  EXPECT_FALSE(ps2host::ReadSoon(a, 3, 1, 0));
}

}  // namespace
