/*
 * Lists, for four event flag scenarios, the records each must produce, and has ExpectLibraryCases
 * check them against the "event_flags" fixture. A record is a letter and a value, and the letters
 * repeat within a case, so the lists are kept as sequences and not as maps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/iop/kernel_library_cases.h"

namespace ps2host::iop {
namespace {

using testing::ExpectLibraryCases;
using testing::LibraryCase;

// The cases are numbered 0 to 3. In the first, one waiter gets 0 and bits of 1, while B and C both
// end with -418 because the bit was already cleared.
TEST(EventFlagsTest, FixtureCases) {
  const std::vector<LibraryCase> cases = {
      {"AND with clear on one bit: only the lowest id wakes, the others see the bit cleared",
       0,
       {},
       {{'A', 0},
        {'a', 1},
        {'s', 0},
        {'k', 0},
        {'B', -418},
        {'b', 0xDEAD},
        {'r', 0},
        {'C', -418},
        {'c', 0xDEAD},
        {'r', 0}}},
      {"an empty pattern satisfies AND at once and OR never",
       1,
       {},
       {{'z', 0}, {'s', 0}, {'A', -418}, {'r', 0}}},
      {"OR wakes on any bit, AND on all, each with the bits as they were; clear keeps a1's bits",
       2,
       {{100, 3500}},
       {{'T', 1000},
        {'t', 0},
        {'T', 2000},
        {'t', 0},
        {'A', 0},
        {'a', 5},
        {'A', 2000},
        {'T', 3000},
        {'t', 0},
        {'k', 0xF0},
        {'B', 0},
        {'b', 7},
        {'B', 3000}}},
      {"polls, status words, unknown ids, waits from a handler, a deleted flag's waiter",
       3,
       {},
       {{'p', -421}, {'p', 0},    {'q', 5},    {'k', 1},    {'a', 0x200}, {'o', 0},    {'i', 0},
        {'n', 0},    {'x', -409}, {'x', -409}, {'x', -409}, {'x', -409},  {'x', -409}, {'x', 0},
        {'h', -417}, {'h', 0},    {'h', 0},    {'d', 0},    {'W', -418},  {'d', 0}}},
  };
  ExpectLibraryCases("event_flags", cases);
}

}  // namespace
}  // namespace ps2host::iop
