// The IOP-to-EE queue: due times, the receive address, order, and what the EE's channel 5 sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "guest/guest_clock.h"
#include "iop/sif_host_servers.h"
#include "tests/support/sif_test_support.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kDelayedServer = 0x7100;
constexpr uint64_t kDriveDelayNs = 2555555;

class SifQueueTest : public SifTest {
 protected:
  void SetUp() override {
    SifTest::SetUp();
    // Like the CD/DVD service: the call takes drive time, which the server sets as the delay.
    iop::RegisterHostServer(kDelayedServer, [](uint32_t, const std::vector<uint8_t>&) {
      GetSifLink().pendingEndDelayNs = kDriveDelayNs;
      return std::vector<uint8_t>{9, 9, 9, 9};
    });
  }

  void CallDelayedServer(uint32_t record, uint32_t tag) {
    SifCall call;
    call.echo = {tag, 0, 0, 0};
    call.record = record;
    call.receiveAddress = kEeReply;
    call.receiveSize = 4;
    SendCommand(MakeSifCall(call));
  }

  static void SetClock(int64_t ns) { TheGuestClock().virtualTime.store(ns); }
};

TEST_F(SifQueueTest, ADelayedEndPacketIsDueAtQueueTimePlusTheDelay) {
  SetReceiveAddress();
  const uint32_t record = Bind(kDelayedServer);
  DeliveredPackets().clear();
  const int64_t queuedAt = 5000000;
  SetClock(queuedAt);
  CallDelayedServer(record, 0xAA);
  EXPECT_EQ(GetSifLink().pendingEndDelayNs, 0u);
  ASSERT_EQ(SifPendingCount(), 1u);
  EXPECT_EQ(GetSifLink().pending.front().dueNs, queuedAt + kDriveDelayNs);
  // An interpreted module's command sent right after: due at once, but behind the end packet.
  SifSendToEe(MakeSifCommand(0x12, {0xC0}));
  SetClock(queuedAt + kDriveDelayNs - 1);
  EXPECT_FALSE(SifCommandDue());
  EXPECT_EQ(DeliverAll(), 0u);
  SetClock(queuedAt + kDriveDelayNs);
  EXPECT_TRUE(SifCommandDue());
  EXPECT_EQ(DeliverAll(), 2u);
  ASSERT_EQ(DeliveredPackets().size(), 2u);
  EXPECT_EQ(SifWord(DeliveredPackets()[0], 2), kSifRpcEnd);
  EXPECT_EQ(SifWord(DeliveredPackets()[0], 4), 0xAAu);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 2), 0x12u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 4), 0xC0u);
}

TEST_F(SifQueueTest, SendingACommandLeavesThePendingDelayForTheNextEndPacket) {
  SetReceiveAddress();
  GetSifLink().pendingEndDelayNs = 700;
  SifSendToEe(MakeSifCommand(0x13, {}));
  EXPECT_EQ(GetSifLink().pending.back().dueNs, 0u);
  EXPECT_EQ(GetSifLink().pendingEndDelayNs, 700u);
  // An end packet without a delay pending is due at once: due time 0, not the clock.
  GetSifLink().pendingEndDelayNs = 0;
  SendCommand(MakeSifBind({}, kDelayedServer));
  EXPECT_EQ(GetSifLink().pending.back().dueNs, 0u);
  EXPECT_EQ(DeliverAll(), 2u);
}

TEST_F(SifQueueTest, NothingIsDeliveredBeforeTheEeGivesItsReceiveAddress) {
  SendCommand(MakeSifBind({1, 0, 0, 0}, 0x7101));
  SifSendToEe(MakeSifCommand(0x14, {2}));
  EXPECT_FALSE(SifCommandDue());
  EXPECT_FALSE(SifDeliver());
  EXPECT_EQ(SifPendingCount(), 2u);
  SetReceiveAddress();
  EXPECT_EQ(DeliverAll(), 2u);
  ASSERT_EQ(DeliveredPackets().size(), 2u);
  EXPECT_EQ(SifWord(DeliveredPackets()[0], 4), 1u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 2), 0x14u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 4), 2u);
}

TEST_F(SifQueueTest, EachDeliveryOverwritesTheReceiveBufferAndRunsTheHandler) {
  SetReceiveAddress();
  // A longer command first, then a shorter one: the second overwrites only its own bytes.
  SifSendToEe(MakeSifCommand(0x15, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5}));
  SifSendToEe(MakeSifCommand(0x16, {0xE1}));
  EXPECT_EQ(DeliverAll(), 2u);
  ASSERT_EQ(DeliveredPackets().size(), 2u);
  EXPECT_EQ(SifWord(DeliveredPackets()[0], 8), 0xF5u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 2), 0x16u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 4), 0xE1u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 8), 0xF5u);
}

TEST_F(SifQueueTest, WithChannelFiveDisabledTheBytesLandAndTheCompletionWaits) {
  SetReceiveAddress();
  lifted::Context c = lifted::MakeContext();
  Sys(c, 23, 5);  // _DisableDmac
  SifSendToEe(MakeSifCommand(0x17, {0x71}));
  SifSendToEe(MakeSifCommand(0x18, {0x81}));
  EXPECT_EQ(DeliverAll(), 2u);
  EXPECT_TRUE(DeliveredPackets().empty());
  EXPECT_EQ(SifWord(GetBytes(kEeReceive, 20), 2), 0x18u);
  EXPECT_NE(GetKernel().dmacCompletedWhileDisabled & (1u << 5), 0u);
}

}  // namespace
}  // namespace ps2host::testing
