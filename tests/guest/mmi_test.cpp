/*
 * Checks the packed byte add and subtract, which treat a 128-bit value, held as two 64-bit halves,
 * as sixteen separate 8-bit lanes. Fixed cases cover the wrap-around at lane edges, and random
 * values are then compared with a plain model that works on one lane at a time.
 */
#include "guest/mmi.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Halves {
  uint64_t low, high;
};

Halves Apply(Halves a, Halves b, bool subtract) {
  Halves r{};
  lifted::MmiPackedByteAddSub(&r.low, &r.high, a.low, a.high, b.low, b.high, subtract);
  return r;
}

// One lane at a time, as the instruction is described.
uint64_t LaneByLane(uint64_t a, uint64_t b, bool subtract) {
  uint64_t result = 0;
  for (int lane = 0; lane < 8; ++lane) {
    const auto x = static_cast<uint8_t>(a >> (8 * lane));
    const auto y = static_cast<uint8_t>(b >> (8 * lane));
    // The operands are promoted to int, so 1 - 2 gives -1, and the cast brings it back to 0xFF
    // without touching the next lane.
    const auto r = static_cast<uint8_t>(subtract ? x - y : x + y);
    result |= static_cast<uint64_t>(r) << (8 * lane);
  }
  return result;
}

TEST(MmiTest, LanesWrapWithoutCarryOrBorrow) {
  // The row 0x100 - 1 tells lanes from a plain subtraction: lane 0 wraps to 0xFF and lane 1 keeps
  // its 1, giving 0x1FF, where a 64-bit borrow would give 0xFF.
  struct Case {
    uint64_t a, b;
    bool subtract;
    uint64_t want;
  } const kCases[] = {
      {0x00000000000000FF, 0x0000000000000001, false, 0x0000000000000000},
      {0x00000000000000FF, 0x0000000000000001, true, 0x00000000000000FE},
      {0x0000000000000001, 0x0000000000000002, true, 0x00000000000000FF},
      {0x0000000000000100, 0x0000000000000001, true, 0x00000000000001FF},
      {0xFFFFFFFFFFFFFFFF, 0x0101010101010101, false, 0x0000000000000000},
      {0x0000000000000000, 0x0101010101010101, true, 0xFFFFFFFFFFFFFFFF},
      {0x8080808080808080, 0x8080808080808080, false, 0x0000000000000000},
      {0x7F7F7F7F7F7F7F7F, 0x0101010101010101, false, 0x8080808080808080},
      {0x8000000000000000, 0x0100000000000000, true, 0x7F00000000000000},
  };
  for (const Case& c : kCases) {
    const Halves low = Apply({c.a, 0}, {c.b, 0}, c.subtract);
    EXPECT_EQ(low.low, c.want) << std::hex << c.a << (c.subtract ? " - " : " + ") << c.b;
    // A carry out of the top lane of the low half must not reach the high half.
    EXPECT_EQ(low.high, 0u);
    // The high half is computed the same way and on its own.
    const Halves high = Apply({0x0102030405060708, c.a}, {0, c.b}, c.subtract);
    EXPECT_EQ(high.high, c.want);
    EXPECT_EQ(high.low, 0x0102030405060708u);
  }
}

TEST(MmiTest, MatchesLaneByLaneOverRandomValues) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 engine(99);
  for (int i = 0; i < 5000; ++i) {
    const Halves a{engine(), engine()};
    const Halves b{engine(), engine()};
    for (const bool subtract : {false, true}) {
      const Halves r = Apply(a, b, subtract);
      ASSERT_EQ(r.low, LaneByLane(a.low, b.low, subtract));
      ASSERT_EQ(r.high, LaneByLane(a.high, b.high, subtract));
    }
  }
}

}  // namespace
