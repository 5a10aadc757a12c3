// SIF DMA from the EE: which transfers are commands, where data lands in IOP memory, what the
// host's servers receive, and the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/exceptions.h"
#include "iop/sif_host_servers.h"
#include "tests/iop/iop_test_support.h"
#include "tests/support/sif_test_support.h"

namespace ps2host::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kRecordingServer = 0x7200;

// What the recording server was sent, one entry per call.
std::vector<std::vector<uint8_t>>& Requests() {
  static std::vector<std::vector<uint8_t>> requests;
  return requests;
}

class SifDmaTest : public SifTest {
 protected:
  void SetUp() override {
    SifTest::SetUp();
    Requests().clear();
    iop::RegisterHostServer(kRecordingServer, [](uint32_t, const std::vector<uint8_t>& request) {
      Requests().push_back(request);
      return std::vector<uint8_t>{};
    });
    SetReceiveAddress();
    record_ = Bind(kRecordingServer);
  }

  std::vector<uint8_t> Call() const {
    SifCall call;
    call.record = record_;
    return MakeSifCall(call);
  }

  uint32_t record_ = 0;
};

std::vector<uint8_t> Pattern(size_t size, uint8_t first) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST_F(SifDmaTest, ARequestForAHostServerGoesThroughTheLinkNotIopMemory) {
  SetSifLog(true);
  const std::vector<uint8_t> request = Words(
      {0x11111111, 0x22222222, 0x33333333, 0x44444444, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  ::testing::internal::CaptureStderr();
  Send({{request, 0x180500}, {Call(), 0}});
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "[sif] data 64 bytes from 0x00601000 to IOP 0x00180500: 11111111 22222222 33333333 "
            "44444444\n");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0], request);
  EXPECT_EQ(IopBytes(0x180500)[0], 0);
  EXPECT_EQ(SifPendingCount(), 1u);
}

struct CommandCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool handlerFor0x12;
  bool isCommand;
};

TEST_F(SifDmaTest, OnlyPacketsWhoseFirstByteIsTheirSizeAndWhoseIdIsKnownAreCommands) {
  std::vector<uint8_t> sizeByteWrong = MakeSifReceiveAddressCommand(0x00610000);
  sizeByteWrong.resize(16);
  sizeByteWrong[0] = 32;
  std::vector<uint8_t> tooShort = MakeSifReceiveAddressCommand(0x00610000);
  tooShort.resize(15);
  tooShort[0] = 15;
  const std::vector<CommandCase> cases = {
      {"a system command", MakeSifReceiveAddressCommand(0x00610000), false, true},
      {"first byte not the size", sizeByteWrong, false, false},
      {"shorter than a header", tooShort, false, false},
      {"user id no module claimed", MakeSifCommand(0x12, {0x12345678}), false, false},
      {"user id a module claimed", MakeSifCommand(0x12, {0x12345678}), true, true},
      {"0x100 and up without bit 31", MakeSifCommand(0x100, {0x12345678}), true, false},
  };
  for (const CommandCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::memset(IopBytes(0x2000), 0, 64);
    GetSifLink().eeReceiveAddress = kEeReceive;
    iop::TheVm().sifCommandHandlers.clear();
    if (test.handlerFor0x12) {
      // The module's handler: jr ra; nop.
      const uint32_t code[2] = {0x03E00008, 0};
      std::memcpy(IopBytes(0x40000), code, sizeof code);
      iop::TheVm().sifCommandHandlers[0x12] = {0x00040000, 0};
      iop::TheVm().sifCommandHandlers[0x100] = {0x00040000, 0};
    }
    Send({{test.bytes, 0x2000}});
    const bool stored =
        std::vector<uint8_t>(IopBytes(0x2000), IopBytes(0x2000) + test.bytes.size()) == test.bytes;
    EXPECT_EQ(stored, !test.isCommand);
    if (test.isCommand && test.handlerFor0x12) {
      // Handed to the module: its command copy holds the packet.
      const uint32_t copy = iop::TheVm().commandCopyAddress;
      ASSERT_NE(copy, 0u);
      EXPECT_EQ(std::vector<uint8_t>(IopBytes(copy), IopBytes(copy) + test.bytes.size()),
                test.bytes);
    }
    if (test.bytes == MakeSifReceiveAddressCommand(0x00610000)) {
      EXPECT_EQ(GetSifLink().eeReceiveAddress, 0x00610000u);
    } else {
      EXPECT_EQ(GetSifLink().eeReceiveAddress, kEeReceive);
    }
  }
}

TEST_F(SifDmaTest, OnlyTheTransferJustBeforeACommandGoesWithIt) {
  const std::vector<uint8_t> data = Words({0xD1, 0xD2});
  Send({{data, 0x3000}, {Call(), 0}, {Call(), 0}});
  Send({{data, 0x3000}, {{}, 0x3100}, {Call(), 0}});  // a zero-sized transfer empties the slot
  Send({{data, 0x3000}});
  Send({{Call(), 0}});  // nothing crosses from one system call to the next
  ASSERT_EQ(Requests().size(), 4u);
  EXPECT_EQ(Requests()[0], data);
  EXPECT_TRUE(Requests()[1].empty());
  EXPECT_TRUE(Requests()[2].empty());
  EXPECT_TRUE(Requests()[3].empty());
  // The data that went with a command was stored as well.
  EXPECT_EQ(std::vector<uint8_t>(IopBytes(0x3000), IopBytes(0x3000) + 8), data);
}

struct DataCase {
  const char* name;
  uint32_t source;  // 0: the test's own buffer
  uint32_t destination;
  uint32_t storedAt;  // IOP offset, or kNotStored
};
constexpr uint32_t kNotStored = 0xFFFFFFFF;

TEST_F(SifDmaTest, DataLandsAtTheLow29BitsOfItsDestinationBelowTheHostArea) {
  const std::vector<uint8_t> bytes = Pattern(48, 0x30);
  PutBytes(0x70000100, bytes);                      // scratchpad
  PutBytes(EeBus::kIopRamStart + 0x9000, bytes);    // IOP RAM as the EE sees it
  PutBytes(EeBus::kVuMemoryStart + 0x4000, bytes);  // VU0 data memory: through the bus
  const std::vector<DataCase> cases = {
      {"plain", 0, 0x00004000, 0x4000},
      {"segment bits ignored", 0, 0xA0004000, 0x4000},
      {"the host area", 0, 0x00180000, kNotStored},
      {"the EE's view of IOP RAM is not an IOP address", 0, 0x1C004000, kNotStored},
      {"just below the host area", 0, 0x0017FF00, 0x17FF00},
      {"from a kernel segment", 0x80601000, 0x00004000, 0x4000},
      {"from the scratchpad", 0x70000100, 0x00004000, 0x4000},
      {"from IOP RAM, overlapping", EeBus::kIopRamStart + 0x9000, 0x00009004, 0x9004},
      {"from VU memory", EeBus::kVuMemoryStart + 0x4000, 0x00004000, 0x4000},
  };
  for (const DataCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::memset(IopBytes(0x4000), 0, 64);
    std::memset(IopBytes(0x17FF00), 0, 0x200);
    PutBytes(EeBus::kIopRamStart + 0x9000, bytes);
    PutBytes(kEeData, bytes);
    const uint32_t source = test.source != 0 ? test.source : kEeData;
    PutBytes(kEeList, EncodeSifDmaList({{source, test.destination, 48, 0}}));
    SifDmaToIop(kEeList, 1);
    if (test.storedAt == kNotStored) {
      EXPECT_EQ(IopBytes(0x180000)[0], 0);
      EXPECT_EQ(IopBytes(0x4000)[0], 0);
    } else {
      EXPECT_EQ(std::vector<uint8_t>(IopBytes(test.storedAt), IopBytes(test.storedAt) + 48), bytes);
    }
  }
}

TEST_F(SifDmaTest, EveryDataTransferIsLoggedStoredOrNot) {
  SetSifLog(true);
  ::testing::internal::CaptureStderr();
  Send({{Words({1, 2, 3, 4, 5}), 0x80005000}, {Words({6}), 0x00190000}, {{}, 0x5000}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[sif] data 20 bytes from 0x00601000 to IOP 0x80005000: 00000001 00000002 00000003 "
            "00000004\n"
            "[sif] data 4 bytes from 0x00601020 to IOP 0x00190000: 00000006 00000000 00000000 "
            "00000000\n"
            "[sif] data 0 bytes from 0x00601030 to IOP 0x00005000: 00000000 00000000 00000000 "
            "00000000\n");
  SetSifLog(false);
  ::testing::internal::CaptureStderr();
  Send({{Words({1}), 0x5000}, {Call(), 0}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// IOP code that ran, written over by the EE (a SIF DMA transfer, or stores through its view of
// IOP RAM), runs its new words at the next call.
TEST_F(SifDmaTest, CodeWrittenOverFromTheEeRunsAsWritten) {
  using namespace iop::testing::mips;
  using iop::kA0;
  using iop::kV0;
  constexpr uint32_t kFunction = 0x8000;
  for (const bool throughDma : {true, false}) {
    SCOPED_TRACE(throughDma ? "SIF DMA" : "EE stores");
    const auto write = [&](const std::vector<uint32_t>& code) {
      if (throughDma) {
        Send({{Words(code), 0xA0000000 | kFunction}});
        return;
      }
      for (size_t i = 0; i < code.size(); ++i) {
        EeBus::Instance().Write(EeBus::kIopRamStart + kFunction + 4 * static_cast<uint32_t>(i),
                                code[i], 4);
      }
    };
    PutBytes(EeBus::kIopRamStart + kFunction, Words({JrRa(), Addiu(kV0, 0, 1)}));
    EXPECT_EQ(iop::TheVm().CallFunction(kFunction, {}), 1u);
    write({JrRa(), Addiu(kV0, 0, 2)});
    EXPECT_EQ(iop::TheVm().CallFunction(kFunction, {}), 2u);
    write({Addiu(kV0, kA0, 3), JrRa(), kNop});
    EXPECT_EQ(iop::TheVm().CallFunction(kFunction, {4}), 7u);
  }
}

TEST_F(SifDmaTest, RangesPastTheEndOfMemoryFaultAtTheFirstByteOutside) {
  // Into IOP RAM up to its last byte, then the bus fault: nothing is written past it.
  PutBytes(kEeList, EncodeSifDmaList({{0x00700000, 0x0017FFF0, 0x80020, 0}}));
  try {
    SifDmaToIop(kEeList, 1);
    FAIL() << "no fault";
  } catch (const MemoryFault& fault) {
    EXPECT_EQ(fault.address, 0x1C200000u);
    EXPECT_TRUE(fault.write);
  }
  // A source running off the end of RAM with a size near 4 GB faults at the end of RAM, without
  // first making room for the whole size.
  PutBytes(kEeList, EncodeSifDmaList({{0x01FFFF00, 0x1000, 0xFFFFFF00, 0}}));
  try {
    SifDmaToIop(kEeList, 1);
    FAIL() << "no fault";
  } catch (const MemoryFault& fault) {
    EXPECT_EQ(fault.address, 0x02000000u);
    EXPECT_FALSE(fault.write);
  }
  // A reply whose receive size runs off the end of RAM: zeros up to the end, then the fault.
  SifCall call;
  call.record = record_;
  call.receiveAddress = 0x01FFF000;
  call.receiveSize = 0xFFFFFFFF;
  std::memset(EeBus::Instance().Ram() + 0x01FFF000, 0xEE, 0x1000);
  try {
    Send({{MakeSifCall(call), 0}});
    FAIL() << "no fault";
  } catch (const MemoryFault& fault) {
    EXPECT_EQ(fault.address, 0x02000000u);
    EXPECT_TRUE(fault.write);
  }
  EXPECT_EQ(EeBus::Instance().Ram()[0x01FFFFFF], 0);
}

}  // namespace
}  // namespace ps2host::testing
