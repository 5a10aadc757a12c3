// The SIF link's commands, binds and calls, with the packets as the EE sends them through SIF DMA
// and the answers as the EE receives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest/guest_call_stack.h"
#include "iop/hex_word.h"
#include "iop/sif_host_servers.h"
#include "tests/support/sif_test_support.h"

namespace ps2host::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<uint32_t> WordsOf(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), 4 * words.size());
  return words;
}

// The helper that every SIF test builds its packets with, against the word tables.
TEST(SifPacketsTest, LayoutsFollowTheWordTables) {
  EXPECT_THAT(WordsOf(MakeSifReceiveAddressCommand(0x00123450)),
              ElementsAre(20, 0, 0x80000000, 0, 0x00123450));
  EXPECT_THAT(WordsOf(MakeSifBind({1, 2, 3, 4}, 0x80000701)),
              ElementsAre(36, 0, 0x80000009, 0, 1, 2, 3, 4, 0x80000701));
  SifCall call;
  call.echo = {5, 6, 7, 8};
  call.procedure = 9;
  call.bytesSent = 64;
  call.receiveAddress = 0x00400000;
  call.receiveSize = 32;
  call.record = 0x180400;
  EXPECT_THAT(WordsOf(MakeSifCall(call)),
              ElementsAre(56, 0, 0x8000000A, 0, 5, 6, 7, 8, 9, 64, 0x00400000, 32, 0, 0x180400));
  EXPECT_THAT(
      WordsOf(MakeSifRpcEnd(MakeSifCall(call), 0x8000000A, 0x11, 0x22, 0x33)),
      ElementsAre(64, 0, 0x80000008, 0, 5, 6, 7, 8, 0x8000000A, 0x11, 0x22, 0x33, 0, 0, 0, 0));
  const std::vector<uint8_t> reboot = MakeSifRebootCommand(80, "ab");
  EXPECT_THAT(WordsOf(reboot), ElementsAre(28, 0, 0x80000003, 0, 80, 0, 0x00006261));
  EXPECT_THAT(WordsOf(EncodeSifDmaList({{0x100, 0x200, 0x30, 4}, {0x500, 0x600, 0x70, 0}})),
              ElementsAre(0x100, 0x200, 0x30, 4, 0x500, 0x600, 0x70, 0));
}

class SifLinkTest : public SifTest {};

TEST_F(SifLinkTest, BindsGetInventedRecordsAboveTheIopHeap) {
  SetReceiveAddress();
  // Ids bound while no module serves them: 0x180000 + 1024 x (ids bound so far, this one too).
  SendCommand(MakeSifBind({0xA1, 0xA2, 0xA3, 0xA4}, 0x7001));
  SendCommand(MakeSifBind({0xB1, 0, 0, 0}, 0x7001));
  SendCommand(MakeSifBind({0xC1, 0, 0, 0}, 0x7002));
  EXPECT_EQ(DeliverAll(), 3u);
  ASSERT_EQ(DeliveredPackets().size(), 3u);
  EXPECT_THAT(WordsOf(DeliveredPackets()[0]),
              ElementsAre(64, 0, 0x80000008, 0, 0xA1, 0xA2, 0xA3, 0xA4, 0x80000009, 0x180400,
                          0x180500, 0x180600, 0, 0, 0, 0));
  EXPECT_EQ(SifWord(DeliveredPackets()[1], 4), 0xB1u);
  EXPECT_EQ(SifWord(DeliveredPackets()[1], kSifEndRecordWord), 0x180400u);
  EXPECT_EQ(SifWord(DeliveredPackets()[2], 4), 0xC1u);
  EXPECT_EQ(SifWord(DeliveredPackets()[2], kSifEndRecordWord), 0x180800u);
  // Nothing is written at the invented addresses.
  EXPECT_EQ(IopBytes(0x180400)[0], 0);
}

TEST_F(SifLinkTest, ShortBindsEchoOnlyTheWordsTheyHave) {
  SetReceiveAddress();
  // 24 bytes: words 4 and 5 only, and server id 0.
  std::vector<uint8_t> bind = MakeSifBind({0x51, 0x52, 0x53, 0x54}, 0x7003);
  bind.resize(24);
  bind[0] = 24;
  // SIF DMA takes a transfer for a packet only when byte 0 is its size; SifCommand takes it as is.
  SifCommand(SifPacket{bind}, {});
  DeliverAll();
  ASSERT_EQ(DeliveredPackets().size(), 1u);
  EXPECT_THAT(WordsOf(DeliveredPackets()[0]),
              ElementsAre(64, 0, 0x80000008, 0, 0x51, 0x52, 0, 0, 0x80000009, 0x180400, 0x180500,
                          0x180600, 0, 0, 0, 0));
  EXPECT_EQ(GetSifLink().boundServers.count(0), 1u);
}

// Notes are once per process: these tests take ids and procedures no earlier run has used.
uint32_t FreshNumber() {
  static uint32_t serial = 0;
  return ++serial;
}

TEST_F(SifLinkTest, BindNotesTellWhetherTheHostServesTheId) {
  const uint32_t served = 0x00710000 + 2 * FreshNumber();
  iop::RegisterHostServer(
      served, [](uint32_t, const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; });
  ::testing::internal::CaptureStderr();
  SendCommand(MakeSifBind({}, served));
  SendCommand(MakeSifBind({}, served + 1));
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(text, HasSubstr("[host] SIF: bound to IOP server " + HexWord(served) + "\n"));
  EXPECT_THAT(text, HasSubstr("[host] SIF: bound to IOP server " + HexWord(served + 1) +
                              " (no host implementation yet)\n"));
}

struct ReplyCase {
  const char* name;
  std::vector<uint8_t> reply;
  uint32_t receiveAddress;
  uint32_t receiveSize;
  std::vector<uint8_t> expected;  // the 24 bytes at kEeReply afterwards (0xEE before)
};

TEST_F(SifLinkTest, CallRepliesAreCutOrPaddedToTheReceiveSize) {
  const std::vector<uint8_t> four = {1, 2, 3, 4};
  std::vector<uint8_t> thirtyTwo(32);
  for (size_t i = 0; i < 32; ++i) thirtyTwo[i] = static_cast<uint8_t>(0x40 + i);
  auto untouched = [](size_t n) { return std::vector<uint8_t>(n, 0xEE); };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<ReplyCase> cases = {
      {"short reply padded", four, kEeReply, 16,
       join(join(four, std::vector<uint8_t>(12, 0)), untouched(8))},
      {"long reply cut", thirtyTwo, kEeReply, 16,
       join(std::vector<uint8_t>(thirtyTwo.begin(), thirtyTwo.begin() + 16), untouched(8))},
      {"no receive address", four, 0, 16, untouched(24)},
      {"no receive size", four, kEeReply, 0, untouched(24)},
  };
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    Reset();
    SetReceiveAddress();
    static std::vector<uint8_t> reply;
    static std::vector<std::pair<uint32_t, std::vector<uint8_t>>> requests;
    reply = test.reply;
    requests.clear();
    iop::RegisterHostServer(0x7020, [](uint32_t procedure, const std::vector<uint8_t>& request) {
      requests.emplace_back(procedure, request);
      return reply;
    });
    const uint32_t record = Bind(0x7020);
    PutBytes(kEeReply, untouched(24));
    SifCall call;
    call.echo = {0xE1, 0xE2, 0xE3, 0xE4};
    call.procedure = 7;
    call.bytesSent = 12;
    call.receiveAddress = test.receiveAddress;
    call.receiveSize = test.receiveSize;
    call.record = record;
    const std::vector<uint8_t> request = Words({0x10, 0x20, 0x30});
    Send({{request, record + kSifReceiveBufferOffset}, {MakeSifCall(call), 0}});
    // The reply is in EE memory before the end packet is delivered.
    EXPECT_EQ(GetBytes(kEeReply, 24), test.expected);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, 7u);
    EXPECT_EQ(requests[0].second, request);
    EXPECT_EQ(DeliverAll(), 1u);
    EXPECT_THAT(WordsOf(DeliveredPackets().back()),
                ElementsAre(64, 0, 0x80000008, 0, 0xE1, 0xE2, 0xE3, 0xE4, 0x8000000A, 0x180400,
                            0x180500, 0x180600, 0, 0, 0, 0));
  }
}

TEST_F(SifLinkTest, CallsNobodyServesAnswerZerosAndNoteOncePerProcedure) {
  SetReceiveAddress();
  const uint32_t serverId = 0x00720000 + FreshNumber();
  const uint32_t procedure = 1000 + FreshNumber();
  const uint32_t record = Bind(serverId);
  CallStack& stack = CurrentCallStack();
  const CallStack saved = stack;
  stack = {0x00100010, 0x00100020, 0x00100030, 0x00100040, 0x00100050};
  auto call = [&](uint32_t number, uint32_t toRecord) {
    PutBytes(kEeReply, std::vector<uint8_t>(8, 0xEE));
    SifCall packet;
    packet.procedure = number;
    packet.receiveAddress = kEeReply;
    packet.receiveSize = 8;
    packet.record = toRecord;
    Send({{Words({1, 2}), 0x1000}, {MakeSifCall(packet), 0}});
  };
  ::testing::internal::CaptureStderr();
  call(procedure, record);
  call(procedure, record);
  call(procedure + 1, record);
  call(procedure, 0x00123000);  // a record that matches no bound id: server id 0
  const std::string text = ::testing::internal::GetCapturedStderr();
  stack = saved;
  const std::string first = "[host] SIF: call to IOP server " + HexWord(serverId) + ", procedure " +
                            std::to_string(procedure) +
                            ", 8 bytes sent (no host implementation: answered with zeros); from "
                            "0x00100020 0x00100030 0x00100040 0x00100050\n";
  EXPECT_THAT(text, HasSubstr(first));
  EXPECT_EQ(text.find(first), text.rfind(first));
  EXPECT_THAT(text, HasSubstr("[host] SIF: call to IOP server " + HexWord(serverId) +
                              ", procedure " + std::to_string(procedure + 1) + ", "));
  EXPECT_THAT(text, HasSubstr("[host] SIF: call to IOP server 0x00000000, procedure " +
                              std::to_string(procedure) + ", "));
  EXPECT_EQ(GetBytes(kEeReply, 8), std::vector<uint8_t>(8, 0));
  // Each call still ends, the one to the unknown record with that record.
  EXPECT_EQ(DeliverAll(), 4u);
  EXPECT_EQ(SifWord(DeliveredPackets().back(), kSifEndCommandWord), kSifRpcCall);
  EXPECT_EQ(SifWord(DeliveredPackets().back(), kSifEndRecordWord), 0x00123000u);
  EXPECT_EQ(SifWord(DeliveredPackets().back(), kSifEndReceiveBufferWord), 0x00123100u);
}

TEST_F(SifLinkTest, AModuleServerComesBeforeTheHostServerOfTheSameId) {
  static int hostCalls = 0;
  hostCalls = 0;
  iop::RegisterHostServer(0x7040, [](uint32_t, const std::vector<uint8_t>&) {
    ++hostCalls;
    return std::vector<uint8_t>{};
  });
  iop::RpcServer server;
  server.sid = 0x7040;
  server.serveDataAddress = 0x00030000;
  server.receiveBufferAddress = 0x00030100;
  server.cancelBufferAddress = 0x00030200;
  iop::TheVm().rpcServers[server.serveDataAddress] = server;
  SetReceiveAddress();
  SetVerboseNotes(true);
  ::testing::internal::CaptureStderr();
  SendCommand(MakeSifBind({0xD1, 0, 0, 0}, 0x7040));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("SIF: bound to IOP server 0x00007040 (a module the host runs)"));
  DeliverAll();
  EXPECT_THAT(WordsOf(DeliveredPackets().back()),
              ElementsAre(64, 0, 0x80000008, 0, 0xD1, 0, 0, 0, 0x80000009, 0x00030000, 0x00030100,
                          0x00030200, 0, 0, 0, 0));
  EXPECT_TRUE(GetSifLink().boundServers.empty());
  // A call to the module's record is the module's to answer: it is queued for the module's
  // serving thread, the host server is not asked and the link queues no end packet of its own.
  SifCall call;
  call.procedure = 6;
  call.record = 0x00030000;
  call.receiveAddress = kEeReply;
  call.receiveSize = 4;
  SendCommand(MakeSifCall(call));
  EXPECT_EQ(hostCalls, 0);
  EXPECT_EQ(SifPendingCount(), 0u);
  const auto& queued = iop::TheVm().pendingRpcCalls[server.queueAddress];
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].server, 0x00030000u);
  EXPECT_EQ(queued[0].procedure, 6u);
  EXPECT_EQ(queued[0].replyAddress, kEeReply);
  EXPECT_EQ(queued[0].replySize, 4u);
}

TEST_F(SifLinkTest, SystemCommandsTakeEffectWithoutAnAnswer) {
  SetVerboseNotes(true);
  ::testing::internal::CaptureStderr();
  SendCommand(MakeSifReceiveAddressCommand(kEeReceive));
  SendCommand(MakeSifRegisterCommand(0x80000002, 0x1234));
  SendCommand(MakeSifCommand(0x80000002, {1, 2}));
  SendCommand(MakeSifCommand(0x800000FF, {}));
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(GetSifLink().eeReceiveAddress, kEeReceive);
  EXPECT_THAT(GetSifLink().registers,
              ElementsAre(std::pair<const uint32_t, uint32_t>(0x80000002, 0x1234)));
  EXPECT_THAT(text, HasSubstr("[host] SIF: the EE receives at 0x00608000"));
  EXPECT_THAT(text, HasSubstr("[host] SIF: command 0x80000002 (not handled)"));
  EXPECT_THAT(text, HasSubstr("[host] SIF: command 0x800000FF (not handled)"));
  EXPECT_EQ(SifPendingCount(), 0u);
  // A user command reaches the link only from SifDmaToIop when a module claimed it; given
  // directly, it is dropped with a note.
  ::testing::internal::CaptureStderr();
  SifCommand(SifPacket{MakeSifCommand(0x12, {7})}, {});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("[host] SIF: command 0x00000012 for a module the host does not run "
                        "(dropped)"));
  // A packet shorter than 12 bytes is user command 0.
  ::testing::internal::CaptureStderr();
  SifCommand(SifPacket{{8, 0, 0, 0, 0, 0, 0, 0}}, {});
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("SIF: command 0x00000000 for"));
}

struct RebootCase {
  const char* name;
  uint32_t limit;
  std::string text;
  std::string note;    // after "[host] SIF: IOP reboot: "
  std::string reboot;  // the image handed on, "" for none
};

TEST_F(SifLinkTest, RebootHandsOnTheImageAfterTheFirstSpace) {
  const std::vector<RebootCase> cases = {
      {"module list only", 80, "rom0:UDNL", "rom0:UDNL", ""},
      {"with an image", 80, "rom0:UDNL cdrom0:\\IOPRP243.IMG;1",
       "rom0:UDNL cdrom0:\\IOPRP243.IMG;1", "cdrom0:\\IOPRP243.IMG;1"},
      {"space at the end", 80, "rom0:UDNL ", "rom0:UDNL ", ""},
      {"the ROM's modules", 80, "", "(the ROM's modules)", ""},
      {"cut at the limit", 12, "rom0:UDNL cdrom0:X", "rom0:UDNL cd", "cd"},
  };
  SetVerboseNotes(true);
  for (const RebootCase& test : cases) {
    SCOPED_TRACE(test.name);
    ::testing::internal::CaptureStderr();
    SendCommand(MakeSifRebootCommand(test.limit, test.text));
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, HasSubstr("[host] SIF: IOP reboot: " + test.note));
    if (test.reboot.empty()) {
      EXPECT_THAT(text, Not(HasSubstr("IOP: reboot image")));
    } else {
      // No disc is open here: the reboot looks for the image and says it is not there.
      EXPECT_THAT(text, HasSubstr("IOP: reboot image " + test.reboot + " is not on the disc"));
    }
    EXPECT_EQ(SifPendingCount(), 0u);
  }
  // Longer than 80 characters: cut at 80 whatever the limit word says.
  ::testing::internal::CaptureStderr();
  SendCommand(MakeSifRebootCommand(200, std::string(100, 'x')));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("SIF: IOP reboot: " + std::string(80, 'x') + " (again)"));
}

}  // namespace
}  // namespace ps2host::testing
