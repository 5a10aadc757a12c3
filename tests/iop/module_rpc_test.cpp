// EE calls to servers of interpreted modules, EE commands for their handlers, and the IOP status
// report, over hand-written IOP code.
#include "iop/module_rpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "guest/ee_bus.h"
#include "iop/handler_table.h"
#include "iop/run_loop.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"
#include "iop/status_report.h"
#include "iop/vm.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::FailureOf;
using testing::TestVm;

// The server function reaches kLog and kReplyBuffer as 16-bit offsets from register 0, which MIPS
// sign-extends, so both must stay below 0x8000. kServeData, kReceive and kCancelBuffer also come
// back in words 9 to 11 of the end packet.
constexpr uint32_t kServeData = 0x6000;
constexpr uint32_t kQueue = 0x6400;
constexpr uint32_t kReceive = 0x6800;
constexpr uint32_t kCancelBuffer = 0x6C00;
constexpr uint32_t kFunction = 0x2000;
constexpr uint32_t kReplyBuffer = 0x3800;
constexpr uint32_t kLog = 0x100;  // count at kLog, procedures after it
constexpr uint32_t kEeReply = 0x00620000;
constexpr uint32_t kSid = 0x7A5E0002;

// Captured stderr without the once-per-process lines of neighbour stand-ins.
std::string OwnLines(const std::string& text) {
  std::string kept;
  size_t at = 0;
  while (at < text.size()) {
    // Without a final line feed, find gives npos, min turns it into size - 1 and end becomes size,
    // so the last piece is kept: "ab\ncd" splits into [0, 3) and [3, 5). The loop condition rules
    // out empty text, so size - 1 cannot wrap.
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    const std::string line = text.substr(at, end - at);
    if (line.rfind("[sound] ", 0) != 0) kept += line;
    at = end;
  }
  return kept;
}

// Word 2 is the command id and word 4 the tag. The end packet repeats the id in its word 8 and the
// tag in its word 4, which lets a test match an answer to its call.
std::vector<uint8_t> CallPacket(uint32_t tag) {
  std::vector<uint8_t> packet(56, 0);
  PutSifWord(packet, 2, 0x8000000A);
  PutSifWord(packet, 4, tag);
  return packet;
}

// Holds one hand-registered server and one thread that can serve it. A test uses EnterLoop to make
// the thread wait for calls and Serve to deliver them, then reads the procedure log, EE memory and
// the pending packets.
struct ModuleRpcTest : ::testing::Test {
  void SetUp() override {
    // The link is shared by the whole process, so packets left by another test would upset the
    // counts here.
    GetSifLink().pending.clear();
    // The server function logs a0 (the procedure), answers request word 0 + 1 in the reply
    // buffer and returns it; procedure 9 returns 0.
    t.PutCode(kFunction, {Lw(8, 0, kLog), kNop, R(0, 0, 8, 9, 2), Sw(kA0, 9, kLog + 4),
                          Addiu(8, 8, 1), Sw(8, 0, kLog), Lw(10, kA1, 0), kNop, Addiu(10, 10, 1),
                          Sw(10, 0, kReplyBuffer), Addiu(kV0, 0, kReplyBuffer), Addiu(11, 0, 9),
                          Beq(kA0, 11, 3), kNop, JrRa(), kNop, JrRa(), Addiu(kV0, 0, 0)});
    t.vm.rpcServers[kServeData] =
        RpcServer{kSid, kServeData, kFunction, kReceive, 0, kCancelBuffer, kQueue};
    // The id must match the map key 4, because EnterLoop records thread.id as the one serving the
    // queue.
    thread.id = 4;
    thread.priority = 30;
    thread.registers.gpr[kSp] = 0x7F00;
    thread.registers.pc = 0x2F00;
  }
  void TearDown() override { GetSifLink().pending.clear(); }
  // Builds by hand the state of a thread blocked in the RPC loop. The thread's own fields and the
  // rpcQueueServers entry must name the same queue, which is also the one in the server's record.
  void EnterLoop() {
    thread.ready = false;
    thread.waitKind = kServingRpc;
    thread.waitObject = kQueue;
    thread.rpcQueueAddress = kQueue;
    t.vm.rpcQueueServers[kQueue] = thread.id;
  }
  // The request is always one word, written straight into the receive buffer even if an earlier
  // call still waits, so a later Serve replaces what that call will read. A replySize of 0 also
  // passes a null EE address.
  void Serve(uint32_t procedure, uint32_t request, uint32_t replySize, uint32_t tag) {
    t.Put(kReceive, request);
    ServeModuleRpc(t.vm, kServeData, procedure, 4, replySize == 0 ? 0 : kEeReply, replySize,
                   CallPacket(tag));
  }
  std::vector<uint32_t> Procedures() const {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < t.Get(kLog); ++i) out.push_back(t.Get(kLog + 4 + 4 * i));
    return out;
  }
  uint32_t EeWord(uint32_t address) const {
    uint32_t word;
    std::memcpy(&word, EeBus::Instance().Ram() + address, 4);
    return word;
  }
  // t must be declared before thread: members are initialised in this order, and the reference
  // binds to an entry inside t.vm.
  TestVm t;
  Thread& thread = t.vm.threads[4];
};

TEST_F(ModuleRpcTest, ACallRunsOnTheServingThreadAndAnswersTheEe) {
  EnterLoop();
  // Fills one word more than the reply, so the second word shows that the copy stops after
  // replySize bytes. The request 41 comes back as 42 in the first word.
  std::memset(EeBus::Instance().Ram() + kEeReply, 0xEE, 8);
  Serve(3, 41, 4, 0xC3);
  EXPECT_THAT(Procedures(), ::testing::ElementsAre(3u));
  EXPECT_EQ(EeWord(kEeReply), 42u);
  EXPECT_EQ(EeWord(kEeReply + 4), 0xEEEEEEEEu);
  ASSERT_EQ(GetSifLink().pending.size(), 1u);
  const std::vector<uint8_t>& end = GetSifLink().pending.front().bytes;
  EXPECT_EQ(SifWord(end, 2), 0x80000008u);
  EXPECT_EQ(SifWord(end, 4), 0xC3u);
  EXPECT_EQ(SifWord(end, 8), 0x8000000Au);
  EXPECT_EQ(SifWord(end, 9), kServeData);
  EXPECT_EQ(SifWord(end, 10), kReceive);
  EXPECT_EQ(SifWord(end, 11), kCancelBuffer);
  // Back to serving, with the registers the function got.
  EXPECT_FALSE(thread.ready);
  EXPECT_EQ(thread.waitKind, kServingRpc);
  EXPECT_EQ(thread.registers.gpr[kA0], 3u);
  EXPECT_EQ(thread.registers.gpr[kA2], 4u);
  EXPECT_EQ(thread.registers.gpr[kSp], 0x7F00u);
}

TEST_F(ModuleRpcTest, CallsBeforeTheLoopWaitAndThenRunOneAfterTheOtherInOrder) {
  // No thread serves the queue yet, so both calls are held under kQueue: nothing is logged and no
  // end packet is sent. Their tags later show that the answers leave in call order.
  Serve(1, 10, 4, 0xA1);
  Serve(2, 20, 4, 0xA2);
  EXPECT_TRUE(Procedures().empty());
  EXPECT_TRUE(GetSifLink().pending.empty());
  EXPECT_EQ(t.vm.pendingRpcCalls[kQueue].size(), 2u);
  EnterLoop();
  // Must follow EnterLoop: it takes up the calls already held, which entering the loop by hand
  // does not do.
  iop::ServeNext(t.vm, thread);
  Serve(9, 30, 4, 0xA3);  // also runs the IOP
  EXPECT_THAT(Procedures(), ::testing::ElementsAre(1u, 2u, 9u));
  ASSERT_EQ(GetSifLink().pending.size(), 3u);
  EXPECT_EQ(SifWord(GetSifLink().pending[0].bytes, 4), 0xA1u);
  EXPECT_EQ(SifWord(GetSifLink().pending[1].bytes, 4), 0xA2u);
  EXPECT_EQ(SifWord(GetSifLink().pending[2].bytes, 4), 0xA3u);
  // The receive buffer held the last request when they ran; procedure 9's function returned 0,
  // so nothing was copied for it and the reply is the second call's.
  EXPECT_EQ(EeWord(kEeReply), 31u);
}

TEST_F(ModuleRpcTest, ALoopEnteredByATailCallStillServes) {
  // As gcc compiles "...; sceSifRpcLoop(q); }": a jump to the stub with ra still on the
  // thread-end trap. The thread blocks there; it has not ended.
  t.vm.boundHandlers.push_back(FindHandler("sifcmd", 22));
  // The ori sits in the jump's delay slot, so a0 holds kQueue by the time the stub at 0x2900 runs.
  // Opcode 2 is a plain j and leaves ra alone, where jal would overwrite the trap address.
  t.PutCode(0x2800, {Lui(kA0, 0), J(2, 0x2900), Ori(kA0, kA0, kQueue)});
  t.PutCode(0x2900, {Syscall(Vm::kFirstHandlerCode), kNop});
  thread.registers.pc = 0x2800;
  // pc and nextPc must be consecutive here; any other pair would mean starting inside a delay
  // slot.
  thread.registers.nextPc = 0x2804;
  thread.registers.gpr[kRa] = kThreadEndTrap;
  t.vm.MakeReady(thread);
  iop::Run(t.vm, 1000);
  EXPECT_EQ(thread.waitKind, kServingRpc);
  EXPECT_EQ(thread.rpcQueueAddress, kQueue);
  // Being served proves that the handler registered the thread for the queue, as EnterLoop does by
  // hand elsewhere. The thread must then wait again, not run into the thread-end trap.
  Serve(7, 1, 4, 0xD7);
  EXPECT_THAT(Procedures(), ::testing::ElementsAre(7u));
  EXPECT_EQ(thread.waitKind, kServingRpc);
  EXPECT_EQ(GetSifLink().pending.size(), 1u);
}

// The function still returns its non-zero reply buffer here, so it is the size of 0 that keeps the
// EE word at 0xEE bytes.
TEST_F(ModuleRpcTest, NoReplyBytesWithoutAReplySizeButStillAnEndPacket) {
  EnterLoop();
  std::memset(EeBus::Instance().Ram() + kEeReply, 0xEE, 4);
  Serve(5, 1, 0, 0xB0);
  EXPECT_EQ(EeWord(kEeReply), 0xEEEEEEEEu);
  EXPECT_EQ(GetSifLink().pending.size(), 1u);
}

TEST_F(ModuleRpcTest, NotesAndTracesNameTheServerAndProcedure) {
  EnterLoop();
  t.vm.trace = true;
  // Read as a little-endian word, these bytes are 0173654B, and the unprintable 01 appears as a
  // dot in the text. The word 0x41424344 put before them is stored as "DCBA" for the same reason.
  std::memcpy(&t.bytes[kReceive + 4], "Kes\x01", 4);
  ::testing::internal::CaptureStderr();
  t.Put(kReceive, 0x41424344);
  ServeModuleRpc(t.vm, kServeData, 6, 8, 0, 0, CallPacket(0));
  // With 2 bytes in, the trace still shows a whole word but only two characters of text. The
  // "[host]" note is not repeated for this second call, while the trace line is.
  ServeModuleRpc(t.vm, kServeData, 6, 2, 0, 0, CallPacket(0));
  EXPECT_EQ(OwnLines(::testing::internal::GetCapturedStderr()),
            "[host] IOP: RPC 0x7A5E0002 procedure 6 (8 bytes in, 0 out) served by a module\n"
            "[iop] RPC 0x7A5E0002 procedure 6: 41424344 0173654B  \"DCBAKes.\"\n"
            "[iop] RPC 0x7A5E0002 procedure 6: 41424344  \"DC\"\n");
}

TEST_F(ModuleRpcTest, CommandsReachTheModulesHandlerWithACopyOfThePacket) {
  // The handler stores a0 (the copy) and a1 (its argument) at 0x100 and 0x104.
  t.PutCode(0x2400, {Sw(kA0, 0, 0x100), Sw(kA1, 0, 0x104), JrRa(), kNop});
  UserCommand(t.vm, 0x12, MakeSifCommand(0x12, {1}));
  EXPECT_EQ(t.vm.commandCopyAddress, 0u);  // no handler: nothing at all
  t.vm.sifCommandHandlers[0x12] = SifCommandHandler{0x2400, 0x55};
  ::testing::internal::CaptureStderr();
  UserCommand(t.vm, 0x12, MakeSifCommand(0x12, {0xE0, 0xE1}));
  // Only the second payload word differs from the packet before, and no new note appears. The
  // header-only packet after it adds none either, while the one starting with 0x77 does.
  UserCommand(t.vm, 0x12, MakeSifCommand(0x12, {0xE0, 0xE2}));
  UserCommand(t.vm, 0x12, std::vector<uint8_t>(16, 0));
  // 80 payload words are 320 bytes, so the packet is larger than the 256-byte copy even before its
  // header is counted.
  std::vector<uint8_t> big = MakeSifCommand(0x12, std::vector<uint32_t>(80, 0x77));
  UserCommand(t.vm, 0x12, big);
  EXPECT_EQ(OwnLines(::testing::internal::GetCapturedStderr()),
            "[host] IOP: command 18 from the EE: 000000E0 000000E1 00000000 00000000\n"
            "[host] IOP: command 18 from the EE: 00000077 00000077 00000077 00000077\n");
  const uint32_t copy = t.vm.commandCopyAddress;
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(t.Get(0x100), copy);
  EXPECT_EQ(t.Get(0x104), 0x55u);
  // Cut at 256 bytes: the word after the block is untouched.
  EXPECT_EQ(t.Get(copy + 252), 0x77u);
  EXPECT_EQ(t.Get(copy + 256), 0u);
}

// No IOP memory left for the 256-byte copy ends the run rather than writing anywhere, and the
// handler never runs.
TEST_F(ModuleRpcTest, ACommandWithoutMemoryForItsCopyEndsTheRun) {
  t.PutCode(0x2400, {Sw(kA0, 0, 0x100), JrRa(), kNop});
  t.vm.sifCommandHandlers[0x12] = SifCommandHandler{0x2400, 0x55};
  t.vm.freeBlocks.clear();
  // The copy's block is obtained only when a command first has a handler. If it existed already,
  // the empty free list would not matter and the call would not fail.
  ASSERT_EQ(t.vm.commandCopyAddress, 0u);
  EXPECT_EQ(FailureOf([&] { UserCommand(t.vm, 0x12, MakeSifCommand(0x12, {1})); }),
            "IOP: no IOP memory to copy a SIF command into");
  EXPECT_EQ(t.Get(0x100), 0u);
}

// Threads are listed by id. Thread 7 shows the extra semaphore details, with thread 0 and -1.0 s
// where no take or give was recorded, and the interrupts-off note last.
TEST_F(ModuleRpcTest, TheStatusReportHasOneLinePerThread) {
  EnterLoop();
  thread.entryAddress = 0x2E00;
  Thread& waiting = t.vm.threads[7];
  waiting.id = 7;
  waiting.priority = 12;
  waiting.waitKind = kWaitSemaphore;
  waiting.waitObject = 9;
  waiting.interruptsOff = true;
  waiting.registers.pc = 0x2A00;
  t.vm.semaphores[9].count = 0;
  t.vm.semaphores[9].waiters = {7};
  Thread& ready = t.vm.threads[8];
  ready.id = 8;
  ready.ready = true;
  // A leftover wait kind must not show: ready takes precedence, so the line says "ready" and not
  // that the thread is delayed.
  ready.waitKind = kDelayed;
  EXPECT_EQ(DumpStatus(t.vm),
            "  IOP thread 4: serving RPC, priority 30, entry 0x00002E00, at 0x00002F00\n"
            "  IOP thread 7: waiting on a semaphore, priority 12, entry 0x00000000, at 0x00002A00 "
            "(semaphore 9: count 0, 1 queued; taken by thread 0 at 0x00000000 -1.0 s ago, given "
            "by 0 at 0x00000000 -1.0 s ago), interrupts off\n"
            "  IOP thread 8: ready, priority 0, entry 0x00000000, at 0x00000000\n");
  t.vm.trace = true;
  // Two equal counts test the tie: 0x2200 leads with 9 calls, then 0x2100 comes before 0x2000, the
  // higher address first. The second field is the address printed after "from".
  t.vm.callCounts[0x2000] = CallCount{5, 0x2F10};
  t.vm.callCounts[0x2100] = CallCount{5, 0x2F20};
  t.vm.callCounts[0x2200] = CallCount{9, 0x2F30};
  EXPECT_THAT(DumpStatus(t.vm), ::testing::StartsWith("  IOP calls, most frequent:\n"
                                                      "    0x00002200 x9 (from 0x00002F30)\n"
                                                      "    0x00002100 x5 (from 0x00002F20)\n"
                                                      "    0x00002000 x5 (from 0x00002F10)\n"
                                                      "  IOP thread 4:"));
}

}  // namespace
}  // namespace ps2host::iop
