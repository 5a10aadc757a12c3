// The test title's IOP and SIF range, run by the scheduler in virtual time: the EE side talks to
// a host RPC server of the test's own the way a game does, through SifSetDma and a DMA-end
// handler on channel 5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "guest/scheduler.h"
#include "iop/sif_host_servers.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"
#include "tests/support/ee_kernel_fixture.h"
#include "tests/support/test_bytes.h"
#include "tests/support/title_image.h"

namespace ps2host::testing {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kData = 0x001C0000;
constexpr uint32_t kServerId = 0x51F0;

// What the title's server was asked, and the delay it gives procedure 1's end packet.
struct ServerLog {
  std::vector<uint32_t> procedures;
  std::vector<std::vector<uint8_t>> requests;
  uint64_t delayNs = 0;
  int64_t procedure1At = -1;
};

ServerLog& Log() {
  static ServerLog log;
  return log;
}

// Procedure 1 answers the first three request words plus 0x100 (12 bytes for a 16-byte receive
// size); procedure 2 first sends the EE command 0x12, then answers 32 bytes (cut to 16).
std::vector<uint8_t> TitleServer(uint32_t procedure, const std::vector<uint8_t>& request) {
  Log().procedures.push_back(procedure);
  Log().requests.push_back(request);
  if (procedure == 1) {
    Log().procedure1At = GuestClockNs();
    GetSifLink().pendingEndDelayNs = Log().delayNs;
    return Words(
        {SifWord(request, 0) + 0x100, SifWord(request, 1) + 0x100, SifWord(request, 2) + 0x100});
  }
  SifSendToEe(MakeSifCommand(0x12, {0xE0}));
  return Words({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
}

class SifTitleTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    LoadTitle();
    std::memset(EeBus::Instance().Ram() + kData, 0, 0x1000);
    std::memset(EeBus::Instance().IopRam(), 0, EeBus::kIopRamBytes);
    Log() = ServerLog{};
    iop::RegisterHostServer(kServerId, &TitleServer);
  }

  int32_t Run() {
    try {
      RunGuest(TitleContext(), 0x00140200, INT64_MAX);
    } catch (const GuestExit& exit) {
      return exit.code;
    }
  }

  std::vector<uint32_t> TitleLog() {
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < PeekWord(kData); ++i) words.push_back(PeekWord(kData + 0x100 + 4 * i));
    return words;
  }
};

const std::vector<uint32_t> kExpectedLog = {
    // The bind's end packet: ended command, the record the host invented, the echoed tag.
    0x80000008, 0x80000009, 0x00180400, 0xB1,
    // Procedure 1's end, then the reply as main reads it: three words and the zero padding.
    0x80000008, 0x8000000A, 0x00180400, 0xC1, 0x111, 0x122, 0x133, 0,
    // Procedure 2: the server's command arrives before the end packet queued after it.
    0x12, 0xE0, 0x80000008, 0x8000000A, 0x00180400, 0xC2, 0xD0};

TEST_F(SifTitleTest, TheEeBindsCallsAndReceivesTheWayAGameDoes) {
  EXPECT_EQ(Run(), 0x51);
  EXPECT_THAT(TitleLog(), ::testing::ElementsAreArray(kExpectedLog));
  EXPECT_THAT(Log().procedures, ElementsAre(1, 2));
  // The request went to the server as the transfer before each call, not into IOP memory.
  ASSERT_EQ(Log().requests.size(), 2u);
  EXPECT_EQ(Log().requests[0], Words({0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(Log().requests[1], Log().requests[0]);
  EXPECT_EQ(EeBus::Instance().IopRam()[0x180500], 0);
  // Procedure 2's 32-byte reply was cut at the 16 bytes asked for.
  EXPECT_EQ(PeekWord(kData + 0xA0C), 0xD3u);
  EXPECT_EQ(PeekWord(kData + 0xA10), 0u);
  EXPECT_EQ(GetSifLink().eeReceiveAddress, kData + 0x800);
  EXPECT_EQ(SifPendingCount(), 0u);
}

TEST_F(SifTitleTest, ADelayedEndPacketKeepsTheEeWaitingUntilItIsDue) {
  // As a disc read does: the answer is in EE memory at once, its end packet only later. With
  // nothing else to do the scheduler lets virtual time run on to it.
  Log().delayNs = 5000000;
  EXPECT_EQ(Run(), 0x51);
  EXPECT_THAT(TitleLog(), ::testing::ElementsAreArray(kExpectedLog));
  ASSERT_GE(Log().procedure1At, 0);
  EXPECT_GE(GuestClockNs(), Log().procedure1At + 5000000);
}

}  // namespace
}  // namespace ps2host::testing
