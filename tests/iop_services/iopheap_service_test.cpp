// The IOP heap server: blocks from the IOP's allocator and disc files loaded into IOP memory,
// isoinfo's extraction as the oracle; loads past IOP memory meet the bus's fault, never EE RAM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "iop/vm.h"
#include "iop_services/iopheap_service.h"
#include "tests/iop/iop_test_support.h"
#include "tests/iop_services/services_test_support.h"

namespace ps2host::iop {
namespace {

using testing::DiscServiceTest;
using ::testing::HasSubstr;
using testing::Printed;
using testing::Ram;
using testing::ReadFileBytes;
using testing::ReplyWord;
using testing::Request;
using testing::ServicesFixture;
using testing::Words;

// Gives each test an allocator in its starting state and zeroed IOP memory, so addresses can be
// predicted and bytes found there come from the test's own loads.
class IopheapTest : public DiscServiceTest {
 protected:
  void SetUp() override {
    DiscServiceTest::SetUp();
    // IOP memory belongs to the shared bus and keeps its contents between tests unless it is
    // cleared.
    std::memset(EeBus::Instance().IopRam(), 0, EeBus::kIopRamBytes);
  }
  // The server replies with one word; it is read as signed so that failures compare as -1.
  static int32_t Answer(const std::vector<uint8_t>& reply) {
    EXPECT_EQ(reply.size(), 4u);
    return static_cast<int32_t>(ReplyWord(reply));
  }
  // Load request: the target IOP address in the first word, the path from byte 4 on.
  static std::vector<uint8_t> Load(uint32_t address, const std::string& path) {
    return Request({address}, 4, path);
  }

 private:
  // Being a member, it is in place before SetUp runs and goes after TearDown.
  testing::ScopedFreshVm freshVm_;
};

// 100 bytes round up to 112, so the second block starts 112 bytes after the first. Freeing the
// first leaves a hole of 112, which the later request for 64 fills at the same address. A request
// for 0x200000, the whole 2 MB, gets address 0.
TEST_F(IopheapTest, BlocksComeFromTheAllocatorRoundedTo16) {
  const std::string printed = Printed([&] {
    const uint32_t first = ReplyWord(Iopheap(1, Words({100})));
    EXPECT_EQ(first, Vm::kHeapStart);
    EXPECT_EQ(TheVm().usedBlocks.at(first), 112u);
    EXPECT_EQ(ReplyWord(Iopheap(4, Words({16}))), first + 112) << "procedure 4 is the same";
    EXPECT_EQ(Answer(Iopheap(2, Words({first}))), 0);
    EXPECT_EQ(Answer(Iopheap(2, Words({first + 4}))), 0) << "not a block: nothing happens";
    EXPECT_EQ(ReplyWord(Iopheap(1, Words({64}))), first) << "the lowest free block that fits";
    EXPECT_EQ(ReplyWord(Iopheap(1, Words({0x200000}))), 0u) << "nothing fits";
    // Two bytes are too few for the size word, which then counts as 0.
    Iopheap(1, {1, 2});
  });
  EXPECT_THAT(printed, HasSubstr("IOP heap: 100 bytes at 0x00010000 for the EE"));
  EXPECT_THAT(printed, HasSubstr("IOP heap: 2097152 bytes at 0x00000000 for the EE"));
  EXPECT_THAT(printed, HasSubstr("IOP heap: 0 bytes at ")) << "a 2-byte request asks for 0";
  // The 64-byte block reuses the address already noted for the 100-byte one, so it prints nothing.
  EXPECT_THAT(printed, ::testing::Not(HasSubstr("IOP heap: 64 bytes"))) << "keyed by address";
}

TEST_F(IopheapTest, FilesLoadIntoIopMemoryAsIsoinfoExtractsThem) {
  const std::vector<uint8_t> expected = ReadFileBytes(ServicesFixture("count.bin"));
  const uint32_t block = ReplyWord(Iopheap(1, Words({static_cast<uint32_t>(expected.size())})));
  const uint8_t* iop = EeBus::Instance().IopRam();
  const std::string printed = Printed([&] {
    EXPECT_EQ(Answer(Iopheap(3, Load(block, "cdrom0:\\DATA\\COUNT.BIN;1"))), 0);
    // The same load again must succeed but print no second note; the find and rfind comparison
    // below checks that.
    EXPECT_EQ(Answer(Iopheap(3, Load(block, "cdrom0:\\DATA\\COUNT.BIN;1"))), 0);
    EXPECT_EQ(Answer(Iopheap(3, Load(0x20000, "\\DEEP\\A\\B\\C\\D\\E\\F\\DEEP.TXT"))), 0);
    EXPECT_EQ(Answer(Iopheap(3, Load(0x30000, "cdrom0:\\NOPE.BIN"))), -1);
  });
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), iop + block));
  const std::vector<uint8_t> deep = ReadFileBytes(ServicesFixture("deep.txt"));
  EXPECT_TRUE(std::equal(deep.begin(), deep.end(), iop + 0x20000));
  // SetUp zeroed this byte, so a zero shows that the failed load wrote nothing there.
  EXPECT_EQ(iop[0x30000], 0);
  EXPECT_THAT(
      printed,
      HasSubstr("IOP heap: cdrom0:\\DATA\\COUNT.BIN;1 loaded at 0x00010000 (5000 bytes)\n"));
  EXPECT_EQ(printed.find("COUNT.BIN;1 loaded"), printed.rfind("COUNT.BIN;1 loaded"));
  EXPECT_THAT(
      printed,
      HasSubstr("IOP heap: cdrom0:\\NOPE.BIN loaded at 0x00030000 (0 bytes) - not on the disc"));
}

TEST_F(IopheapTest, LoadsPastIopMemoryFaultAndNeverWrapIntoEeRam) {
  const std::vector<uint8_t> expected = ReadFileBytes(ServicesFixture("count.bin"));
  // Marks the bottom of EE RAM, where an address sum cut to 32 bits would land.
  std::memset(Ram(0), 0x5A, 0x2000);
  struct Case {
    uint32_t address;
    uint32_t faultAt;
    uint32_t writtenInIop;  // bytes that land before the fault
  };
  // IOP memory appears on the bus at 0x1C000000. 0x1FF000 leaves room for 0x1000 of the 5000
  // bytes, so the fault is at 0x1C200000. 0xE4000000 plus the base is exactly 2^32, reported as
  // 0xFFFFFFFF and not wrapped to 0. The other two sums, 0x20000000 and 0xFFFFF000, fit 32 bits
  // and fault at once.
  for (const Case& c : {Case{0x1FF000, 0x1C200000, 0x1000}, Case{0xE4000000, 0xFFFFFFFF, 0},
                        Case{0x04000000, 0x20000000, 0}, Case{0xE3FFF000, 0xFFFFF000, 0}}) {
    SCOPED_TRACE(c.address);
    try {
      Iopheap(3, Load(c.address, "cdrom0:\\DATA\\COUNT.BIN;1"));
      ADD_FAILURE() << "no fault";
    } catch (const MemoryFault& fault) {
      EXPECT_EQ(fault.address, c.faultAt);
      EXPECT_TRUE(fault.write);
    }
    EXPECT_EQ(*Ram(0), 0x5A) << "EE RAM untouched";
  }
  const uint8_t* iop = EeBus::Instance().IopRam();
  // The bytes that fitted below the top stay in place after the fault.
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 0x1000, iop + 0x1FF000));
  EXPECT_EQ(Answer(Iopheap(0, {})), -1);
  EXPECT_EQ(Answer(Iopheap(5, {})), -1);
}

}  // namespace
}  // namespace ps2host::iop
