#include "platform/zeroed_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace ps2host::platform {
namespace {

// Blocks are freed and taken again, so a second block may get the first one's pages back:
// it must still read zero where the first was written.
TEST(ZeroedPages, EveryByteStartsZeroEvenWhereAnEarlierBlockWrote) {
  constexpr size_t kBytes = (8u << 20) + 123;  // not a whole number of pages
  for (int round = 0; round < 2; ++round) {
    ZeroedPages block(kBytes);
    ASSERT_NE(block.get(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.get()) % 4096, 0u);
    EXPECT_EQ(block.size(), kBytes);
    EXPECT_TRUE(std::all_of(block.get(), block.get() + kBytes, [](uint8_t b) { return b == 0; }));
    std::fill(block.get(), block.get() + kBytes, uint8_t{0xA5});
    EXPECT_EQ(block[kBytes - 1], 0xA5);
  }
}

TEST(ZeroedPages, MovesOwnershipAndEmptyBlocksHoldNothing) {
  ZeroedPages empty(0);
  EXPECT_EQ(empty.get(), nullptr);
  ZeroedPages first(4096);
  first[7] = 9;
  uint8_t* const pages = first.get();
  ZeroedPages second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), pages);
  EXPECT_EQ(second[7], 9);
  ZeroedPages third(64);
  third = std::move(second);
  EXPECT_EQ(third.get(), pages);
  EXPECT_EQ(third.size(), 4096u);
}

TEST(ZeroedPages, ABlockLargerThanTheAddressSpaceIsABadAlloc) {
  EXPECT_THROW(ZeroedPages(size_t{1} << 62), std::bad_alloc);
}

}  // namespace
}  // namespace ps2host::platform
