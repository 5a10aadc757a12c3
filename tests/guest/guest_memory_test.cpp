/*
 * Checks guest address translation and the load and store routines against the host memory behind
 * the bus. Table rows pair a guest address with the host bytes it must reach, and the tests write
 * through one side and read through the other. The unaligned routines are compared with byte-wise
 * models kept here. The bus is a single shared instance, so a test writes the bytes it expects to
 * load just before it loads them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/guest_memory.h"

namespace {

using ps2host::EeBus;

EeBus& Bus() { return EeBus::Instance(); }

TEST(GuestMemoryTest, BasesArePublishedWithTheBus) {
  EXPECT_EQ(ps2host::GuestRamBase, Bus().Ram());
  EXPECT_EQ(ps2host::ScratchpadBase, Bus().Scratchpad());
}

// The whole access has to fit, not just its first byte: two bytes at 0x70003FFE end exactly at the
// scratchpad's 16 KB limit, while two bytes one address later give null. Null also covers device
// registers, so by itself it does not mean that the address is invalid.
TEST(GuestMemoryTest, GuestPointerForms) {
  uint8_t* ram = Bus().Ram();
  uint8_t* spr = Bus().Scratchpad();
  const struct {
    uint32_t address;
    uint32_t size;
    uint8_t* expected;
  } cases[] = {
      {0x00001000, 4, ram + 0x1000},    {0x20001000, 4, ram + 0x1000},  // uncached mirror
      {0x30001000, 4, ram + 0x1000},                               // uncached accelerated mirror
      {0x80001000, 4, ram + 0x1000},                               // kseg0
      {0xA0001000, 4, ram + 0x1000},                               // kseg1
      {0x01FFFFFC, 4, ram + 0x1FFFFFC}, {0x01FFFFFD, 4, nullptr},  // runs past the 32 MB
      {0x02000000, 1, nullptr},         {0x70000000, 8, spr},
      {0x70003FFE, 2, spr + 0x3FFE},    {0x70003FFF, 2, nullptr},
      {0x70004000, 1, nullptr},         {0x10000000, 4, nullptr},  // device registers: the bus
      {0x40001000, 4, nullptr},         {0xC0001000, 4, nullptr},
      {0xF0000000, 4, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ps2host::GuestPointer(c.address, c.size), c.expected) << std::hex << c.address;
  }
}

// One row per access: width, signedness and the path it must take (or the fault it must raise).
TEST(GuestMemoryTest, LoadsAndStoresTakeTheirPaths) {
  enum class Expect { kValue, kReadFault, kWriteFault };
  struct Case {
    const char* what;
    uint32_t address;
    int width;
    bool isSigned;
    Expect expect;
    // Null in the rows that must fault; the seeding step below relies on that to skip them.
    uint8_t* bytes;  // where the value lives when it is served
  };
  uint8_t* ram = Bus().Ram();
  uint8_t* spr = Bus().Scratchpad();
  uint8_t* iop = Bus().IopRam();
  const Case cases[] = {
      {"lb ram", 0x00000100, 1, true, Expect::kValue, ram + 0x100},
      {"lbu ram end", 0x01FFFFFF, 1, false, Expect::kValue, ram + 0x1FFFFFF},
      {"lh ram end", 0x01FFFFFE, 2, true, Expect::kValue, ram + 0x1FFFFFE},
      {"lhu past ram", 0x01FFFFFF, 2, false, Expect::kReadFault, nullptr},
      {"lw ram end", 0x01FFFFFC, 4, true, Expect::kValue, ram + 0x1FFFFFC},
      {"lw past ram", 0x01FFFFFD, 4, true, Expect::kReadFault, nullptr},
      {"lwu kseg0", 0x80001000, 4, false, Expect::kValue, ram + 0x1000},
      {"lw kseg1", 0xA0001000, 4, true, Expect::kValue, ram + 0x1000},
      {"lw mirror 2", 0x20001000, 4, true, Expect::kValue, ram + 0x1000},
      {"lw mirror 3", 0x30001000, 4, true, Expect::kValue, ram + 0x1000},
      {"ld ram end", 0x01FFFFF8, 8, false, Expect::kValue, ram + 0x1FFFFF8},
      {"ld past ram", 0x01FFFFF9, 8, false, Expect::kReadFault, nullptr},
      {"lw misaligned", 0x00001002, 4, true, Expect::kValue, ram + 0x1002},
      {"lh scratchpad end", 0x70003FFE, 2, true, Expect::kValue, spr + 0x3FFE},
      {"lh past scratchpad", 0x70003FFF, 2, true, Expect::kReadFault, nullptr},
      {"ld scratchpad end", 0x70003FF8, 8, false, Expect::kValue, spr + 0x3FF8},
      {"lw iop ram via bus", 0x1C000010, 4, true, Expect::kValue, iop + 0x10},
      {"lw nowhere", 0x05000000, 4, true, Expect::kReadFault, nullptr},
  };
  // The top bit is set in the low 1, 2 and 4 bytes alike (0xFF, 0xEEFF, 0xCCDDEEFF), so every
  // signed row has to show sign extension and every unsigned row its absence.
  const uint64_t pattern = 0x8899AABBCCDDEEFFull;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies the pattern's low bytes, as the host is little-endian; the expected value below is
    // masked to match.
    if (c.bytes != nullptr) std::memcpy(c.bytes, &pattern, c.width);
    // Kept empty until a load returns, so that a fault cannot be mistaken for a loaded zero.
    std::optional<uint64_t> loaded;
    bool faulted = false;
    try {
      switch (c.width) {
        case 1:
          loaded = c.isSigned ? lifted::Lb(c.address) : lifted::Lbu(c.address);
          break;
        case 2:
          loaded = c.isSigned ? lifted::Lh(c.address) : lifted::Lhu(c.address);
          break;
        case 4:
          loaded = c.isSigned ? lifted::Lw(c.address) : lifted::Lwu(c.address);
          break;
        default:
          loaded = lifted::Ld(c.address);
          break;
      }
    } catch (const ps2host::MemoryFault& fault) {
      faulted = true;
      EXPECT_FALSE(fault.write);
      // The fault carries the start of the access with its kernel segment masked off, not the
      // first byte out of range: the two-byte load at 0x01FFFFFF reports 0x01FFFFFF, although only
      // its second byte lies past RAM.
      EXPECT_EQ(fault.address, EeBus::MaskKernelSegment(c.address));
    }
    if (c.expect != Expect::kValue) {
      EXPECT_TRUE(faulted);
      // The store fails the same way, with the write flag.
      try {
        c.width == 8   ? lifted::Sd(c.address, 1)
        : c.width == 4 ? lifted::Sw(c.address, 1)
        : c.width == 2 ? lifted::Sh(c.address, 1)
                       : lifted::Sb(c.address, 1);
        ADD_FAILURE() << "store did not fault";
      } catch (const ps2host::MemoryFault& fault) {
        EXPECT_TRUE(fault.write);
      }
      // Rows that fault have no host bytes, and the checks below read through that pointer.
      continue;
    }
    ASSERT_TRUE(loaded.has_value());
    const int bits = 8 * c.width;
    // A full doubleword is handled apart because shifting a 64-bit value by 64 is undefined. For
    // two bytes the mask is 0xFFFF and leaves 0xEEFF.
    uint64_t expected = bits == 64 ? pattern : pattern & ((uint64_t{1} << bits) - 1);
    if (c.isSigned && bits < 64 && (expected >> (bits - 1)) != 0) {
      // Fills everything above the value with ones: lh turns 0xEEFF into 0xFFFFFFFFFFFFEEFF, while
      // lhu keeps 0xEEFF.
      expected |= ~uint64_t{0} << bits;
    }
    EXPECT_EQ(*loaded, expected);
    // A store of the same width writes exactly its bytes there.
    const uint64_t stored = 0x0123456789ABCDEFull;
    // At most 12 bytes, the size of both arrays. A new row therefore needs four readable host
    // bytes in front of its own, and a wider access needs larger arrays.
    const size_t window = 4 + c.width;  // the value's bytes and the four before them
    uint8_t before[12];
    std::memcpy(before, c.bytes - 4, window);
    switch (c.width) {
      case 1:
        lifted::Sb(c.address, stored);
        break;
      case 2:
        lifted::Sh(c.address, stored);
        break;
      case 4:
        lifted::Sw(c.address, stored);
        break;
      default:
        lifted::Sd(c.address, stored);
        break;
    }
    uint8_t after[12];
    // Turns the snapshot into the expected image: the value goes in after the first four bytes,
    // which must come through the store unchanged.
    std::memcpy(before + 4, &stored, c.width);
    std::memcpy(after, c.bytes - 4, window);
    EXPECT_EQ(0, std::memcmp(before, after, window));
  }
}

TEST(GuestMemoryTest, WriteWatchSendsStoresToTheBusAndKeepsLoadsFast) {
  EeBus& bus = Bus();
  const uint32_t address = 0x00400000;
  bus.writeWatch = {address};
  // The address list and this flag are set separately, and both outlive the test, so both are put
  // back below.
  ps2host::WriteWatchActive = true;
  testing::internal::CaptureStderr();
  lifted::Sw(address, 0x11223344);
  // Loaded while the watch is still on: the value shows that the watched store reached memory as
  // well as being printed.
  const uint64_t loaded = lifted::Lwu(address);
  const std::string printed = testing::internal::GetCapturedStderr();
  ps2host::WriteWatchActive = false;
  bus.writeWatch.clear();
  EXPECT_EQ(loaded, 0x11223344u);
  EXPECT_NE(printed.find("[write] 0x00400000 <- 0x11223344 (4 bytes)"), std::string::npos)
      << printed;
}

// Independent byte-wise models of the unaligned instructions (little-endian): LDL fills the
// register's high bytes from the address downwards, LDR its low bytes upwards; SWL/SDL store the
// register's high bytes downwards from the address, SWR/SDR its low bytes upwards.
uint64_t ModelLdl(const uint8_t* memory, uint32_t a, uint64_t old) {
  uint64_t result = old;
  // With a & 7 equal to 2, the bytes at a, a-1 and a-2 go to register bytes 7, 6 and 5, and the
  // low five keep their old value. At 7 the whole register is replaced.
  for (uint32_t i = 0; i <= (a & 7); ++i) {
    const uint32_t byte = 7 - i;
    result &= ~(uint64_t{0xFF} << (8 * byte));
    result |= uint64_t{memory[a - i]} << (8 * byte);
  }
  return result;
}

uint64_t ModelLdr(const uint8_t* memory, uint32_t a, uint64_t old) {
  uint64_t result = old;
  // With a & 7 equal to 2, six bytes starting at a fill register bytes 0 to 5, and the top two
  // keep their old value.
  for (uint32_t i = 0; i < 8 - (a & 7); ++i) {
    result &= ~(uint64_t{0xFF} << (8 * i));
    result |= uint64_t{memory[a + i]} << (8 * i);
  }
  return result;
}

// The width w must be a power of two, because w - 1 serves as the offset mask. With w = 4 and
// offset 1, v >> 24 goes to a and v >> 16 to a - 1; the narrowing to a byte drops the higher bits.
void ModelStoreLeft(uint8_t* memory, uint32_t a, uint64_t v, uint32_t w) {
  for (uint32_t i = 0; i <= (a & (w - 1)); ++i) memory[a - i] = v >> (8 * (w - 1 - i));
}

// The counterpart of the left store: a right store at a and a left store at a + w - 1 together
// write all w bytes of an unaligned value, each byte once unless a is aligned.
void ModelStoreRight(uint8_t* memory, uint32_t a, uint64_t v, uint32_t w) {
  for (uint32_t i = 0; i < w - (a & (w - 1)); ++i) memory[a + i] = v >> (8 * i);
}

TEST(GuestMemoryTest, UnalignedRoutinesAtEveryByteOffset) {
  // RAM through the fast path, and the scratchpad's last doubleword.
  for (const uint32_t base : {0x00002000u, 0x70003FF8u}) {
    uint8_t* host = ps2host::GuestPointer(base, 8);
    ASSERT_NE(host, nullptr);
    // No byte repeats within this array, nor within either register value below, so a byte that
    // lands in the wrong position shows up.
    const uint8_t memory[8] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87};
    const uint64_t old = 0xF0E1D2C3B4A59687ull;
    const uint64_t value = 0x0102030405060708ull;
    for (uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(testing::Message() << std::hex << base << " offset " << k);
      std::memcpy(host, memory, 8);
      EXPECT_EQ(lifted::Ldl(base + k, old), ModelLdl(memory - base, base + k, old));
      EXPECT_EQ(lifted::Ldr(base + k, old), ModelLdr(memory - base, base + k, old));
      // For the four-byte width, offsets 0 to 7 run over both words of the doubleword, so a store
      // that picks the wrong word is noticed.
      for (const uint32_t width : {4u, 8u}) {
        uint8_t expected[8];
        std::memcpy(expected, memory, 8);
        std::memcpy(host, memory, 8);
        ModelStoreLeft(expected - base, base + k, value, width);
        lifted::StoreLeft(base + k, value, width);
        EXPECT_EQ(0, std::memcmp(host, expected, 8)) << "store left, width " << width;
        // Both copies start afresh, or the left store's bytes would hide what the right store
        // does.
        std::memcpy(expected, memory, 8);
        std::memcpy(host, memory, 8);
        ModelStoreRight(expected - base, base + k, value, width);
        lifted::StoreRight(base + k, value, width);
        EXPECT_EQ(0, std::memcmp(host, expected, 8)) << "store right, width " << width;
      }
    }
  }
}

TEST(GuestMemoryTest, UnalignedEdgesNamedByTheContract) {
  uint8_t* host = ps2host::GuestPointer(0x3000, 8);
  const uint64_t doubleword = 0x1122334455667788ull;
  std::memcpy(host, &doubleword, 8);
  EXPECT_EQ(lifted::Ldl(0x3007, 0), doubleword);
  // Offset 0 is the shortest case: only the byte at 0x3000, which is 0x88, enters the register, at
  // the top.
  EXPECT_EQ(lifted::Ldl(0x3000, 0xAAAAAAAAAAAAAAAAull), 0x88AAAAAAAAAAAAAAull);
  EXPECT_EQ(lifted::Ldr(0x3000, 0xAAAAAAAAAAAAAAAAull), doubleword);
  std::memset(host, 0, 8);
  lifted::StoreLeft(0x3000, 0xA1B2C3D4, 4);  // one byte: the value's top byte
  EXPECT_EQ(host[0], 0xA1);
  EXPECT_EQ(host[1], 0);
  lifted::StoreRight(0x3000, 0xA1B2C3D4, 4);  // all four
  uint32_t word;
  std::memcpy(&word, host, 4);
  EXPECT_EQ(word, 0xA1B2C3D4u);
}

TEST(GuestMemoryTest, UnalignedAccessesWithoutStorageFault) {
  try {
    lifted::StoreLeft(0x02000001, 0xFFFFFFFF, 4);
    ADD_FAILURE() << "no fault";
  } catch (const ps2host::MemoryFault& fault) {
    // The store touches 0x02000001 and 0x02000000, and the fault names the start of the aligned
    // word, not the address that was passed.
    EXPECT_EQ(fault.address, 0x02000000u);
    EXPECT_TRUE(fault.write);
  }
  EXPECT_THROW(lifted::Ldr(0x02000003, 0), ps2host::MemoryFault);
}

}  // namespace
