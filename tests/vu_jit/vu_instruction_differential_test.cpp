// Compiled instructions against the interpreter: one table per family of instructions, each case
// run from several random states (special float patterns, wide integers, random data memory) at
// every pair limit, so that hand-offs to the interpreter at block edges are covered; then seeded
// random programs with branches, E bits and I bits.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "guest/exceptions.h"
#include "tests/fixtures/vuasm/vuasm.h"
#include "tests/vu_jit/vu_differential.h"
#include "tests/vu_jit/vu_random_program.h"
#include "vu_jit/vu_jit.h"

namespace {

using ps2host::Vu;
using ps2host::VuJit;

// One program and the unit it runs on. The tables fill it by position, so the field order is part
// of their format: a trailing "1, 1" after the text means VU1 with fast flags, and "1, 0, lambda"
// adds a setup without them.
struct Case {
  std::string name;
  // Assembler source with one pair per line, the lower instruction left of the bar and the upper
  // one right of it. Pieces are joined as plain strings, so each has to end in a newline before
  // the next begins.
  std::string text;
  int unit = 1;                     // 1 VU1, 0 VU0
  uint8_t fastFlags = 0;            // the fast-flags mode of the unit
  // A plain function pointer, so only lambdas without captures fit. It runs before the program is
  // copied in, so it should set registers and data, not the micro memory that the program will
  // cover.
  void (*setup)(Vu& vu) = nullptr;  // after the random state
};

// gtest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it the report would show the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// gtest accepts only letters, digits and underscores in a parameter name and requires names to be
// unique within a suite. "mtir xtop xitop" becomes "mtir_xtop_xitop", so two case names that
// differ only in punctuation or spacing would collide.
std::string TestName(const std::string& text) {
  std::string name;
  // The cast matters because isalnum is undefined for a negative char.
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Raw words for what the assembler does not spell: VI16-31 operands and undefined codes.
uint32_t LowerSpecial(uint32_t code, uint32_t ft, uint32_t fs, uint32_t dest = 15) {
  // The seven-bit code is split: its low two bits go to bits 0-1 and its upper five to bits 6-10,
  // with bits 2-5 all set. Code 61 gives 15 << 6 | 0x3C | 1 = 0x3FD in the low bits. The default
  // dest 15 selects all four lanes.
  return 0x80000000 | dest << 21 | ft << 16 | fs << 11 | (code >> 2) << 6 | 0x3C | (code & 3);
}
// The result stands for one slot of a pair, so callers still add the bar, the other slot and the
// newline.
std::string Word(uint32_t word) {
  char text[24];
  std::snprintf(text, sizeof text, ".w 0x%08X", word);
  return text;
}

// The pair after an E bit still executes before the run stops, so a program ends with two pairs
// and both count towards its length.
constexpr const char* kEnd = " nop | nop [e]\n nop | nop\n";

// Runs every limit up to the interpreted run's length plus one and the bound, for each seed.
void ExpectEveryLimitMatches(const Case& c, int seeds, uint64_t bound = 200) {
  std::vector<uint32_t> words;
  std::string error;
  // A fatal assertion returns from this function alone, which is why it returns void. A table
  // entry that does not assemble fails here, before anything runs.
  ASSERT_TRUE(vuasm::Assemble(c.text, &words, &error)) << c.name << ": " << error;
  uint64_t compiled = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    // Each seed gives a fixed random stream, so a failure that names its seed can be repeated
    // exactly.
    std::mt19937 random(static_cast<uint32_t>(seed * 7919));
    auto state = std::make_unique<Vu>(c.unit);
    // RandomState sets neither fastFlags nor micro memory, and it overwrites registers and data.
    // The mode, the setup and the program therefore have to follow it.
    vujit_test::RandomState(*state, random);
    state->fastFlags = c.fastFlags;
    if (c.setup != nullptr) c.setup(*state);
    // This unit never runs itself, so its microGeneration can stay as it is: CopyState advances
    // the counter in each copy that does run.
    std::memcpy(state->micro, words.data(), words.size() * 4);
    // The interpreted run's own length bounds the limits.
    uint64_t length = 0;
    {
      // The probe works on a copy because every later limit must start from the same untouched
      // state.
      auto probe = std::make_unique<Vu>(c.unit);
      vujit_test::CopyState(*state, *probe);
      ps2host::VuRunBlock run;
      try {
        vujit_test::Interpret(*probe, run, bound);
      } catch (const lifted::Abort&) {
      }
      // Interpret counts a pair only after it has executed, so a pair that aborts is not included.
      // The loop's limit of length + 1 is what lets such a run reach the stopping pair.
      length = run.cycles;
    }
    // Every limit up to one past the run's length, then the bound, so that a run that stops
    // early also meets its last block compiled whole.
    for (uint64_t limit = 1; limit <= length + 2; ++limit) {
      const vujit_test::Runs runs =
          vujit_test::RunBoth(*state, 0, limit == length + 2 ? bound : limit);
      // RunBoth adds the pairs only when VuJit::Run returns, so a run that aborts inside compiled
      // code contributes nothing here.
      compiled += runs.compiledPairs;
      // The strings are compared inside ASSERT_TRUE because ASSERT_EQ would print both
      // descriptions in full, and each holds the whole data memory. FirstDifference cuts this to
      // one line from each side.
      ASSERT_TRUE(runs.interpreted == runs.compiled)
          << c.name << " seed " << seed << " limit " << limit << "\n"
          << vujit_test::FirstDifference(runs.interpreted, runs.compiled);
    }
  }
  // If nothing were compiled, the interpreter would finish both sides and every comparison would
  // hold trivially. This check makes the case prove that compiled code took part.
  EXPECT_GT(compiled, 0u) << c.name;
}

// Base registers hold random 16-bit values, so most addresses reach beyond data memory and depend
// on wrapping. What a load or store did shows in the VF, VI and data lines of Describe.
std::vector<Case> MemoryCases() {
  std::vector<Case> cases = {
      {"lq sq with offsets and wrap",
       "lq.xyzw vf1, 1(vi1) | nop\n sq.xyzw vf2, -3(vi2) | nop\n lq.xz vf3, 0(vi3) | nop\n"
       " sq.yw vf4, 1023(vi4) | nop\n lq.xyzw vf0, 2(vi5) | nop\n sq.xyzw vf0, 5(vi0) | nop\n"
       " lq.w vf5, -1(vi0) | nop\n" +
           std::string(kEnd)},
      {"lqi lqd sqi sqd, with vi0 and vf0",
       "lqi.xyzw vf1, vi1 | nop\n lqi.xy vf0, vi2 | nop\n lqd.zw vf3, vi3 | nop\n"
       " lqd.xyzw vf0, vi4 | nop\n sqi.xyzw vf5, vi5 | nop\n sqd.x vf6, vi6 | nop\n"
       " lqi.xyzw vf7, vi0 | nop\n lqd.xyzw vf8, vi0 | nop\n sqi.xyzw vf9, vi0 | nop\n"
       " sqd.yz vf10, vi7 | nop\n lq.xyzw vf11, 0(vi5) | nop\n" +
           std::string(kEnd)},
      {"integer loads and stores",
       "ilw.x vi1, 3(vi2) | nop\n ilw.z vi3, -1(vi4) | nop\n ilw.xz vi5, 0(vi6) | nop\n"
       " isw.xyzw vi7, 2(vi8) | nop\n isw.yw vi9, 0(vi0) | nop\n ilwr.w vi10, vi11 | nop\n"
       " iswr.xz vi12, vi13 | nop\n ilw.y vi0, 1(vi1) | nop\n lq.xyzw vf1, 2(vi8) | nop\n" +
           std::string(kEnd)},
      {"integer arithmetic",
       "iadd vi1, vi2, vi3 | nop\n isub vi4, vi0, vi5 | nop\n iand vi6, vi7, vi8 | nop\n"
       " ior vi9, vi10, vi11 | nop\n iaddi vi12, vi13, -16 | nop\n iaddi vi13, vi13, 15 | nop\n"
       " iaddiu vi14, vi15, 0x7FFF | nop\n isubiu vi15, vi1, 0x7FFF | nop\n iadd vi0, vi1, vi2 | "
       "nop\n isub vi1, vi0, vi15 | nop\n iaddi vi2, vi2, 0 | nop\n" +
           std::string(kEnd)},
      {"mtir xtop xitop and the unused integer code",
       "mtir vi1, vf2x | nop\n mtir vi2, vf3w | nop\n xtop vi3 | nop\n xitop vi4 | nop\n"
       " .w 0x80621933 | nop\n mtir vi0, vf1y | nop\n" +
           std::string(kEnd)},
      {"integer registers 16-31 read as zero",
       Word(LowerSpecial(52, 1, 21)) + " | nop\n" + Word(15u << 21 | 2 << 16 | 21 << 11 | 3) +
           " | nop\n" + Word(0x80000030 | 22 << 11 | 21 << 16 | 3 << 6) + " | nop\n" +
           Word(LowerSpecial(61, 4, 21)) + " | nop\n" + Word(LowerSpecial(108, 0, 22)) +
           " | nop\n" + Word(0x0A000000 | 15 << 21 | 21 << 16 | 1 << 11 | 9) + " | nop\n" +
           Word(0x10000000 | 6 << 16 | 20 << 11 | 5) + " | nop\n" + kEnd},
      {"an undefined lower opcode emits nothing",
       ".w 0x04000000 | add.xyzw vf1, vf2, vf3\n .w 0x7E000000 | nop\n" + std::string(kEnd)},
  };
  // All sixteen lane masks are tried, since a partial store or load has to leave the other lanes
  // of its target as they were.
  for (uint32_t dest = 0; dest < 16; ++dest) {
    const std::string name = "stores and loads with dest " + std::to_string(dest);
    // The mask runs from x in bit 3 to w in bit 0, so dest 10 is spelled ".xz" and dest 15
    // ".xyzw".
    const std::string d = dest == 0
                              ? ""
                              : std::string(".") + (dest & 8 ? "x" : "") + (dest & 4 ? "y" : "") +
                                    (dest & 2 ? "z" : "") + (dest & 1 ? "w" : "");
    if (dest == 0) {
      // An sq and an lq at offset 4 are built as words with bits 21-24 clear, because the
      // assembler text has no suffix for an empty mask.
      cases.push_back({name, Word(0x02000000 | 1 << 16 | 2 << 11 | 4) + " | nop\n" +
                                 Word(0x00000000 | 3 << 16 | 1 << 11 | 4) + " | nop\n" + kEnd});
      continue;
    }
    // Loads follow stores to the same quadword: lq reads what sq wrote at offset 4, and lqd steps
    // vi5 back to the quadword that sqi wrote before stepping it forward. A store that went to a
    // wrong lane or address also shows up in vf3 or vf6.
    cases.push_back({name, "sq" + d + " vf1, 4(vi2) | nop\n lq" + d + " vf3, 4(vi2) | nop\n isw" +
                               d + " vi3, 5(vi2) | nop\n sqi" + d + " vf4, vi5 | nop\n lqd" + d +
                               " vf6, vi5 | nop\n" + kEnd});
  }
  return cases;
}

std::vector<Case> UpperCases() {
  std::vector<Case> cases = {
      {"three-operand forms",
       "nop | add.xyzw vf1, vf2, vf3\n nop | sub.xyz vf4, vf5, vf6\n nop | mul.xw vf7, vf8, vf9\n"
       " nop | madd.xyzw vf10, vf11, vf12\n nop | msub.yz vf13, vf14, vf15\n"
       " nop | max.xyzw vf16, vf17, vf18\n nop | mini.xyzw vf19, vf20, vf21\n" +
           std::string(kEnd)},
      {"broadcast forms",
       "nop | addx.xyzw vf1, vf2, vf3\n nop | suby.xyzw vf4, vf5, vf6\n"
       " nop | mulz.xyzw vf7, vf8, vf9\n nop | maddw.xyzw vf10, vf11, vf12\n"
       " nop | msubx.xyzw vf13, vf14, vf15\n nop | maxy.xyzw vf16, vf17, vf18\n"
       " nop | miniz.xyzw vf19, vf20, vf21\n nop | addw.yw vf22, vf23, vf23\n" +
           std::string(kEnd)},
      {"q and i forms",
       "nop | addq.xyzw vf1, vf2\n nop | mulq.xyzw vf3, vf4\n nop | subq.xz vf5, vf6\n"
       " nop | maddq.xyzw vf7, vf8\n nop | msubq.xyzw vf9, vf10\n nop | addi.xyzw vf11, vf12\n"
       " nop | muli.xyzw vf13, vf14\n nop | subi.yzw vf15, vf16\n nop | maddi.xyzw vf17, vf18\n"
       " nop | msubi.xyzw vf19, vf20\n nop | maxi.xyzw vf21, vf22\n nop | minii.xyzw vf23, vf24\n" +
           std::string(kEnd)},
      {"accumulator forms",
       "nop | adda.xyzw acc, vf1, vf2\n nop | madda.xyzw acc, vf3, vf4\n"
       " nop | mula.xyz acc, vf5, vf6\n nop | suba.xyzw acc, vf7, vf8\n"
       " nop | msuba.w acc, vf9, vf10\n nop | maddax.xyzw acc, vf11, vf12\n"
       " nop | mulaq.xyzw acc, vf13\n nop | addai.xyzw acc, vf14\n nop | msubaq.xyzw acc, vf15\n"
       " nop | madd.xyzw vf16, vf17, vf18\n nop | mulai.xy acc, vf19\n" +
           std::string(kEnd)},
      {"results into vf0 and chains of clamp-free operands",
       "nop | add.xyzw vf0, vf1, vf2\n nop | mul.xyzw vf3, vf1, vf2\n"
       " nop | add.xyzw vf4, vf3, vf3\n nop | madd.xyzw vf5, vf4, vf3\n"
       " nop | adda.xyzw acc, vf5, vf4\n nop | madda.xyzw acc, vf5, vf5\n"
       " nop | msub.xyzw vf6, vf5, vf4\n nop | max.xyzw vf7, vf6, vf1\n"
       " nop | add.xyzw vf8, vf7, vf7\n nop | add.xyz vf1, vf0, vf0\n" +
           std::string(kEnd)},
      {"outer product, both destinations",
       "nop | opmula.xyz acc, vf1, vf2\n nop | opmsub.xyz vf3, vf4, vf5\n"
       " nop | opmula.xyzw acc, vf6, vf7\n nop | opmsub.xyzw vf0, vf8, vf9\n"
       " nop | opmsub.xw vf10, vf11, vf12\n nop | opmsub.xyz vf0, vf8, vf9\n" +
           std::string(kEnd)},
      {"conversions and abs",
       "nop | itof0.xyzw vf1, vf2\n nop | itof4.xyzw vf3, vf4\n nop | itof12.xz vf5, vf6\n"
       " nop | itof15.xyzw vf7, vf8\n nop | ftoi0.xyzw vf9, vf10\n nop | ftoi4.xyzw vf11, vf12\n"
       " nop | ftoi12.yw vf13, vf14\n nop | ftoi15.xyzw vf15, vf16\n nop | abs.xyzw vf17, vf18\n"
       " nop | abs.xy vf19, vf19\n nop | itof0.xyzw vf0, vf2\n nop | ftoi0.xyzw vf20, vf9\n" +
           std::string(kEnd)},
      {"clip runs",
       "nop | clipw.xyz vf1, vf2w\n nop | clipw.xyz vf3, vf4w\n nop | clipw.xyz vf5, vf6w\n"
       " nop | clipw.xyz vf7, vf8w\n nop | clipw.xyz vf9, vf10w\n fcand vi1, 0x3F | nop\n"
       " fcget vi2 | clipw.xyz vf11, vf11w\n fceq vi1, 0 | nop\n fcor vi1, 0xFFFFC0 | nop\n" +
           std::string(kEnd)},
      {"the upper and the lower write one register",
       "lq.xyzw vf1, 0(vi1) | add.xy vf1, vf2, vf3\n lq.xy vf4, 0(vi2) | add.xyzw vf4, vf5, vf6\n"
       " move.xyzw vf7, vf8 | mul.zw vf7, vf9, vf10\n mfir.xyzw vf11, vi3 | itof0.x vf11, vf12\n"
       " mr32.xyzw vf13, vf14 | abs.w vf13, vf15\n mfp.xyzw vf16, p | add.xyzw vf16, vf16, vf16\n"
       " lq.xyzw vf17, 0(vi4) | add.xyzw vf18, vf17, vf17\n" +
           std::string(kEnd)},
      {"i bit pairs whose upper reads i",
       "loi 1.5 | addi.xyzw vf1, vf2 [i]\n nop | muli.xyzw vf3, vf4\n"
       " loi -2.25 | muli.xyzw vf5, vf6 [i]\n loi 0x7F800000 | maddi.xyzw vf7, vf8 [i]\n"
       " nop | addi.xyzw vf9, vf10\n loi 0 | nop [i]\n nop | subi.xyzw vf11, vf12\n" +
           std::string(kEnd)},
  };
  // The same sixteen masks as for memory, here on one instruction from several upper forms: three
  // operands, accumulator, broadcast, conversion, Q, outer product and abs.
  for (uint32_t dest = 0; dest < 16; ++dest) {
    const std::string name = "upper forms with dest " + std::to_string(dest);
    const std::string d = dest == 0
                              ? ""
                              : std::string(".") + (dest & 8 ? "x" : "") + (dest & 4 ? "y" : "") +
                                    (dest & 2 ? "z" : "") + (dest & 1 ? "w" : "");
    if (dest == 0) {
      // Dest 0 has no spelling: the words of add, madda, ftoi4 and abs with an empty mask.
      cases.push_back({name, " nop | " + Word(3 << 16 | 2 << 11 | 1 << 6 | 0x28) + "\n nop | " +
                                 Word(5 << 16 | 4 << 11 | 0x2BD) + "\n nop | " +
                                 Word(9 << 16 | 10 << 11 | 0x17D) + "\n nop | " +
                                 Word(16 << 16 | 17 << 11 | 0x1FD) + "\n" + kEnd});
      continue;
    }
    // In the last pair move and mul both target vf18 under the same mask, so the conflict between
    // the two slots is tried for each nonempty mask.
    cases.push_back({name, " nop | add" + d + " vf1, vf2, vf3\n nop | madda" + d +
                               " acc, vf4, vf5\n nop | maxw" + d + " vf6, vf7, vf8\n nop | ftoi4" +
                               d + " vf9, vf10\n nop | mulq" + d + " vf11, vf12\n nop | opmsub" +
                               d + " vf13, vf14, vf15\n nop | abs" + d + " vf16, vf17\n move" + d +
                               " vf18, vf19 | mul" + d + " vf18, vf20, vf21\n" + kEnd});
  }
  return cases;
}

// Readers copy flag results into VI registers, which Describe always prints. A flag that arrives
// too early or too late is thus caught even where the final flags agree.
std::vector<Case> FlagCases() {
  std::vector<Case> cases;
  // A flag writer read 1-5 pairs later by each kind of flag reader.
  for (int distance = 1; distance <= 5; ++distance) {
    // Distance d places d - 1 idle pairs between writer and reader, so distance 1 reads in the
    // very next pair. FMAC flags on the VU take four cycles to appear, so 1 to 5 covers both sides
    // of that point.
    std::string gap;
    for (int k = 1; k < distance; ++k) gap += " nop | nop\n";
    const std::string name = "flag readers " + std::to_string(distance) + " pairs after the writer";
    // Each kind of writer gets its own reader after the gap. The fsor, fmeq and fmor that follow
    // fseq directly read one, two and three pairs further from the mul.
    cases.push_back(
        {name, " nop | sub.xyzw vf1, vf2, vf2\n" + gap +
                   " fsand vi1, 0xFFF | nop\n nop | add.xyzw vf3, vf4, vf5\n" + gap +
                   " fmand vi2, vi3 | nop\n nop | clipw.xyz vf6, vf7w\n" + gap +
                   " fcand vi1, 0xFFFFFF | nop\n nop | mul.xyzw vf8, vf9, vf10\n" + gap +
                   " fseq vi4, 0x0C1 | nop\n fsor vi5, 0x3C | nop\n fmeq vi6, vi7 | nop\n"
                   " fmor vi8, vi9 | nop\n" +
                   kEnd});
  }
  // The second and third adds overwrite vf2 and vf3, which all the later ones read. The row
  // therefore combines many flag results in flight with waits on registers.
  std::string nine;
  for (int k = 0; k < 9; ++k) nine += " nop | add.xyzw vf" + std::to_string(k + 1) + ", vf2, vf3\n";
  cases.push_back({"nine flag writers in a row", nine + " fsand vi1, 0xFFF | nop\n" + kEnd});
  std::string ring;
  for (int k = 0; k < 12; ++k) {
    // Every third writer is a clipw, at k = 2, 5, 8 and 11, so clipping results are mixed with the
    // MAC and status results of eight subs. The fcget that comes next reads one pair after the
    // last clipw.
    ring += " nop | " + std::string(k % 3 == 2 ? "clipw.xyz vf1, vf2w" : "sub.xyzw vf4, vf5, vf6") +
            "\n";
  }
  cases.push_back({"the ring wraps around",
                   ring +
                       " fcget vi1 | nop\n fmand vi2, vi15 | nop\n nop | nop\n nop | nop\n"
                       " fsand vi3, 0xFFF | nop\n" +
                       kEnd});
  // Nothing reads the MAC results of add and sub, but the VU's sticky status bits 6-11 accumulate
  // over all three writers. The fsand mask 0xFFF includes those bits, so the earlier writers still
  // matter to it.
  cases.push_back({"dead flag writes in a program that reads status",
                   " nop | add.xyzw vf1, vf2, vf3\n nop | sub.xyzw vf4, vf5, vf6\n"
                   " nop | mul.xyzw vf7, vf8, vf9\n nop | nop\n nop | nop\n nop | nop\n"
                   " nop | nop\n fsand vi1, 0xFFF | nop\n" +
                       std::string(kEnd)});
  // fcset and clipw share a pair, so two clipping writes meet in one cycle. The fcget and fceq
  // right after it and the fcget five pairs later look at the outcome both early and late.
  cases.push_back({"fsset and fcset, then readers",
                   " nop | add.xyzw vf1, vf2, vf3\n fsset 0xFC0 | nop\n fsand vi1, 0xFFF | nop\n"
                   " fcset 0x123456 | clipw.xyz vf1, vf2w\n fcget vi2 | nop\n fceq vi1, 0x123456 |"
                   " nop\n nop | nop\n nop | nop\n fcget vi3 | nop\n fsset 0 | nop\n"
                   " fsand vi4, 0xFFF | nop\n" +
                       std::string(kEnd)});
  // Describe omits mac and status in this mode, but vi1 and vi2 are still compared. What fcget and
  // fmand read must therefore agree with the interpreter.
  cases.push_back({"fast flags leave mac and status out",
                   " nop | add.xyzw vf1, vf2, vf3\n nop | sub.xyzw vf4, vf5, vf6\n"
                   " nop | clipw.xyz vf1, vf2w\n nop | nop\n nop | nop\n nop | nop\n"
                   " fcget vi1 | nop\n fmand vi2, vi3 | nop\n" +
                       std::string(kEnd),
                   1, 1});
  // The final status is not compared here, but the value fsand puts in vi1 is. The status from add
  // and sub has to reach that reader even with fast flags on.
  cases.push_back({"fast flags with a status reader",
                   " nop | add.xyzw vf1, vf2, vf3\n nop | sub.xyzw vf4, vf5, vf6\n"
                   " nop | nop\n nop | nop\n nop | nop\n fsand vi1, 0xFFF | nop\n" +
                       std::string(kEnd),
                   1, 1});
  return cases;
}

// These cases are about timing as much as values: Describe prints the pending Q and P results with
// the cycles at which they are due, unless the run stopped on an error.
std::vector<Case> UnitCases() {
  std::vector<Case> cases;
  // div and sqrt take 7 cycles on the VU and rsqrt takes 13, so distances 1 to 14 read Q before,
  // at and after each result arrives.
  for (int distance = 1; distance <= 14; ++distance) {
    std::string gap;
    for (int k = 1; k < distance; ++k) gap += " nop | nop\n";
    const std::string name = "div then mulq " + std::to_string(distance) + " pairs later";
    // mulq and addq take whatever Q holds and do not wait for it. At distance 1 the sqrt comes two
    // pairs after the div, so it also has to wait for a divider that is still busy.
    cases.push_back({name, " div q, vf1x, vf2y | nop\n" + gap +
                               " nop | mulq.xyzw vf3, vf4\n sqrt q, vf5z | nop\n" + gap +
                               " nop | addq.xyzw vf6, vf7\n"
                               " rsqrt q, vf8w, vf9x | nop\n" +
                               gap + " nop | mulq.xyzw vf10, vf11\n" + kEnd});
  }
  // The second div starts while the first is in flight. The x lane of vf0 is constant zero, so
  // rsqrt divides by the root of zero and sqrt takes the root of zero.
  cases.push_back({"div after div, waitq",
                   " div q, vf1x, vf2x | nop\n div q, vf3y, vf4z | nop\n waitq | nop\n"
                   " nop | mulq.xyzw vf5, vf6\n waitq | nop\n rsqrt q, vf7x, vf0x | nop\n"
                   " sqrt q, vf0x | nop\n waitq | mulq.xyzw vf8, vf9\n" +
                       std::string(kEnd)});
  // Most operations follow one another without waitp, so each meets a unit that is still busy, and
  // the mfp after eleng reads P before that result is due.
  cases.push_back({"every efu operation with waitp and mfp",
                   " esadd p, vf1 | nop\n waitp | nop\n mfp.xyzw vf2, p | nop\n ersadd p, vf3 | "
                   "nop\n"
                   " eleng p, vf4 | nop\n mfp.xy vf5, p | nop\n erleng p, vf6 | nop\n"
                   " eatanxy p, vf7 | nop\n eatanxz p, vf8 | nop\n esum p, vf9 | nop\n"
                   " esqrt p, vf10x | nop\n ersqrt p, vf11y | nop\n ercpr p, vf12z | nop\n"
                   " esin p, vf13w | nop\n eatan p, vf14x | nop\n eexp p, vf15y | nop\n"
                   " waitp | nop\n mfp.xyzw vf16, p | nop\n mfp.xyzw vf0, p | nop\n" +
                       std::string(kEnd)});
  // The closing mfp copies P into vf3, so a value that either code wrongly produced would be
  // visible in a register too.
  cases.push_back({"efu codes 119 and 127 do nothing",
                   Word(LowerSpecial(119, 0, 1)) + " | nop\n" + Word(LowerSpecial(127, 0, 2)) +
                       " | nop\n mfp.xyzw vf3, p | nop\n" + kEnd});
  // The repeated move writes a value that vf2 already holds. mr32 of vf10 onto itself has to read
  // all four lanes before it writes any of them.
  cases.push_back(
      {"moves, same values included",
       " move.xyzw vf1, vf1 | nop\n move.xyzw vf2, vf3 | nop\n move.xyzw vf2, vf3 | "
       "nop\n"
       " mr32.xyzw vf4, vf5 | nop\n mr32.w vf6, vf7 | nop\n mfir.xyzw vf8, vi1 | nop\n"
       " mfir.x vf9, vi2 | nop\n move.xyzw vf0, vf1 | nop\n mr32.xyzw vf10, vf10 | nop\n"
       " nop | add.xyzw vf11, vf2, vf4\n" +
           std::string(kEnd)});
  // The state starts R in VI20 with the bits 0x3F800000 set. The rget after the rnext into vf0
  // shows what that rnext left in R, and its pair has two writers of vf5.
  cases.push_back({"the r register through the generic routine",
                   " rinit r, vf1x | nop\n rnext.xyzw vf2, r | nop\n rget.xy vf3, r | nop\n"
                   " rxor r, vf4y | nop\n rnext.xyzw vf0, r | nop\n rget.xyzw vf5, r | add.x vf5, "
                   "vf6, vf7\n rnext.xyzw vf8, r | nop\n nop | add.xyzw vf9, vf8, vf8\n" +
                       std::string(kEnd)});
  // The interpreter lands MTIR's write after the upper: an upper that stops the run leaves it
  // unwritten.
  cases.push_back({"mtir next to an upper that stops the run",
                   " b next | nop\n nop | nop\nnext: mtir vi3, vf1x | nop\n"
                   " mtir vi4, vf2y | .w 0x000002BF\n" +
                       std::string(kEnd)});
  // An undefined upper runs as its macro twin (here RXOR, writing R) after the lower.
  cases.push_back({"mtir next to an undefined upper that writes r",
                   " mtir vi5, vf19w | .w 0x0190843F\n mtir vi6, vf1x | nop\n" +
                       std::string(kEnd),
                   1, 0, [](Vu& vu) {
                     // Every word changes: R by the upper's RXOR of VF16x, VI5 and VI6.
                     const uint32_t words[3] = {0x00123456, 0x00004321, 0x00001234};
                     // The mtir sources sit in vf19w and vf1x and fit in 16 bits, so VI5 should
                     // end as 0x4321 and VI6 as 0x1234.
                     std::memcpy(&vu.registers.vf[16][0], &words[0], 4);
                     std::memcpy(&vu.registers.vf[19][3], &words[1], 4);
                     std::memcpy(&vu.registers.vf[1][0], &words[2], 4);
                     // Both targets start at zero, so a write that is lost cannot pass for one
                     // that landed.
                     vu.registers.vi[5] = vu.registers.vi[6] = 0;
                   }});
  // Bits 6-10 of the second word name vf2, and the mul in the next pair reads vf2, so a result or
  // a wait that differs carries over into vf6.
  cases.push_back({"an fmac word in the lower slot",
                   Word(0x81E20AA8) + " | add.xyzw vf4, vf3, vf3\n" +
                       Word(0x80000000 | 15 << 21 | 2 << 16 | 1 << 11 | 2 << 6 | 0x28) +
                       " | nop\n nop | mul.xyzw vf6, vf2, vf2\n" + kEnd});
  // Two packets, the second wrapping at the end of data memory.
  cases.push_back(
      {"xgkick of a packet",
       " xgkick vi1 | nop\n iaddiu vi2, vi0, 1020 | nop\n xgkick vi2 | nop\n" + std::string(kEnd),
       1, 0, [](Vu& vu) {
         // xgkick takes a quadword address, so the first packet starts at byte 160 of data memory.
         vu.registers.vi[1] = 10;
         // In a GIFtag the low 15 bits are the loop count, bit 15 marks the end of the packet and
         // bits 60-63 give the registers per loop. The first packet is a tag and two quadwords, 10
         // to 12; the second has five, so it runs from 1020 to 1023 and on through 0 and 1.
         const uint64_t tags[2][2] = {{2ull | 1ull << 15 | 1ull << 60, 0xE},
                                      {5ull | 1ull << 15 | 1ull << 60, 0xE}};
         std::memcpy(vu.data + 16 * 10, tags[0], 16);
         std::memcpy(vu.data + 16 * 1020, tags[1], 16);
       }});
  return cases;
}

// The fixtures are empty and exist to give each table its own suite, which can be filtered and
// given its own number of seeds.
class MemoryTest : public testing::TestWithParam<Case> {};
class UpperTest : public testing::TestWithParam<Case> {};
class FlagTest : public testing::TestWithParam<Case> {};
class UnitTest : public testing::TestWithParam<Case> {};

// The second argument is the number of random states per case. A program of nine pairs runs at
// eleven limits, so three seeds make 33 comparisons.
TEST_P(MemoryTest, EveryLimitMatchesTheInterpreter) { ExpectEveryLimitMatches(GetParam(), 3); }
TEST_P(UpperTest, EveryLimitMatchesTheInterpreter) { ExpectEveryLimitMatches(GetParam(), 4); }
TEST_P(FlagTest, EveryLimitMatchesTheInterpreter) { ExpectEveryLimitMatches(GetParam(), 3); }
TEST_P(UnitTest, EveryLimitMatchesTheInterpreter) { ExpectEveryLimitMatches(GetParam(), 3); }

// Without this, gtest would number the cases, and inserting one into a table would rename all that
// follow it.
const auto kName = [](const testing::TestParamInfo<Case>& info) {
  return TestName(info.param.name);
};

// The full name joins prefix, suite, test and case, as in
// Lower/MemoryTest.EveryLimitMatchesTheInterpreter/integer_arithmetic.
INSTANTIATE_TEST_SUITE_P(Lower, MemoryTest, testing::ValuesIn(MemoryCases()), kName);
INSTANTIATE_TEST_SUITE_P(Upper, UpperTest, testing::ValuesIn(UpperCases()), kName);
INSTANTIATE_TEST_SUITE_P(Flags, FlagTest, testing::ValuesIn(FlagCases()), kName);
INSTANTIATE_TEST_SUITE_P(Units, UnitTest, testing::ValuesIn(UnitCases()), kName);

// VU0: 4 KB data memory, so addresses and XGKICK wrap at quadword 256.
TEST(VuInstructionDifferentialTest, Vu0WrapsItsDataMemory) {
  // With vi0 as base the wrapping is exact: -1 reads quadword 255 and 256 writes quadword 0. The 0
  // after the text selects the unit, and the 4 is the number of seeds.
  ExpectEveryLimitMatches({"vu0 memory",
                           " lq.xyzw vf1, 255(vi1) | add.xyzw vf2, vf1, vf1\n"
                           " sq.xyzw vf2, 1(vi2) | nop\n lqi.xyzw vf3, vi3 | nop\n"
                           " ilw.y vi4, -1(vi0) | nop\n isw.x vi4, 256(vi0) | nop\n" +
                               std::string(kEnd),
                           0},
                          4);
}

// Random programs: every instruction family, branches, E bits and I bits, from random states with
// small limits and a long one, on both units and with fast flags.
TEST(VuInstructionDifferentialTest, RandomProgramsMatchTheInterpreter) {
  uint64_t compiled = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    vujit_test::ProgramGenerator generator(seed, 40);
    const std::string text = generator.Program();
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(vuasm::Assemble(text, &words, &error)) << seed << ": " << error;
    // Every fifth seed uses VU0, which makes 80 of the 400.
    const int unit = seed % 5 == 0 ? 0 : 1;
    std::mt19937 random(seed);
    auto state = std::make_unique<Vu>(unit);
    vujit_test::RandomState(*state, random);
    // Seeds divisible by 35 combine fast flags with VU0. Describe still compares mac and status
    // there, because it leaves them out on VU1 alone.
    state->fastFlags = seed % 7 == 0 ? 1 : 0;
    std::memcpy(state->micro, words.data(), words.size() * 4);
    // A braced list is evaluated from left to right, so the limits drawn from the generator are
    // the same each time a seed is run. The last one, 300, gives a program the most room to reach
    // its end.
    for (const uint64_t limit : {1ull + generator.Below(4), 5ull + generator.Below(8),
                                 13ull + generator.Below(20), 300ull}) {
      const vujit_test::Runs runs = vujit_test::RunBoth(*state, 0, limit);
      compiled += runs.compiledPairs;
      // The program text is part of the message because it exists nowhere else; the seed alone
      // would mean generating it again.
      ASSERT_TRUE(runs.interpreted == runs.compiled)
          << "seed " << seed << " limit " << limit << "\n"
          << vujit_test::FirstDifference(runs.interpreted, runs.compiled) << "\n"
          << text;
    }
  }
  EXPECT_GT(compiled, 0u);
}

// Words that the macro-mode executor rejects end the run by its abort, compiled or not: every
// special code in either slot and the lower words with low six bits 0x36-0x3B, each after a
// pair of ordinary work, through Vu::Start with the compiler on and off.
TEST(VuInstructionDifferentialTest, UnsupportedWordsStopTheRunAsTheInterpreterDoes) {
  // The list is built as lower then upper, the order in which a pair is written in the source
  // text.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // lower, upper
  constexpr uint32_t kUpperNop = 0x000002FF;
  // This is special code 48 with an empty mask and register 0 in both fields, so it changes
  // nothing.
  constexpr uint32_t kLowerNop = 0x8000033C;
  for (uint32_t code = 0; code < 128; ++code) {
    // The upper slot splits the code in the same way as LowerSpecial but without bit 31. Codes 0
    // to 127 use up all seven bits, so the two slots together give 256 pairs.
    pairs.push_back(
        {kLowerNop, 15u << 21 | 2 << 16 | 3 << 11 | (code >> 2) << 6 | 0x3C | (code & 3)});
    pairs.push_back({LowerSpecial(code, 2, 3), kUpperNop});
  }
  for (uint32_t low = 0x36; low <= 0x3B; ++low) {
    // Six more words, which bring the list to 262 pairs.
    pairs.push_back({0x80000000 | 15u << 21 | 2 << 16 | 3 << 11 | 4 << 6 | low, kUpperNop});
  }
  int stopped = 0;
  for (const auto& [lower, upper] : pairs) {
    // The ordinary first pair gives the compiler something to run before the word under test. The
    // jitPairs check below depends on it.
    const std::string text = " iaddiu vi1, vi0, 5 | add.xyzw vf1, vf2, vf3\n " + Word(lower) +
                             " | " + Word(upper) + "\n" + kEnd;
    std::vector<uint32_t> words;
    std::string error;
    ASSERT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
    std::string ends[2];
    for (const int jit : {0, 1}) {
      // Seeding from the two words gives both passes of the loop the same state, which the
      // comparison of their ends requires.
      std::mt19937 random(lower ^ upper);
      auto vu = std::make_unique<Vu>(1);
      vujit_test::RandomState(*vu, random);
      std::memcpy(vu->micro, words.data(), words.size() * 4);
      // Micro memory is written directly and this same unit then runs, so the counter is advanced
      // here as CopyState does for a copy.
      ++vu->microGeneration;
      vu->jitAllowed = static_cast<uint8_t>(jit);
      const uint64_t before = vu->counters.jitPairs;
      std::string stop;
      try {
        vu->Start(0, 100);
      } catch (const lifted::Abort& abort) {
        stop = "stopped: " + std::string(lifted::AbortStopWords(abort.kind)) + " " +
               std::to_string(abort.value);
      }
      // Start does not hand out its run block, so a fresh one fills the "run" line with the same
      // values on both sides. Where each run ended is judged from the cycle, registers and data
      // instead.
      ps2host::VuRunBlock run;
      ends[jit] = vujit_test::Describe(*vu, run, stop, {});
      if (jit == 1 && !stop.empty()) {
        ++stopped;
        // The first pair must have run compiled before the stop; otherwise equal ends would only
        // compare the interpreter with itself.
        EXPECT_GT(vu->counters.jitPairs, before) << std::hex << lower << " " << upper;
      }
    }
    ASSERT_TRUE(ends[0] == ends[1]) << std::hex << lower << " " << upper << "\n"
                                    << vujit_test::FirstDifference(ends[0], ends[1]);
  }
  // Stops are counted once per pair of words, in the compiled pass. The minimum keeps the test
  // from passing when few of the 262 pairs reach an abort.
  EXPECT_GT(stopped, 100);
}

}  // namespace
