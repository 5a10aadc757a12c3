/*
 * Checks the IOP's C string library by calling its handlers the way a guest would: by library name
 * and export index, with arguments in $a0 to $a2 and the answer in $v0. Strings are written
 * straight into the TestVm's bytes and the handlers get their IOP addresses, so a test can check
 * both the returned address and the bytes left behind. Accesses outside RAM surface as a text
 * through FailureOf; the other calls must finish with kDone.
 */
#include "iop/string_handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "iop/handler_table.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using testing::FailureOf;
using testing::TestVm;

constexpr uint32_t kS1 = 0x1000;
constexpr uint32_t kS2 = 0x2000;
constexpr uint32_t kOut = 0x3000;

struct StringTest : ::testing::Test {
  // Indexes RAM directly, so the address must be a plain offset without segment bits or mirrors.
  // The NUL is copied too, but bytes of a longer earlier text stay behind it.
  void Put(uint32_t at, const std::string& text) {
    std::memcpy(&t.bytes[at], text.c_str(), text.size() + 1);
  }
  // Stops at the first NUL, so results with NULs inside are compared through a std::string of
  // explicit length instead.
  std::string At(uint32_t at) const { return reinterpret_cast<const char*>(&t.bytes[at]); }
  uint32_t Call(const char* library, int index, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    Context c;
    c.gpr[kA0] = a0;
    c.gpr[kA1] = a1;
    c.gpr[kA2] = a2;
    EXPECT_EQ(FindHandler(library, index)(t.vm, c), Outcome::kDone);
    return c.gpr[kV0];
  }
  uint32_t Sysclib(int index, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0) {
    return Call("sysclib", index, a0, a1, a2);
  }
  TestVm t;
};

TEST_F(StringTest, SearchesAnswerIopAddresses) {
  Put(kS1, "kestrune");
  Put(kS2, "");
  // In "kestrune" the e's are at offsets 1 and 7 and the NUL at 8. 0x7300 has the low byte 0, so
  // it finds the NUL and not the 's' (0x73) at offset 2.
  const struct {
    const char* name;
    int index;
    uint32_t a0, a1, expected;
  } cases[] = {
      {"strchr first e", 21, kS1, 'e', kS1 + 1},
      {"strchr of NUL is the end", 21, kS1, 0, kS1 + 8},
      {"strchr only the low byte counts", 21, kS1, 0x7300, kS1 + 8},
      {"strchr absent", 21, kS1, 'z', 0},
      {"strrchr last e", 32, kS1, 'e', kS1 + 7},
      {"strrchr of NUL is the end", 32, kS1, 0, kS1 + 8},
      {"strrchr in an empty string", 32, kS2, 'e', 0},
      {"strlen", 27, kS1, 0, 8},
      {"strlen empty", 27, kS2, 0, 0},
      {"_toupper", 6, 'q', 0, 'Q'},
      {"_toupper leaves other bytes", 6, 0x1E7, 0, 0xE7},
      {"_tolower", 7, 'Q', 0, 'q'},
      {"_tolower leaves digits", 7, '7', 0, '7'},
  };
  for (const auto& k : cases) EXPECT_EQ(Sysclib(k.index, k.a0, k.a1), k.expected) << k.name;
  Put(kS2, "run");
  // "run" starts at offset 4. An empty needle matches at the start, and a needle one character
  // longer than the text is absent.
  EXPECT_EQ(Sysclib(34, kS1, kS2), kS1 + 4);
  Put(kS2, "");
  EXPECT_EQ(Sysclib(34, kS1, kS2), kS1);
  Put(kS2, "kestrune2");
  EXPECT_EQ(Sysclib(34, kS1, kS2), 0u);
}

TEST_F(StringTest, ComparisonsFollowTheHostFunctions) {
  Put(kS1, "abc\xF0");
  Put(kS2, "abd");
  // $v0 is unsigned, so the cast is needed before a negative answer can show; only the sign is
  // checked.
  EXPECT_LT(static_cast<int32_t>(Sysclib(22, kS1, kS2)), 0);
  EXPECT_GT(static_cast<int32_t>(Sysclib(22, kS2, kS1)), 0);
  EXPECT_EQ(Sysclib(29, kS1, kS2, 2), 0u);
  EXPECT_LT(static_cast<int32_t>(Sysclib(29, kS1, kS2, 3)), 0);
  // n = 0 reads nothing: not even a pointer outside RAM.
  EXPECT_EQ(Sysclib(29, 0x1F801000, 0x1F801000, 0), 0u);
  // memcmp and bcmp compare bytes as unsigned.
  Put(kS2, "abc\x10");
  // 0xF0 against 0x10 is 240 against 16, hence positive; as signed chars it would be -16 against
  // 16 and the sign would flip.
  EXPECT_GT(static_cast<int32_t>(Sysclib(11, kS1, kS2, 4)), 0);
  EXPECT_GT(static_cast<int32_t>(Sysclib(15, kS1, kS2, 4)), 0);
  EXPECT_EQ(Sysclib(11, kS1, kS2, 3), 0u);
  EXPECT_EQ(Sysclib(11, 0x1F801000, kS2, 0), 0u);
}

TEST_F(StringTest, CopiesWriteWholeRangesAndOverlapLikeMemmove) {
  Put(kS1, "0123456789");
  // The ranges overlap by eight bytes. A plain forward copy would read bytes it had just written
  // and spread the first '0' over the whole text.
  EXPECT_EQ(Sysclib(13, kS1 + 1, kS1, 9), kS1 + 1);  // memmove, dst = src + 1
  EXPECT_EQ(At(kS1), "0012345678");
  Put(kS1, "0123456789");
  EXPECT_EQ(Sysclib(16, kS1, kS1 + 2, 4), 0u);  // bcopy: source first
  EXPECT_EQ(At(kS1), "0101236789");
  EXPECT_EQ(Sysclib(14, kOut, 0x141, 5), kOut);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[kOut]), 5), "AAAAA");
  EXPECT_EQ(Sysclib(17, kOut + 1, 3), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[kOut]), 5),
            std::string("A\0\0\0A", 5));

  Put(kS1, "IOP ");
  Put(kS2, "strings");
  EXPECT_EQ(Sysclib(20, kS1, kS2), kS1);
  EXPECT_EQ(At(kS1), "IOP strings");
  EXPECT_EQ(Sysclib(23, kOut, kS2), kOut);
  EXPECT_EQ(At(kOut), "strings");

  // strncpy pads with NULs to exactly n bytes and stops at n.
  std::memset(&t.bytes[kOut], 'x', 16);
  EXPECT_EQ(Sysclib(30, kOut, kS2, 10), kOut);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[kOut]), 11),
            std::string("strings\0\0\0x", 11));
  std::memset(&t.bytes[kOut], 'x', 16);
  Sysclib(30, kOut, kS2, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[kOut]), 4), "strx");
}

TEST_F(StringTest, RangesThatLeaveRamEndTheRun) {
  Put(kS1, "abcdef");
  // RAM ends at 0x00200000, so two of the four bytes would fall outside.
  EXPECT_THAT(FailureOf([&] { Sysclib(12, 0x001FFFFE, kS1, 4); }),
              ::testing::HasSubstr("a write of"));
  EXPECT_THAT(FailureOf([&] { Sysclib(12, kOut, 0x1F801000, 4); }),
              ::testing::HasSubstr("a read of"));
  EXPECT_THAT(FailureOf([&] { Sysclib(23, 0x001FFFFC, kS1); }), ::testing::HasSubstr("a write of"));
  EXPECT_THAT(FailureOf([&] { Sysclib(30, 0x1F800000, kS1, 2); }),
              ::testing::HasSubstr("a write of"));
  // Length 0 touches nothing.
  EXPECT_EQ(FailureOf([&] { Sysclib(12, 0x1F801000, 0x1F801000, 0); }), "");
  // A string ends where RAM (its last mirror) ends, silently.
  std::memset(&t.bytes[kRamBytes - 4], 'q', 4);
  // These are the last four bytes of the mirror that ends at 0x00800000. No NUL follows the four
  // 'q's, and the end of RAM takes its place.
  EXPECT_EQ(Sysclib(27, 0x007FFFFC), 4u);
}

TEST_F(StringTest, StringsLongerThanTheirLimitAreCut) {
  std::memset(&t.bytes[0x10000], 'n', 1048576 + 10);
  EXPECT_EQ(Sysclib(27, 0x10000), 1048576u);
}

TEST_F(StringTest, NumberConversionsSaturateLikeA32BitHost) {
  const struct {
    const char* text;
    int index;
    uint32_t base;
    uint32_t value;
    uint32_t consumed;
  } cases[] = {
      {"  -12xyz", 36, 10, static_cast<uint32_t>(-12), 5},
      {"99999999999", 36, 10, 0x7FFFFFFF, 11},
      {"-99999999999", 36, 10, 0x80000000, 12},
      {"0x7f", 36, 0, 0x7F, 4},
      {"0777", 36, 0, 0777, 4},
      {"zz", 36, 36, 36 * 35 + 35, 2},
      {"nothing", 36, 10, 0, 0},
      {"12", 36, 1, 0, 0},  // no such base
      {"4294967295", 38, 10, 0xFFFFFFFF, 10},
      {"4294967296", 38, 10, 0xFFFFFFFF, 10},
      {"-5", 38, 10, 0xFFFFFFFB, 2},
      {"-99999999999", 38, 10, 0xFFFFFFFF, 12},
      {"ff", 38, 16, 0xFF, 2},
  };
  for (const auto& k : cases) {
    Put(kS1, k.text);
    // A filled end word shows whether the handler wrote it. Without a conversion it must hold the
    // start of the text, as for "nothing"; "  -12xyz" gives 5: two blanks, the sign and two
    // digits.
    t.Put(kOut, 0xDEADBEEF);
    EXPECT_EQ(Sysclib(k.index, kS1, kOut, k.base), k.value) << k.text;
    EXPECT_EQ(t.Get(kOut), kS1 + k.consumed) << k.text;
  }
  // Only 256 characters are read.
  Put(kS1, std::string(300, '1'));
  Sysclib(38, kS1, kOut, 10);
  EXPECT_EQ(t.Get(kOut), kS1 + 256);
  // No end pointer: nothing is written; a bad one ends the run.
  EXPECT_EQ(Sysclib(36, kS1, 0, 10), 0x7FFFFFFFu);
  EXPECT_THAT(FailureOf([&] { Sysclib(36, kS1, 0x1F801000, 10); }),
              ::testing::HasSubstr("a write of"));
}

TEST_F(StringTest, TheCtypeTableIsMadeOnceWithTheClassBits) {
  const uint32_t table = Sysclib(8, 0);
  ASSERT_NE(table, 0u);
  EXPECT_EQ(Sysclib(8, 0), table);
  const auto bits = [&](int c) { return t.bytes[RamOffset(table) + c]; };
  // One character can have several bits: 'A' is 0x41, upper case 0x01 with hex digit 0x40, and a
  // tab is 0x28, control 0x20 with space 0x08.
  EXPECT_EQ(bits(' '), 0x88);
  EXPECT_EQ(bits('A'), 0x41);
  EXPECT_EQ(bits('G'), 0x01);
  EXPECT_EQ(bits('z'), 0x02);
  EXPECT_EQ(bits('7'), 0x44);
  EXPECT_EQ(bits('!'), 0x10);
  EXPECT_EQ(bits('\t'), 0x28);
  EXPECT_EQ(bits(127), 0x20);
  EXPECT_EQ(bits(0), 0x20);
  EXPECT_EQ(bits(200), 0x00);
  for (int c = 0; c < 128; ++c) {
    EXPECT_EQ((bits(c) & 0x04) != 0, std::isdigit(c) != 0) << c;
    EXPECT_EQ((bits(c) & 0x10) != 0, std::ispunct(c) != 0) << c;
    EXPECT_EQ((bits(c) & 0x40) != 0, std::isxdigit(c) != 0) << c;
  }
}

}  // namespace
}  // namespace ps2host::iop
