// The float routines' short paths against the exact form they replace (tests/guest/
// float_reference.h): a table of edge operands, every pair of them, and a large random set, in
// every float mode the routines run under.

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "guest/context.h"
#include "guest/cop2.h"
#include "guest/ee_float.h"
#include "guest/fmac.h"
#include "guest/fmac_op.h"
#include "guest/fpu.h"
#include "guest/vu0_macro.h"
#include "guest/vu0_macro_float_mode.h"
#include "tests/guest/cop2_test_support.h"
#include "tests/guest/float_oracle.h"
#include "tests/guest/float_reference.h"

namespace {

using namespace ks2test;

// MXCSR after the call, from the given one, so that both the mode and the flags the call raised
// are compared.
template <typename Call>
unsigned ControlWordAfter(unsigned mode, Call call) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(mode);
  call();
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  return after;
}

class ExactFloatScope final {
 public:
  explicit ExactFloatScope(bool exact) : saved_(lifted::ExactFloat) { lifted::ExactFloat = exact; }
  ~ExactFloatScope() { lifted::ExactFloat = saved_; }
  ExactFloatScope(const ExactFloatScope&) = delete;
  ExactFloatScope& operator=(const ExactFloatScope&) = delete;

 private:
  bool saved_;
};

// Magnitudes the rules treat apart, with both signs and their neighbours: zeros, denormals, the
// smallest normals, 1.0, the largest finite values, infinities and NaNs, and the factors and terms
// whose results land one step either side of the overflow and underflow limits.
std::vector<uint32_t> EdgeOperands() {
  const uint32_t kMagnitudes[] = {
      0x00000000, 0x00000001, 0x00400000, 0x007FFFFF,  // zero, denormals
      0x00800000, 0x00800001, 0x00FFFFFF, 0x01000000,  // smallest normals
      0x3F800000, 0x3F800001, 0x3FFFFFFF, 0x40400000,  // 1, 1 + ulp, 3
      0x33800000, 0x33800001, 0x337FFFFF,              // half an ulp of 1, either side
      0x1F800000, 0x1F7FFFFF, 0x20000000,              // squares near the smallest normal
      0x5F800000, 0x5F7FFFFF, 0x5F800001,              // squares near 2^128
      0x3F000000, 0x3EFFFFFF, 0x40000000,              // halving and doubling
      0x73800000, 0x737FFFFF, 0x73000000,              // half an ulp of FLT_MAX, either side
      0x7F7FFFFF, 0x7F7FFFFE, 0x7F000000,              // largest finite values
      0x7F800000, 0x7F800001, 0x7FC00000, 0x7FFFFFFF,  // infinity, NaNs
  };
  std::vector<uint32_t> operands;
  for (const uint32_t magnitude : kMagnitudes) {
    operands.push_back(magnitude);
    operands.push_back(magnitude | 0x80000000u);
  }
  return operands;
}

// Random pairs: the pattern classes of the oracle, raw bits, and operands a few exponents apart
// whose sums and differences round at the last bit.
class PairSource {
 public:
  explicit PairSource(uint32_t seed) : patterns_(seed), engine_(seed + 1) {}

  void Next(uint32_t* a, uint32_t* b) {
    switch (engine_() % 4) {
      case 0:
        *a = patterns_.Next();
        *b = patterns_.Next();
        return;
      case 1:
        *a = engine_();
        *b = engine_();
        return;
      default: {
        const uint32_t exponent = 1 + engine_() % 254;
        const uint32_t gap = engine_() % 32;
        *a = (engine_() & 1) << 31 | exponent << 23 | (engine_() & 0x7FFFFF);
        const uint32_t other = exponent > gap ? exponent - gap : 1 + engine_() % 254;
        *b = (engine_() & 1) << 31 | other << 23 | (engine_() & 0x7FFFFF);
        if (engine_() & 1) std::swap(*a, *b);
        return;
      }
    }
  }

 private:
  PatternSource patterns_;
  std::mt19937 engine_;
};

// Every edge pair, then count random pairs.
template <typename Visit>
void ForEachPair(uint32_t seed, int count, Visit visit) {
  const std::vector<uint32_t> edges = EdgeOperands();
  for (const uint32_t a : edges) {
    for (const uint32_t b : edges) visit(a, b);
  }
  PairSource source(seed);
  for (int i = 0; i < count; ++i) {
    uint32_t a, b;
    source.Next(&a, &b);
    visit(a, b);
  }
}

struct FpuRoutine {
  const char* name;
  uint32_t (*routine)(uint32_t, uint32_t);
  uint32_t (*exact)(uint32_t, uint32_t);
};

const FpuRoutine kFpuRoutines[] = {
    {"add", lifted::FpuAdd, reference::FpuAdd},
    {"sub", lifted::FpuSub, reference::FpuSub},
    {"mul", lifted::FpuMul, reference::FpuMul},
    {"div", lifted::FpuDiv, reference::FpuDiv},
};

// The caller's float modes a macro-mode routine meets: the host default, the VU mode itself, each
// rounding direction and each flush bit alone; each with no sticky flag and with the inexact one.
std::vector<unsigned> CallerModes() {
  const unsigned base = _mm_getcsr() & ~0xE07Fu;
  std::vector<unsigned> modes;
  for (const unsigned control :
       {0u, ps2host::kVuFloatModeBits, 0x2000u, 0x4000u, 0x6000u, 0x8000u, 0x0040u}) {
    modes.push_back(base | control);
    modes.push_back(base | control | 0x20u);
  }
  return modes;
}

// Results and the sticky flags they leave: at length in the host's default mode, the one the
// routines expect, and in each other mode as well, where they must still agree with the exact form.
TEST(FloatShortPathTest, FpuRoutinesGiveTheExactFormsResultsAndFlags) {
  const unsigned defaultMode = _mm_getcsr() & ~0x3Fu;
  for (const unsigned mode : CallerModes()) {
    const int count = mode == defaultMode ? 400000 : 20000;
    for (const bool exact : {false, true}) {
      const ExactFloatScope scope(exact);
      for (const FpuRoutine& r : kFpuRoutines) {
        int failures = 0;
        ForEachPair(31, count, [&](uint32_t a, uint32_t b) {
          uint32_t got = 0, want = 0;
          const unsigned gotFlags = ControlWordAfter(mode, [&] { got = r.routine(a, b); });
          const unsigned wantFlags = ControlWordAfter(mode, [&] { want = r.exact(a, b); });
          if ((got != want || gotFlags != wantFlags) && ++failures <= 5) {
            ADD_FAILURE() << r.name << (exact ? " (exact)" : " (console)") << std::hex << " mode 0x"
                          << mode << " 0x" << a << ", 0x" << b << ": 0x" << got << " MXCSR 0x"
                          << gotFlags << ", expected 0x" << want << " MXCSR 0x" << wantFlags;
          }
        });
        EXPECT_EQ(failures, 0) << r.name << (exact ? " (exact)" : " (console)") << std::hex
                               << " mode 0x" << mode;
      }
    }
  }
}

// Q, the rest of the context, and the caller's control word with its sticky flags: at length in
// the modes that do not round toward zero, which take the integer division, and in the others,
// which read the control word.
TEST(FloatShortPathTest, VdivGivesTheExactFormsQuotientInEveryCallerMode) {
  for (const bool exact : {false, true}) {
    const Cop2ExactScope scope(exact);
    for (const unsigned callerMode : CallerModes()) {
      const int count = (callerMode & 0xE040u) == 0 ? 400000 : 60000;
      int failures = 0;
      int lane = 0;
      ForEachPair(47, count, [&](uint32_t numerator, uint32_t divisor) {
        const uint32_t fsf = lane & 3, ftf = (lane >> 2) & 3;
        ++lane;
        lifted::Context context = lifted::MakeContext();
        SetLanes(context.vf[3], 0x11111111, 0x22222222, 0x33333333, 0x44444444);
        SetLanes(context.vf[5], 0x55555555, 0x66666666, 0x77777777, 0x88888888);
        std::memcpy(&context.vf[3][fsf], &numerator, 4);
        std::memcpy(&context.vf[5][ftf], &divisor, 4);
        lifted::Context expected = context;
        const unsigned wantMode = ControlWordAfter(
            callerMode, [&] { expected.vi[22] = reference::Vdiv(numerator, divisor); });
        const unsigned gotMode = ControlWordAfter(
            callerMode, [&] { lifted::Cop2(context, Special2(0x38, 3, 5, ftf << 2 | fsf)); });
        if ((std::memcmp(&context, &expected, sizeof context) != 0 || gotMode != wantMode) &&
            ++failures <= 5) {
          ADD_FAILURE() << std::hex << "mode 0x" << callerMode << (exact ? " exact" : "") << " 0x"
                        << numerator << " / 0x" << divisor << ": Q 0x" << context.vi[22]
                        << " MXCSR 0x" << gotMode << ", expected 0x" << expected.vi[22]
                        << " MXCSR 0x" << wantMode;
        }
      });
      EXPECT_EQ(failures, 0) << std::hex << "mode 0x" << callerMode << (exact ? " exact" : "");
    }
  }
}

// The FMAC forms a pair of operands can take: each lane holds a different mix of the pair, and the
// source, target and dest step through every value as the pairs go by.
struct FmacCase {
  lifted::Context context = lifted::MakeContext();
  uint32_t word = 0;
  ps2host::FmacOp op;
};

FmacCase MakeFmacCase(uint32_t a, uint32_t b, uint32_t previous, int index, uint32_t op) {
  FmacCase c;
  c.op.op = op;
  SetLanes(c.context.vf[1], a, b, a ^ 0x80000000u, previous);
  SetLanes(c.context.vf[2], b, a, previous, b ^ 0x80000000u);
  SetLanes(c.context.acc, previous, a, b, a);
  c.context.vi[21] = b;  // I
  c.context.vi[22] = a;  // Q
  c.op.source = static_cast<uint32_t>((index / 7) % 7);
  c.op.accumulator = (index / 49) % 2 == 1;
  const uint32_t fd = index % 5 == 0 ? 0 : 3;  // fd 0 without ACC writes nowhere
  const uint32_t dest = static_cast<uint32_t>(index / 98) % 16;
  c.word = Special1(0, fd, 1 + index % 2, 2 - index % 2, dest);
  return c;
}

// What the run routine replaced: the lanes under the mode in force, written by the same rule.
void ReferenceFmac(lifted::Context& context, uint32_t word, const ps2host::FmacOp& op) {
  ps2host::FmacOp full = op;
  full.fd = ps2host::FieldFd(word);
  full.fs = ps2host::FieldFs(word);
  full.ft = ps2host::FieldFt(word);
  full.dest = ps2host::FieldDest(word);
  ps2host::ExecuteFmac(context, full);
}

// What the lone routine adds for the arithmetic operations, lane by lane from the lanes under the
// mode in force: the MAC flag of the dest lanes (x in bits 3 and 7) and the status flag's zero
// and sign bits, replaced, with their sticky bits added.
void ReferenceFlags(lifted::Context& context, uint32_t word, const ps2host::FmacOp& op) {
  if (op.op >= ps2host::FmacOp::kMaximum) return;
  ps2host::FmacOp full = op;
  full.fs = ps2host::FieldFs(word);
  full.ft = ps2host::FieldFt(word);
  full.dest = ps2host::FieldDest(word);
  uint32_t lanes[4];
  ps2host::ComputeFmac(context, full, lanes);
  uint32_t mac = 0;
  for (int lane = 0; lane < 4; ++lane) {
    if (((full.dest >> (3 - lane)) & 1) == 0) continue;
    if ((lanes[lane] & 0x80000000u) != 0) mac |= 0x80u >> lane;
    if ((lanes[lane] & 0x7FFFFFFFu) == 0) mac |= 0x08u >> lane;
  }
  const uint32_t zero = (mac & 0x0F) != 0 ? 1 : 0;
  const uint32_t sign = (mac & 0xF0) != 0 ? 1 : 0;
  context.vi[17] = mac;
  context.vi[16] = (context.vi[16] & ~3u) | zero | sign << 1 | zero << 6 | sign << 7;
}

// The run routine in the VU mode the caller set (and in exact mode in the caller's own): the whole
// context and the control word with its sticky flags, with and without inexact already set.
TEST(FloatShortPathTest, FmacRunGivesTheExactFormsRegistersAndFlags) {
  const unsigned base = _mm_getcsr() & ~0xE07Fu;
  for (const bool exact : {false, true}) {
    const Cop2ExactScope scope(exact);
    const unsigned control = exact ? 0u : ps2host::kVuFloatModeBits;
    for (const unsigned mode : {base | control, base | control | 0x20u}) {
      int failures = 0;
      int index = 0;
      uint32_t previous = 0x3F800000;
      ForEachPair(53, 400000, [&](uint32_t a, uint32_t b) {
        for (uint32_t op = 0; op < 7; ++op) {
          FmacCase got = MakeFmacCase(a, b, previous, index, op);
          lifted::Context want = got.context;
          const unsigned wantMode =
              ControlWordAfter(mode, [&] { ReferenceFmac(want, got.word, got.op); });
          const unsigned gotMode = ControlWordAfter(
              mode, [&] { lifted::Vu0FmacNoFlags(got.context, got.word, got.op); });
          if ((std::memcmp(&got.context, &want, sizeof want) != 0 || gotMode != wantMode) &&
              ++failures <= 5) {
            ADD_FAILURE() << std::hex << "mode 0x" << mode << " op " << op << " source "
                          << got.op.source << " 0x" << a << ", 0x" << b << ": vf3.x 0x"
                          << Lane(got.context.vf[3], 0) << " acc.x 0x" << Lane(got.context.acc, 0)
                          << " MXCSR 0x" << gotMode << ", expected 0x" << Lane(want.vf[3], 0)
                          << " 0x" << Lane(want.acc, 0) << " MXCSR 0x" << wantMode;
          }
        }
        previous = a;
        ++index;
      });
      EXPECT_EQ(failures, 0) << std::hex << "mode 0x" << mode << (exact ? " exact" : "");
    }
  }
}

// The lone-instruction routine gives the VU mode's lanes whatever mode its caller is in, and
// leaves that mode as it was.
TEST(FloatShortPathTest, LoneFmacGivesTheVuModesRegistersInEveryCallerMode) {
  const Cop2ExactScope scope(false);
  for (const bool embedded : {true, false}) {
    SCOPED_TRACE(embedded ? "embedded rounding" : "built by hand");
    const EmbeddedRoundingScope road(embedded);
    for (const unsigned mode : CallerModes()) {
      const int count = (mode & 0xE040u) == 0 ? 400000 : 20000;
      int failures = 0;
      int index = 0;
      uint32_t previous = 0x3F800000;
      ForEachPair(59, count, [&](uint32_t a, uint32_t b) {
        FmacCase got = MakeFmacCase(a, b, previous, index, static_cast<uint32_t>(index % 7));
        ++index;
        previous = a;
        lifted::Context want = got.context;
        {
          const ps2host::VuFloatMode vuMode(false);
          ReferenceFlags(want, got.word, got.op);
          ReferenceFmac(want, got.word, got.op);
        }
        const unsigned gotMode =
            ControlWordAfter(mode, [&] { lifted::Vu0Fmac(got.context, got.word, got.op); });
        if ((std::memcmp(&got.context, &want, sizeof want) != 0 ||
             (gotMode & ~0x3Fu) != (mode & ~0x3Fu)) &&
            ++failures <= 5) {
          ADD_FAILURE() << std::hex << "mode 0x" << mode << " op " << got.op.op << " source "
                        << got.op.source << " 0x" << a << ", 0x" << b << ": vf3.x 0x"
                        << Lane(got.context.vf[3], 0) << " MAC 0x" << got.context.vi[17]
                        << " status 0x" << got.context.vi[16] << ", expected 0x"
                        << Lane(want.vf[3], 0) << " 0x" << want.vi[17] << " 0x" << want.vi[16]
                        << " MXCSR after 0x" << gotMode;
        }
      });
      EXPECT_EQ(failures, 0) << std::hex << "mode 0x" << mode;
    }
  }
}

}  // namespace
