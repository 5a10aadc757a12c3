/*
 * Exercises the guest's EE bus: how addresses map to memory blocks, how register handlers see
 * reads and writes, and how faults, the write watch and block copies behave. The bus is one shared
 * instance, so the fixture removes the handlers, counts and watches after each test. Memory
 * contents are not reset, so a test has to write the bytes it relies on. The last test needs no
 * handlers and checks that stores to VU micro memory raise a generation counter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ee_devices/vu.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/guest_call_stack.h"

namespace {

using ps2host::EeBus;

// Tests that install a handler get its index from Slot(), which also notes it for cleanup.
class EeBusTest : public testing::Test {
 protected:
  // Handlers in these tests capture local variables by reference, so one left installed would
  // refer to objects that no longer exist. The counts go back to 0 because tests expect exact
  // numbers.
  void TearDown() override {
    EeBus& bus = EeBus::Instance();
    for (int slot : touchedSlots_) {
      bus.readHandlers[slot] = nullptr;
      bus.writeHandlers[slot] = nullptr;
      bus.readCounts[slot] = 0;
      bus.writeCounts[slot] = 0;
    }
    bus.writeWatch.clear();
  }
  // Pass register addresses only: RegisterSlot returns -1 for others, and TearDown uses the noted
  // number as an index. Noting the same slot twice does no harm.
  int Slot(uint32_t address) {
    const int slot = EeBus::RegisterSlot(address);
    touchedSlots_.push_back(slot);
    return slot;
  }
  EeBus& bus_ = EeBus::Instance();
  std::vector<int> touchedSlots_;
};

TEST_F(EeBusTest, EveryAreaAndMirrorReachesItsBlock) {
  const struct {
    uint32_t address;
    uint32_t size;
    uint8_t* expected;
  } cases[] = {
      {0x00000000, 8, bus_.Ram()},
      {0x01FFFFF8, 8, bus_.Ram() + 0x1FFFFF8},
      {0x21000000, 4, bus_.Ram() + 0x1000000},
      {0x31FFFFFC, 4, bus_.Ram() + 0x1FFFFFC},
      {0x81000000, 4, bus_.Ram() + 0x1000000},
      {0xA0000010, 4, bus_.Ram() + 0x10},
      {0x01FFFFFE, 4, nullptr},
      {0x10000000, 4, bus_.DeviceRegisters()},
      {0xB000FFFC, 4, bus_.DeviceRegisters() + 0xFFFC},
      {0x1000FFFE, 4, nullptr},
      {0x11000000, 4, bus_.VuMemories()},
      {0x1100FFF8, 8, bus_.VuMemories() + 0xFFF8},
      {0x11010000, 4, nullptr},
      {0x12000000, 8, bus_.GsPrivileged()},
      {0x12001FFC, 4, bus_.GsPrivileged() + 0x1FFC},
      {0x12002000, 4, nullptr},
      {0x1C000000, 4, bus_.IopRam()},
      {0x1C1FFFFC, 4, bus_.IopRam() + 0x1FFFFC},
      {0x1C1FFFFE, 4, nullptr},
      {0x1D000000, 4, nullptr},  // 0x1D.. is only the IOP RAM when it fits from 0x1C000000
      {0x1FC00000, 4, bus_.Rom()},
      {0xBFC00100, 4, bus_.Rom() + 0x100},
      {0x1FFFFFFC, 4, bus_.Rom() + 0x3FFFFC},
      {0x1F000000, 4, nullptr},
      {0x70000000, 4, bus_.Scratchpad()},
      {0x70003FFC, 4, bus_.Scratchpad() + 0x3FFC},
      {0x70003FFE, 4, nullptr},
      {0x13000000, 4, nullptr},
      {0x40000000, 4, nullptr},
      {0xC0000000, 4, nullptr},
  };
  for (const auto& c : cases) {
    // A null result is expected for an unmapped address and also for an access that starts inside
    // a block but ends outside it, such as 4 bytes at 0x01FFFFFE, two bytes before the end of RAM.
    EXPECT_EQ(bus_.Storage(c.address, c.size), c.expected) << std::hex << c.address;
  }
}

TEST_F(EeBusTest, AccessesWithoutStorageFaultWithTheirDirection) {
  for (const uint32_t address : {0x1C1FFFFEu, 0x02000000u, 0x13000000u, 0xB3000000u}) {
    try {
      bus_.Read(address, 4);
      ADD_FAILURE() << std::hex << address;
    } catch (const ps2host::MemoryFault& fault) {
      // The fault reports the address after the kernel segment bits are removed, not the one the
      // caller passed.
      EXPECT_EQ(fault.address, EeBus::MaskKernelSegment(address));
      EXPECT_FALSE(fault.write);
    }
    try {
      bus_.Write(address, 0, 4);
      ADD_FAILURE() << std::hex << address;
    } catch (const ps2host::MemoryFault& fault) {
      EXPECT_EQ(fault.address, EeBus::MaskKernelSegment(address));
      EXPECT_TRUE(fault.write);
    }
  }
}

TEST_F(EeBusTest, ReadsAndWritesAreLittleEndianAndZeroExtended) {
  bus_.Write(0x1C000100, 0x8877665544332211ull, 8);
  EXPECT_EQ(bus_.Read(0x1C000100, 8), 0x8877665544332211ull);
  EXPECT_EQ(bus_.Read(0x1C000104, 4), 0x88776655u);
  EXPECT_EQ(bus_.Read(0x1C000107, 1), 0x88u);
  EXPECT_EQ(bus_.Read(0x1C000106, 2), 0x8877u);
  bus_.Write(0x1C000101, 0xFFFF, 2);
  // The two FF bytes replace 22 and 33 at offsets 1 and 2; the neighbours 11 and 44 must survive.
  EXPECT_EQ(bus_.Read(0x1C000100, 4), 0x44FFFF11u);
}

TEST_F(EeBusTest, RomIgnoresStores) {
  // The byte is planted through the storage pointer because a store over the bus is dropped,
  // without a fault.
  bus_.Rom()[0x100] = 0x5A;
  bus_.Write(0x1FC00100, 0xFFFFFFFF, 4);
  EXPECT_EQ(bus_.Read(0x1FC00100, 4), 0x5Au);
}

TEST_F(EeBusTest, ReadHandlerSeesTheMaskedAddressAndStoredValue) {
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  const int slot = Slot(0x10001000);
  bus_.readHandlers[slot] = [&seen](uint32_t address, uint64_t stored) {
    seen.emplace_back(address, stored);
    return stored ^ 0xFF;
  };
  std::memcpy(bus_.DeviceRegisters() + 0x1000, "\x01\x02\x03\x04", 4);
  // The handler's return value is what the reader gets: 0x04030201 ^ 0xFF is 0x040302FE.
  EXPECT_EQ(bus_.Read(0xB0001000, 4), 0x040302FEu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 0x10001000u);
  EXPECT_EQ(seen[0].second, 0x04030201u);
  EXPECT_EQ(bus_.readCounts[slot], 1u);
}

TEST_F(EeBusTest, WriteHandlersGetTheirRegistersPartOfTheValue) {
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  auto record = [&seen](uint32_t address, uint64_t value) { seen.emplace_back(address, value); };
  bus_.writeHandlers[Slot(0x10000000)] = record;
  bus_.writeHandlers[Slot(0x10000004)] = record;
  bus_.writeHandlers[Slot(0x12000000)] = record;

  bus_.Write(0x10000000, 0x1122334455667788ull, 8);
  ASSERT_EQ(seen.size(), 2u);
  // An 8-byte store covers two register slots. The first handler gets the full 64-bit value and
  // the second gets it shifted down by 32 bits, so that its own part starts at bit 0.
  EXPECT_EQ(seen[0], std::make_pair(0x10000000u, uint64_t{0x1122334455667788ull}));
  EXPECT_EQ(seen[1], std::make_pair(0x10000004u, uint64_t{0x11223344u}));
  EXPECT_EQ(bus_.Read(0x10000004, 4), 0x11223344u);

  // A halfword in the middle of a GS register: the register's slot, its aligned address, the
  // value as given; the handler already sees the new bytes in storage.
  seen.clear();
  uint32_t inStorage = 0;
  bus_.writeHandlers[Slot(0x12000000)] = [&](uint32_t address, uint64_t value) {
    seen.emplace_back(address, value);
    std::memcpy(&inStorage, bus_.GsPrivileged(), 4);
  };
  // Clearing through the pointer bypasses the bus, so it neither runs the handler nor adds to the
  // counts checked below.
  std::memset(bus_.GsPrivileged(), 0, 4);
  bus_.Write(0x12000002, 0xBEEF, 2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(0x12000000u, uint64_t{0xBEEF}));
  // The halfword went to offset 2, so in the little-endian word it fills the upper half.
  EXPECT_EQ(inStorage, 0xBEEF0000u);

  std::vector<uint32_t> readAddresses;
  bus_.readHandlers[Slot(0x12000000)] = [&](uint32_t address, uint64_t stored) {
    readAddresses.push_back(address);
    return stored;
  };
  EXPECT_EQ(bus_.Read(0x12000002, 2), 0xBEEFu);
  // Unlike a write handler, a read handler gets the exact address of the access, not the aligned
  // one.
  EXPECT_EQ(readAddresses, std::vector<uint32_t>{0x12000002});

  // The argument selects writes (true) or reads (false), and the result is keyed by register
  // address. The one 8-byte store counts once for each register it covered.
  const auto writes = bus_.AccessCounts(true);
  EXPECT_EQ(writes.at(0x10000000), 1u);
  EXPECT_EQ(writes.at(0x10000004), 1u);
  EXPECT_EQ(writes.at(0x12000000), 1u);
  EXPECT_EQ(bus_.AccessCounts(false).at(0x12000000), 1u);
}

TEST_F(EeBusTest, RegisterSlotsAndTheirAddresses) {
  const struct {
    uint32_t address;
    int slot;
  } cases[] = {{0x10000000, 0},     {0x10000003, 0},     {0xB0000004, 1},
               {0x1000FFFC, 16383}, {0x12000000, 16384}, {0x12001FFF, 18431},
               {0x11000000, -1},    {0x12002000, -1},    {0x0FFFFFFC, -1}};
  for (const auto& c : cases) {
    // Slots are 4 bytes wide. The device registers take 0 to 16383 and the GS registers follow at
    // 16384, so 0x12001FFF gives 16384 + 0x1FFF / 4 = 18431.
    EXPECT_EQ(EeBus::RegisterSlot(c.address), c.slot) << std::hex << c.address;
    if (c.slot >= 0) {
      // SlotAddress goes the other way, but returns the start of the word with the segment bits
      // removed.
      EXPECT_EQ(EeBus::SlotAddress(c.slot), EeBus::MaskKernelSegment(c.address) & ~3u);
    }
  }
}

TEST_F(EeBusTest, WriteWatchReportsStoresThatCoverTheAddress) {
  bus_.writeWatch = {0x00400000};
  ps2host::CallStack stack = {0x00100000, 0x00100080, 0x001000C0};
  ps2host::SetCurrentCallStack(&stack);
  testing::internal::CaptureStderr();
  // This store covers 0x003FFFFC to 0x00400003 and so includes the watched address, although it
  // starts below it. The next one starts just past it and must print nothing.
  bus_.Write(0x003FFFFC, 0xAABBCCDD11223344ull, 8);
  bus_.Write(0x00400004, 1, 4);
  const std::string printed = testing::internal::GetCapturedStderr();
  // The stack is a local variable, so the pointer has to be taken back before the test ends.
  ps2host::SetCurrentCallStack(nullptr);
  // The call stack is printed from the innermost entry, the last in the vector, outwards.
  EXPECT_EQ(printed,
            "[write] 0x003FFFFC <- 0xAABBCCDD11223344 (8 bytes) in 0x001000C0 < 00100080 < "
            "00100000\n");
}

TEST_F(EeBusTest, WriteBlockCopiesPlainMemoryAndRunsHandlersElsewhere) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  bus_.WriteBlock(0x80010000, bytes.data(), bytes.size());
  EXPECT_EQ(0, std::memcmp(bus_.Ram() + 0x10000, bytes.data(), bytes.size()));

  int calls = 0;
  bus_.writeHandlers[Slot(0x10002000)] = [&calls](uint32_t, uint64_t) { ++calls; };
  bus_.WriteBlock(0x10002000, bytes.data(), 4);
  EXPECT_EQ(calls, 4);  // byte by byte through Write

  // A block that runs off the end of RAM writes what fits, then faults.
  std::memset(bus_.Ram() + 0x1FFFFFE, 0, 2);
  // Two of the four bytes fit. They stay written after the fault; nothing is rolled back.
  EXPECT_THROW(bus_.WriteBlock(0x01FFFFFE, bytes.data(), 4), ps2host::MemoryFault);
  EXPECT_EQ(bus_.Ram()[0x1FFFFFE], 1);
  EXPECT_EQ(bus_.Ram()[0x1FFFFFF], 2);
}

TEST_F(EeBusTest, HugeBlockLengthsNeverWrapAroundTheRamCheck) {
  // A length that would wrap the segment arithmetic must not be taken for a RAM block.
  EXPECT_EQ(bus_.Storage(0x00000100, 0x10000000), nullptr);
  EXPECT_EQ(bus_.Storage(0x00000000, 0xFFFFFFFF), nullptr);
  // A block of exactly the RAM size still fits, so the limit itself is allowed.
  EXPECT_NE(bus_.Storage(0x00000000, EeBus::kRamBytes), nullptr);
}

}  // namespace

namespace {

TEST(EeBusVuTest, MicroMemoryWritesBumpTheirUnitsGeneration) {
  ps2host::EeBus& bus = ps2host::EeBus::Instance();
  const struct {
    uint32_t address;
    // How much each unit's counter should rise after one store to the address.
    int vu0, vu1;
  } cases[] = {
      {0x11000000, 1, 0}, {0x11003FFC, 1, 0}, {0x11004000, 0, 0},  // VU0 micro, then data
      {0x11008000, 0, 1}, {0x1100BFFC, 0, 1}, {0x1100C000, 0, 0},  // VU1 micro, then data
  };
  for (const auto& c : cases) {
    // The counters carry over from earlier stores in the process, so the test compares
    // differences, not absolute values.
    const uint64_t vu0 = ps2host::Vu0().microGeneration;
    const uint64_t vu1 = ps2host::Vu1().microGeneration;
    // The value plays no part: storing 0 has to count even where the memory already holds 0.
    bus.Write(c.address, 0, 4);
    EXPECT_EQ(ps2host::Vu0().microGeneration - vu0, static_cast<uint64_t>(c.vu0))
        << std::hex << c.address;
    EXPECT_EQ(ps2host::Vu1().microGeneration - vu1, static_cast<uint64_t>(c.vu1))
        << std::hex << c.address;
  }
}

}  // namespace
