#pragma once

// Seeded random microprograms over every instruction the compiler translates or hands to a
// routine, with branches (labels inside the program), E bits and I bits, as assembler text.
// Only the generator's raw output is used, so the programs are the same with any library.

#include <cstdint>
#include <random>
#include <string>

namespace vujit_test {

class ProgramGenerator {
 public:
  explicit ProgramGenerator(uint32_t seed, int pairs) : random_(seed), pairs_(pairs) {}

  // Gives 0 to n - 1 by remainder, so n must not be zero. Where it indexes a table, n has to equal
  // the table's length: a larger one reads past the end, a smaller one leaves entries out.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  std::string Program() {
    std::string text;
    for (int pair = 0; pair < pairs_; ++pair) {
      text += "p" + std::to_string(pair) + ": ";
      const bool iBit = Below(10) == 0;
      const bool eBit = Below(24) == 0;
      text += (iBit ? Loi() : Lower()) + " | " + Upper();
      if (iBit) text += " [i]";
      if (eBit) text += " [e]";
      text += "\n";
    }
    // Falling off the random part reaches an E bit, and the pair after it is the delay pair the VU
    // still runs. With pairs_ at 3 the labels run from p0 to p3, and five pairs are written.
    return text + "p" + std::to_string(pairs_) + ": nop | nop [e]\n nop | nop\n";
  }

 private:
  std::string Vf() { return "vf" + std::to_string(Below(32)); }
  std::string VfLane() { return Vf() + "xyzw"[Below(4)]; }
  std::string Vi() { return "vi" + std::to_string(Below(16)); }
  std::string Lane() { return std::string(1, "xyzw"[Below(4)]); }
  std::string Dest() {
    std::string dest;
    // Starts at 1 so that at least one lane is named. A mask of 10 holds the bits 8 and 2, which
    // gives "xz".
    const uint32_t mask = 1 + Below(15);
    for (int lane = 0; lane < 4; ++lane) {
      if (mask & (8u >> lane)) dest += "xyzw"[lane];
    }
    return dest;
  }
  // Gives -32 to 31. The cast comes before the subtraction, since an unsigned 5 - 32 would wrap to
  // a huge number instead of giving -27.
  std::string Small() { return std::to_string(static_cast<int>(Below(64)) - 32); }
  // Also draws the closing label, one past the random pairs. Targets can lie behind the branch, so
  // a program may loop without end and needs a limit from whoever runs it.
  std::string Label() { return "p" + std::to_string(Below(static_cast<uint32_t>(pairs_) + 1)); }

  std::string Loi() {
    static const char* const kValues[] = {"1.5",        "-2.25",      "0x7F800000", "0",
                                          "0x80000000", "0x00000001", "3.0",        "0x7F7FFFFF"};
    return std::string("loi ") + kValues[Below(8)];
  }

  std::string Upper() {
    static const char* const kThree[] = {"add", "sub", "mul", "madd", "msub", "max", "mini"};
    static const char* const kScalar[] = {"addq", "mulq",  "addi",  "muli",  "subq", "maddi",
                                          "subi", "msubq", "maddq", "msubi", "maxi", "minii"};
    static const char* const kAccumulator[] = {"adda", "mula", "madda", "msuba", "suba"};
    static const char* const kAccumulatorScalar[] = {"mulaq", "mulai",  "addaq", "maddaq",
                                                     "addai", "maddai", "subaq", "msubaq",
                                                     "subai", "msubai"};
    static const char* const kConvert[] = {"itof0", "itof4",  "itof12", "itof15", "ftoi0",
                                           "ftoi4", "ftoi12", "ftoi15", "abs"};
    // The weights come from the case labels: the plain three-operand form has two of the twelve
    // draws, and 10 and 11 fall to the nop.
    switch (Below(12)) {
      case 0:
      case 1:
        return std::string(kThree[Below(7)]) + "." + Dest() + " " + Vf() + ", " + Vf() + ", " +
               Vf();
      case 2:
        return std::string(kThree[Below(7)]) + Lane() + "." + Dest() + " " + Vf() + ", " + Vf() +
               ", " + Vf();
      case 3:
        return std::string(kScalar[Below(12)]) + "." + Dest() + " " + Vf() + ", " + Vf();
      case 4:
        return std::string(kAccumulator[Below(5)]) + (Below(2) ? Lane() : "") + "." + Dest() +
               " acc, " + Vf() + ", " + Vf();
      case 5:
        return std::string(kAccumulatorScalar[Below(10)]) + "." + Dest() + " acc, " + Vf();
      case 6:
        return "opmula." + Dest() + " acc, " + Vf() + ", " + Vf();
      case 7:
        return "opmsub." + Dest() + " " + Vf() + ", " + Vf() + ", " + Vf();
      case 8:
        return "clipw.xyz " + Vf() + ", " + Vf() + "w";
      case 9:
        return std::string(kConvert[Below(9)]) + "." + Dest() + " " + Vf() + ", " + Vf();
      default:
        return "nop";
    }
  }

  std::string Lower() {
    static const char* const kEfuVector[] = {"esadd", "ersadd",  "eleng",  "erleng",
                                             "esum",  "eatanxy", "eatanxz"};
    static const char* const kEfuScalar[] = {"esqrt", "ersqrt", "ercpr", "esin", "eatan", "eexp"};
    static const char* const kIntegers[] = {"iadd", "isub", "iand", "ior"};
    static const char* const kBranches[] = {"ibeq", "ibne"};
    static const char* const kZeroBranches[] = {"ibltz", "ibgtz", "iblez", "ibgez"};
    // 0 to 31 give instructions and 32 to 35 a nop. Two-register compares and zero tests hold two
    // cases each, so seven of the 36 draws are branches or jumps. Nothing keeps one out of the
    // pair after another branch or after an E bit.
    switch (Below(36)) {
      case 0:
        return "lq." + Dest() + " " + Vf() + ", " + Small() + "(" + Vi() + ")";
      case 1:
        return "sq." + Dest() + " " + Vf() + ", " + Small() + "(" + Vi() + ")";
      case 2:
        return std::string(Below(2) ? "iaddiu " : "isubiu ") + Vi() + ", " + Vi() + ", " +
               std::to_string(Below(0x8000));
      case 3:
        return "iaddi " + Vi() + ", " + Vi() + ", " +
               std::to_string(static_cast<int>(Below(32)) - 16);
      case 4:
        return std::string(kIntegers[Below(4)]) + " " + Vi() + ", " + Vi() + ", " + Vi();
      case 5:
        return "div q, " + VfLane() + ", " + VfLane();
      case 6:
        return Below(2) ? "sqrt q, " + VfLane() : "rsqrt q, " + VfLane() + ", " + VfLane();
      case 7:
        return Below(2) ? "waitq" : "waitp";
      case 8:
        return std::string(kEfuVector[Below(7)]) + " p, " + Vf();
      case 9:
        return std::string(kEfuScalar[Below(6)]) + " p, " + VfLane();
      case 10:
        return "mfp." + Dest() + " " + Vf() + ", p";
      case 11:
        // The second draw is made only when the first is not 0, so each of the three names comes
        // up about a third of the time.
        return std::string(Below(3) == 0 ? "fmeq "
                           : Below(2)    ? "fmand "
                                         : "fmor ") +
               Vi() + ", " + Vi();
      case 12:
        return std::string(Below(3) == 0 ? "fseq "
                           : Below(2)    ? "fsand "
                                         : "fsor ") +
               Vi() + ", " + std::to_string(Below(0x1000));
      case 13: {
        // The first three get their result register, vi1, as part of the prefix; fcset is written
        // without one.
        static const char* const kClip[] = {"fcand vi1, ", "fceq vi1, ", "fcor vi1, ", "fcset "};
        return std::string(kClip[Below(4)]) + std::to_string(Below(0x1000000));
      }
      case 14:
        return Below(2) ? "fcget " + Vi() : "fsset " + std::to_string(Below(0x1000));
      case 15:
        return "move." + Dest() + " " + Vf() + ", " + Vf();
      case 16:
        return "mr32." + Dest() + " " + Vf() + ", " + Vf();
      case 17:
        return "mfir." + Dest() + " " + Vf() + ", " + Vi();
      case 18:
        return "mtir " + Vi() + ", " + VfLane();
      case 19:
        return std::string(Below(2) ? "lqi." : "lqd.") + Dest() + " " + Vf() + ", " + Vi();
      case 20:
        return std::string(Below(2) ? "sqi." : "sqd.") + Dest() + " " + Vf() + ", " + Vi();
      case 21:
        return std::string(Below(2) ? "ilw." : "isw.") + Lane() + " " + Vi() + ", " + Small() +
               "(" + Vi() + ")";
      case 22:
        return std::string(Below(2) ? "ilwr." : "iswr.") + Dest() + " " + Vi() + ", " + Vi();
      case 23:
        return std::string(Below(2) ? "xtop " : "xitop ") + Vi();
      case 24:
        switch (Below(4)) {
          case 0:
            return "rinit r, " + VfLane();
          case 1:
            return "rxor r, " + VfLane();
          case 2:
            return "rget." + Dest() + " " + Vf() + ", r";
          default:
            return "rnext." + Dest() + " " + Vf() + ", r";
        }
      case 25:
        return "b " + Label();
      case 26:
        return "bal " + Vi() + ", " + Label();
      case 27:
      case 28:
        return std::string(kBranches[Below(2)]) + " " + Vi() + ", " + Vi() + ", " + Label();
      case 29:
      case 30:
        return std::string(kZeroBranches[Below(4)]) + " " + Vi() + ", " + Label();
      case 31:
        // Jumps through registers land anywhere; vi0 keeps most of them at the start.
        return std::string(Below(2) ? "jr " : "jalr vi15, ") + (Below(2) ? "vi0" : Vi());
      default:
        return "nop";
    }
  }

  std::mt19937 random_;
  int pairs_;
};

}  // namespace vujit_test
