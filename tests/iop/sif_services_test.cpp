// sifman and sifcmd as interpreted modules call them: copies into EE memory through the EE bus,
// command packets onto the SIF link's queue, and the Vm's records of servers and handlers.
#include "iop/sif_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/notes.h"
#include "iop/handler_table.h"
#include "iop/run_loop.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"
#include "iop/vm.h"
#include "platform/process.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::FailureOf;
using testing::TestVm;

// The kEe address is an offset into EE RAM. The other three are IOP addresses in the test VM's
// memory, far enough apart that 16-byte transfer records, a packet of 0x110 bytes, the data at
// 0x5000 and the stack arguments never overlap.
constexpr uint32_t kEe = 0x00610000;
constexpr uint32_t kRecords = 0x3000;
constexpr uint32_t kPacket = 0x4000;
constexpr uint32_t kStack = 0x7F00;

// Each test gets a fresh VM in t, but the SIF link and EE RAM are shared by the whole process, so
// SetUp and TearDown must put those back by hand.
struct SifServicesTest : ::testing::Test {
  void SetUp() override {
    GetSifLink().pending.clear();
    // The fill makes a byte nobody wrote differ from a copied zero, and shows a copy that runs
    // past either end.
    std::memset(EeBus::Instance().Ram() + kEe, 0xEE, 0x1000);
  }
  void TearDown() override {
    GetSifLink().pending.clear();
    // A receive address left behind would let packets of a later test be delivered, where that
    // test expects them to stay queued.
    GetSifLink().eeReceiveAddress = 0;
  }
  // Runs one library function directly through its handler, without interpreting a module. At most
  // four values belong in registers, a0 to a3; further arguments go in stack. When the expected
  // outcome is kBlocks, the returned v0 is no answer to check.
  uint32_t Call(const char* library, int index, std::vector<uint32_t> registers,
                std::vector<uint32_t> stack = {}, Outcome expected = Outcome::kDone) {
    Context c;
    for (size_t i = 0; i < registers.size(); ++i) c.gpr[kA0 + i] = registers[i];
    c.gpr[kSp] = kStack;
    for (size_t i = 0; i < stack.size(); ++i)
      t.Put(kStack + 16 + 4 * static_cast<uint32_t>(i), stack[i]);
    EXPECT_EQ(FindHandler(library, index)(t.vm, c), expected) << library << " " << index;
    return c.gpr[kV0];
  }
  void PutTransfer(uint32_t i, uint32_t source, uint32_t destination, uint32_t size) {
    t.PutCode(kRecords + 16 * i, {source, destination, size, 0});
  }
  std::vector<uint8_t> Ee(uint32_t address, uint32_t size) {
    const uint8_t* at = EeBus::Instance().Ram() + address;
    return {at, at + size};
  }
  TestVm t;
};

TEST_F(SifServicesTest, SetDmaCopiesExactlyTheTransfersIntoEeMemory) {
  // An empty list still answers 1, and writes nothing.
  EXPECT_EQ(Call("sifman", 7, {kRecords, 0}), 1u);
  EXPECT_EQ(Ee(kEe, 4), std::vector<uint8_t>(4, 0xEE));
  std::memcpy(&t.bytes[0x5000], "ABCDEFGHIJ", 10);
  // Odd addresses and sizes catch a copy that rounds to words: five bytes fill kEe + 1 to kEe + 5,
  // and the bytes on both sides must stay 0xEE.
  PutTransfer(0, 0x5000, kEe + 1, 5);
  PutTransfer(1, 0x5005, kEe + 0x101, 3);
  EXPECT_EQ(Call("sifman", 7, {kRecords, 2}), 1u);
  EXPECT_EQ(Ee(kEe, 7), (std::vector<uint8_t>{0xEE, 'A', 'B', 'C', 'D', 'E', 0xEE}));
  EXPECT_EQ(Ee(kEe + 0x100, 5), (std::vector<uint8_t>{0xEE, 'F', 'G', 'H', 0xEE}));
  // The answer is -1, for a transfer that is over: the copy was already made inside the call to
  // function 7.
  EXPECT_EQ(Call("sifman", 8, {1}), 0xFFFFFFFFu);
  // A transfer record or source outside IOP RAM ends the run.
  PutTransfer(0, 0x1F801000, kEe, 4);
  EXPECT_THAT(FailureOf([&] {
                Call("sifman", 7, {kRecords, 1});
              }),
              ::testing::HasSubstr("a read of 0x1F801000"));
}

// The pattern is anchored at both ends, so the child may print this line and nothing else. The
// child must end through std::exit, since EXPECT_EXIT fails if its statement simply returns.
TEST_F(SifServicesTest, TheSifLogShowsEachTransfer) {
  t.PutCode(0x5000, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  PutTransfer(0, 0x5000, kEe, 16);
  // In a child process, so that the variable does not outlive the test.
  EXPECT_EXIT(
      {
        platform::SetEnvironment("PS2HOST_SIF_LOG", "1");
        Call("sifman", 7, {kRecords, 1});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^\\[sif\\] IOP 0x00005000 -> EE 0x00610000, 16 bytes: 11111111 22222222 33333333 "
      "44444444\n$");
}

TEST_F(SifServicesTest, SetDmaIntrRunsItsFunctionBeforeTheNextThreadSlice) {
  // The function stores its argument at 0x100; the thread copies 0x100 to 0x104.
  t.PutCode(0x2000, {Sw(kA0, 0, 0x100), JrRa(), kNop});
  // The nop after the load fills the load delay slot, the one after the jump its branch delay
  // slot. If this thread ran before the deferred function, 0x104 would not receive 0x99.
  t.PutCode(0x2100, {Lw(8, 0, 0x100), kNop, Sw(8, 0, 0x104), JrRa(), kNop});
  PutTransfer(0, 0x5000, kEe, 4);
  // With function address 0 the transfer is accepted but no call is deferred.
  EXPECT_EQ(Call("sifman", 32, {kRecords, 1, 0, 0x99}), 1u);
  EXPECT_TRUE(t.vm.deferredCalls.empty());
  EXPECT_EQ(Call("sifman", 32, {kRecords, 1, 0x2000, 0x99}), 1u);
  ASSERT_EQ(t.vm.deferredCalls.size(), 1u);
  Thread& thread = t.vm.threads[1];
  thread.id = 1;
  thread.registers.pc = 0x2100;
  thread.registers.nextPc = 0x2104;
  thread.registers.gpr[kRa] = kThreadEndTrap;
  t.vm.MakeReady(thread);
  iop::Run(t.vm, 1000);
  EXPECT_EQ(t.Get(0x104), 0x99u);
  EXPECT_TRUE(t.vm.deferredCalls.empty());
}

TEST_F(SifServicesTest, CommandBuffersAndHandlersAreKeptByTheVm) {
  EXPECT_EQ(Call("sifcmd", 8, {0x6000}), 0u);
  EXPECT_EQ(Call("sifcmd", 8, {0x6100}), 0x6000u);
  EXPECT_EQ(Call("sifcmd", 10, {0x12, 0x2000, 7}), 0u);
  // A second handler for the same command replaces the first, argument included.
  EXPECT_EQ(Call("sifcmd", 10, {0x12, 0x2100, 8}), 0u);
  ASSERT_EQ(t.vm.sifCommandHandlers.count(0x12), 1u);
  EXPECT_EQ(t.vm.sifCommandHandlers[0x12].handler, 0x2100u);
  EXPECT_EQ(t.vm.sifCommandHandlers[0x12].argument, 8u);
  // Removing a command that has no handler answers 0 too.
  EXPECT_EQ(Call("sifcmd", 11, {0x13}), 0u);
  EXPECT_EQ(Call("sifcmd", 11, {0x12}), 0u);
  EXPECT_TRUE(t.vm.sifCommandHandlers.empty());
  EXPECT_EQ(Call("sifcmd", 6, {3}), 0u);  // sceSifGetSreg
}

TEST_F(SifServicesTest, SendCmdFillsTheHeaderCopiesExtraDataAndQueuesThePacket) {
  std::memcpy(&t.bytes[0x5000], "extra!", 6);
  // Each word holds its own offset, so the checks below can tell which words the call overwrote
  // and that the tail was sent.
  for (uint32_t i = 0; i < 0x110; i += 4) t.Put(kPacket + i, 0xA0000000 + i);
  EXPECT_EQ(Call("sifcmd", 12, {0x80000012, kPacket, 0x110, 0x5000}, {kEe + 3, 6}), 1u);
  // Word 0 has the extra data's size above the low byte of the packet size: 6 << 8 | 0x10 = 0x610.
  // The 0x100 of the packet size does not fit there.
  EXPECT_EQ(t.Get(kPacket), (6u << 8) | 0x10);
  EXPECT_EQ(t.Get(kPacket + 4), kEe + 3);
  EXPECT_EQ(t.Get(kPacket + 8), 0x80000012u);
  EXPECT_EQ(t.Get(kPacket + 12), 0xA000000Cu);  // the option word stays as the module wrote it
  EXPECT_EQ(Ee(kEe + 2, 8), (std::vector<uint8_t>{0xEE, 'e', 'x', 't', 'r', 'a', '!', 0xEE}));
  ASSERT_EQ(GetSifLink().pending.size(), 1u);
  const std::vector<uint8_t>& sent = GetSifLink().pending.front().bytes;
  // The queued length follows the size argument; taken from the header's low byte it would be only
  // 16.
  ASSERT_EQ(sent.size(), 0x110u);
  EXPECT_EQ(SifWord(sent, 0), (6u << 8) | 0x10);
  EXPECT_EQ(SifWord(sent, 0x10C / 4), 0xA000010Cu);

  // isceSifSendCmd is the same; without extra data nothing is copied.
  EXPECT_EQ(Call("sifcmd", 13, {0x80000013, kPacket, 20, 0}, {0, 0}), 1u);
  EXPECT_EQ(t.Get(kPacket), 20u);
  EXPECT_EQ(GetSifLink().pending.size(), 2u);

  // The packet must be IOP memory.
  EXPECT_THAT(FailureOf([&] {
                // The packet starts inside the 2 MB of IOP RAM but would end at 0x00200010. The
                // call fails before anything is queued, so the count stays at 2.
                Call("sifcmd", 12, {0x80000012, 0x001FFFF0, 0x20, 0}, {0, 0});
              }),
              ::testing::HasSubstr("a read of 0x001FFFF0"));
  EXPECT_EQ(GetSifLink().pending.size(), 2u);
}

TEST_F(SifServicesTest, AUserCommandFromAHandlerCallIsDeliveredAtOnce) {
  GetSifLink().eeReceiveAddress = kEe + 0x800;
  t.Put(kPacket + 16, 0xE0);
  t.vm.runningThreadId = 2;  // from a thread: left to the EE scheduler
  Call("sifcmd", 12, {0x12, kPacket, 20, 0}, {0, 0});
  EXPECT_EQ(GetSifLink().pending.size(), 1u);
  GetSifLink().pending.clear();
  t.vm.runningThreadId = 0;
  t.vm.handlerCall = true;
  // Only the top bit of the command number differs from the call below, which is delivered at
  // once.
  Call("sifcmd", 13, {0x80000012, kPacket, 20, 0}, {0, 0});  // a system command: not polled
  EXPECT_EQ(GetSifLink().pending.size(), 1u);
  GetSifLink().pending.clear();
  Call("sifcmd", 13, {0x12, kPacket, 20, 0}, {0, 0});
  EXPECT_TRUE(GetSifLink().pending.empty());
  // The packet landed at kEe + 0x800, so its command word is 8 bytes in and its first payload word
  // 16 bytes in.
  EXPECT_EQ(Ee(kEe + 0x808, 4), (std::vector<uint8_t>{0x12, 0, 0, 0}));
  EXPECT_EQ(Ee(kEe + 0x810, 4), (std::vector<uint8_t>{0xE0, 0, 0, 0}));
}

TEST_F(SifServicesTest, TracingShowsUpToEightPayloadWords) {
  t.vm.trace = true;
  // Payload starts after the 16-byte header. Sizes 20, 64 and 16 give 1, 12 and 0 payload words,
  // of which the trace prints 1, 8 and 0.
  for (uint32_t i = 16; i < 64; i += 4) t.Put(kPacket + i, i);
  ::testing::internal::CaptureStderr();
  Call("sifcmd", 12, {0x80000014, kPacket, 20, 0}, {0, 0});
  Call("sifcmd", 12, {0x80000014, kPacket, 64, 0}, {0, 0});
  Call("sifcmd", 12, {0x80000014, kPacket, 16, 0}, {0, 0});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[iop] to the EE: command 2147483668, 00000010\n"
            "[iop] to the EE: command 2147483668, 00000010 00000014 00000018 0000001C 00000020 "
            "00000024 00000028 0000002C\n"
            "[iop] to the EE: command 2147483668,\n");
}

TEST_F(SifServicesTest, RegisteredServersAreRecordedAndNotedOncePerSid) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Call("sifcmd", 17, {0x6000, 0x7A5E0001, 0x2000, 0x6800}, {0x2200, 0x6C00, 0x6400}), 0u);
  // The same sid at another server address makes a second record, because records are keyed by
  // that address, but no second note.
  EXPECT_EQ(Call("sifcmd", 17, {0x6100, 0x7A5E0001, 0x2100, 0x6900}, {0, 0, 0x6400}), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[host] IOP: a module serves RPC 0x7A5E0001 (function 0x00002000)\n");
  ASSERT_EQ(t.vm.rpcServers.size(), 2u);
  const RpcServer& first = t.vm.rpcServers[0x6000];
  EXPECT_EQ(first.sid, 0x7A5E0001u);
  EXPECT_EQ(first.functionAddress, 0x2000u);
  EXPECT_EQ(first.receiveBufferAddress, 0x6800u);
  EXPECT_EQ(first.cancelFunctionAddress, 0x2200u);
  EXPECT_EQ(first.cancelBufferAddress, 0x6C00u);
  EXPECT_EQ(first.queueAddress, 0x6400u);
  EXPECT_EQ(Call("sifcmd", 19, {0x6400, 5}), 0u);
  EXPECT_EQ(t.vm.rpcQueueServers[0x6400], 5u);
}

TEST_F(SifServicesTest, RpcLoopBlocksTheRunningThreadAsTheQueuesServer) {
  // No thread is running yet, so there is nothing to block and the call answers an error.
  EXPECT_EQ(Call("sifcmd", 22, {0x6400}), static_cast<uint32_t>(-417));
  Thread& thread = t.vm.threads[3];
  thread.id = 3;
  thread.ready = true;
  t.vm.runningThreadId = 3;
  Call("sifcmd", 22, {0x6400}, {}, Outcome::kBlocks);
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(thread.waitKind, kServingRpc);
  // The thread waits on the queue's address, the same kind of key under which the VM's
  // pendingRpcCalls holds calls.
  EXPECT_EQ(thread.waitObject, 0x6400u);
  EXPECT_EQ(thread.rpcQueueAddress, 0x6400u);
  EXPECT_EQ(t.vm.rpcQueueServers[0x6400], 3u);
  // Thread 3 is still the running thread here, so the handler call alone is enough for the
  // refusal.
  t.vm.handlerCall = true;
  EXPECT_EQ(Call("sifcmd", 22, {0x6500}), static_cast<uint32_t>(-417));
}

TEST_F(SifServicesTest, GetOtherDataCopiesFromEeMemory) {
  std::memcpy(EeBus::Instance().Ram() + kEe + 1, "other", 5);
  // The arguments are an unused-here 0, the EE source, the IOP destination and the size. Both
  // addresses are odd, and the byte after the fifth must stay 0.
  EXPECT_EQ(Call("sifcmd", 23, {0, kEe + 1, 0x5001, 5}), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t.bytes[0x5001]), 5), "other");
  EXPECT_EQ(t.bytes[0x5006], 0);
  EXPECT_THAT(FailureOf([&] {
                // The destination lies outside IOP RAM, so even a single byte ends in a failure.
                Call("sifcmd", 23, {0, kEe, 0x1F800000, 1});
              }),
              ::testing::HasSubstr("a write of"));
}

}  // namespace
}  // namespace ps2host::iop
