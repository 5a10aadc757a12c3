// Seeded random programs over the interpreter's instructions. Their end states stay in the tree
// (vu_random_reference.txt) as the reference that other VU executors must reproduce; a change of
// the interpreter's results shows here first. KS2_WRITE_VU_REFERENCE=1 rewrites the file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "guest/fnv1a.h"
#include "tests/ee_devices/vu_test_support.h"
#include "tests/support/test_dirs.h"

namespace {

using ps2host::Vu;

constexpr int kPrograms = 64;
// Random pairs per program; the closing [e] pair and its successor bring a run to 50.
constexpr int kPairs = 48;

// Only the generator's raw output is used, so the programs are the same with any library.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}
  // Gives 0 to n - 1 by remainder, so n must not be 0. Each call uses up one raw output, so adding
  // or moving a call changes what the later ones return and with them the stored digests.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  std::string Vf() { return "vf" + std::to_string(Below(32)); }
  std::string VfLane() { return Vf() + "xyzw"[Below(4)]; }
  std::string Vi() { return "vi" + std::to_string(Below(16)); }
  // The mask runs from 1 to 15, so the lane list is not empty. x is 8 and w is 1 in it: mask 10
  // gives xz.
  std::string Dest() {
    std::string dest;
    const uint32_t mask = 1 + Below(15);
    for (int lane = 0; lane < 4; ++lane) {
      if (mask & (8u >> lane)) dest += "xyzw"[lane];
    }
    return dest;
  }
  // Offsets from -32 to 31; with a base near 0 or near the end they reach past data memory and so
  // exercise the wrap.
  std::string Small() { return std::to_string(static_cast<int>(Below(64)) - 32); }

  // Picks one of nine forms with about equal weight, the last being nop. No form sets [e] or [i],
  // so the random part cannot end the run or replace a lower instruction.
  std::string Upper() {
    static const char* const kThree[] = {"add", "sub", "mul", "madd", "msub", "max", "mini"};
    static const char* const kScalar[] = {"addq", "mulq", "addi", "muli", "subq", "maddi"};
    static const char* const kAccumulator[] = {"adda", "mula", "madda", "msuba", "suba"};
    switch (Below(9)) {
      case 0:
        return std::string(kThree[Below(7)]) + "." + Dest() + " " + Vf() + ", " + Vf() + ", " +
               Vf();
      case 1:
        // The lane letter goes on the mnemonic, as in addx.yz, and makes that one lane of the
        // third register the operand for the written lanes.
        return std::string(kThree[Below(7)]) + "xyzw"[Below(4)] + "." + Dest() + " " + Vf() + ", " +
               Vf() + ", " + Vf();
      case 2:
        return std::string(kScalar[Below(6)]) + "." + Dest() + " " + Vf() + ", " + Vf();
      case 3:
        return std::string(kAccumulator[Below(5)]) + "." + Dest() + " acc, " + Vf() + ", " + Vf();
      case 4:
        return "opmula.xyz acc, " + Vf() + ", " + Vf();
      case 5:
        return "opmsub.xyz " + Vf() + ", " + Vf() + ", " + Vf();
      case 6:
        return "clipw.xyz " + Vf() + ", " + Vf() + "w";
      case 7:
        return std::string(Below(2) ? "itof4." : "ftoi0.") + Dest() + " " + Vf() + ", " + Vf();
      default:
        return "nop";
    }
  }

  // Picks one of twenty forms, waitp being the last. There are no branches and no kicks, so a
  // program runs straight through and its pair count is known beforehand. Results of div, EFU and
  // flag instructions are read at arbitrary distances, which brings stalls and old values into
  // play.
  std::string Lower() {
    static const char* const kEfuVector[] = {"esadd",  "ersadd", "eleng",
                                             "erleng", "esum",   "eatanxy"};
    static const char* const kEfuScalar[] = {"esqrt", "ersqrt", "ercpr", "esin", "eatan", "eexp"};
    switch (Below(20)) {
      case 0:
        return "lq." + Dest() + " " + Vf() + ", " + Small() + "(" + Vi() + ")";
      case 1:
        return "sq." + Dest() + " " + Vf() + ", " + Small() + "(" + Vi() + ")";
      case 2:
        return "iaddiu " + Vi() + ", " + Vi() + ", " + std::to_string(Below(0x8000));
      case 3:
        // iaddi gets -16 to 15, the range of its five-bit signed field; iaddiu above gets 0 to
        // 0x7FFF.
        return "iaddi " + Vi() + ", " + Vi() + ", " +
               std::to_string(static_cast<int>(Below(32)) - 16);
      case 4:
        return std::string(Below(2) ? "iadd " : "iand ") + Vi() + ", " + Vi() + ", " + Vi();
      case 5:
        return "div q, " + VfLane() + ", " + VfLane();
      case 6:
        return Below(2) ? "sqrt q, " + VfLane() : "rsqrt q, " + VfLane() + ", " + VfLane();
      case 7:
        return "waitq";
      case 8:
        return std::string(kEfuVector[Below(6)]) + " p, " + Vf();
      case 9:
        return std::string(kEfuScalar[Below(6)]) + " p, " + VfLane();
      case 10:
        return "mfp." + Dest() + " " + Vf() + ", p";
      case 11:
        return std::string(Below(2) ? "fmand " : "fmor ") + Vi() + ", " + Vi();
      case 12:
        return std::string(Below(2) ? "fsand " : "fsor ") + Vi() + ", " +
               std::to_string(Below(0x1000));
      case 13:
        return Below(2) ? "fcand vi1, " + std::to_string(Below(0x1000000)) : "fcget " + Vi();
      case 14:
        return "move." + Dest() + " " + Vf() + ", " + Vf();
      case 15:
        return "mr32." + Dest() + " " + Vf() + ", " + Vf();
      case 16:
        return "mtir " + Vi() + ", " + VfLane();
      case 17:
        return "lqi." + Dest() + " " + Vf() + ", (" + Vi() + "++)";
      case 18:
        return "isw." + Dest() + " " + Vi() + ", " + Small() + "(" + Vi() + ")";
      default:
        return "waitp";
    }
  }

 private:
  std::mt19937 random_;
};

std::string Program(Generator& generator) {
  std::string text;
  for (int pair = 0; pair < kPairs; ++pair) {
    text += generator.Lower() + " | " + generator.Upper() + "\n";
  }
  return text + "nop | nop [e]\nnop | nop\n";
}

// Goes on with the generator that made the program, so it must be called after Program for the
// digests to hold. Register 0 of both files is skipped because it is constant.
void RandomState(Generator& generator, Vu& vu) {
  for (int reg = 1; reg < 32; ++reg) {
    for (int lane = 0; lane < 4; ++lane) {
      // Gives -156.25 to 156.25 in steps of 1/64, which a single holds exactly; 10000 / 64 is
      // 156.25.
      const float value = static_cast<float>(static_cast<int>(generator.Below(20001)) - 10000) / 64;
      vu.registers.vf[reg][lane] = value;
    }
  }
  // Below 1024, so an address register starts inside VU1's data memory of 1024 quadwords.
  for (int reg = 1; reg < 16; ++reg) vu.registers.vi[reg] = generator.Below(1024);
  for (uint32_t word = 0; word < vu.dataBytes / 4; ++word) {
    const float value = static_cast<float>(static_cast<int>(generator.Below(2001)) - 1000) / 8;
    std::memcpy(vu.data + 4 * word, &value, 4);
  }
}

// Folds the state into one number by passing the running hash on, so the order and size of the
// pieces are part of the reference. cycle is included, so a change in stalls alone shows too.
uint64_t StateDigest(const Vu& vu) {
  using ps2host::Fnv1a64;
  uint64_t hash = ps2host::kFnv1a64Offset;
  const auto add = [&](const void* bytes, size_t length) {
    hash = Fnv1a64(static_cast<const uint8_t*>(bytes), length, hash);
  };
  add(vu.registers.vf, sizeof vu.registers.vf);
  add(vu.registers.vi, sizeof vu.registers.vi);
  add(vu.registers.acc, sizeof vu.registers.acc);
  const uint32_t flags[4] = {vu.mac, vu.status, vu.clipping, vu.p};
  add(flags, sizeof flags);
  add(&vu.cycle, sizeof vu.cycle);
  add(&vu.tpc, sizeof vu.tpc);
  add(vu.data, vu.dataBytes);
  return hash;
}

std::string ReferencePath() {
  return std::string(ks2test::SourceDir()) + "/tests/ee_devices/vu_random_reference.txt";
}

TEST(VuRandomProgramsTest, InterpreterEndStatesMatchTheReference) {
  std::map<uint32_t, uint64_t> results;
  for (uint32_t seed = 1; seed <= kPrograms; ++seed) {
    Generator generator(seed);
    auto vu = std::make_unique<Vu>(1);
    vu->translationsAllowed = 0;
    ks2test::LoadProgram(*vu, Program(generator));
    RandomState(generator, *vu);
    EXPECT_EQ(vu->Start(0, 10000), static_cast<uint64_t>(kPairs + 2)) << seed;
    results[seed] = StateDigest(*vu);
  }
  const char* const write = std::getenv("KS2_WRITE_VU_REFERENCE");
  // A value starting with 1 rewrites the file and skips the test, so that run compares nothing.
  if (write != nullptr && write[0] == '1') {
    std::ofstream out(ReferencePath());
    out << "# seed, FNV-1a digest of the interpreter's end state (vu_random_programs_test.cpp)\n";
    for (const auto& [seed, digest] : results) {
      char line[48];
      std::snprintf(line, sizeof line, "%u %016llX\n", seed,
                    static_cast<unsigned long long>(digest));
      out << line;
    }
    GTEST_SKIP() << "reference written";
  }
  std::ifstream in(ReferencePath());
  ASSERT_TRUE(in) << ReferencePath();
  std::map<uint32_t, uint64_t> reference;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t seed;
    std::string digest;
    fields >> seed >> digest;
    reference[seed] = std::stoull(digest, nullptr, 16);
  }
  // Comparing whole maps also catches a seed missing from the file or one too many in it.
  EXPECT_EQ(results, reference);
}

}  // namespace
