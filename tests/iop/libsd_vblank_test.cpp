/*
 * Calls the handlers of the libsd and vblank libraries straight from the host and checks what they
 * leave in v0, guest memory and the sound state. The libsd tests share a helper that fills the
 * argument registers of a Context and finds the handler by its index; batch records and fifth
 * arguments go into guest memory first. The vblank tests need the run loop as well: a guest thread
 * waits in a loop while the test moves the virtual clock. The sound state outlives a single test,
 * so the fixture resets it before each libsd test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "guest/guest_clock.h"
#include "iop/handler_table.h"
#include "iop/iop_clock.h"
#include "iop/run_loop.h"
#include "iop/vblank_handlers.h"
#include "iop/vm.h"
#include "sound/libsd_layer.h"
#include "tests/iop/iop_test_support.h"

namespace ps2host::iop {
namespace {

using namespace testing::mips;
using testing::FailureOf;
using testing::TestVm;

constexpr uint32_t kRecord = 0x3000;
constexpr uint32_t kResults = 0x3400;

struct LibsdTest : ::testing::Test {
  // A handler or callback left from an earlier test would otherwise be answered as a predecessor
  // in the next one.
  void SetUp() override { TheSoundState() = SoundState{}; }
  uint32_t Libsd(int index, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                 uint32_t ra = 0) {
    Context c;
    c.gpr[kA0] = a0;
    c.gpr[kA1] = a1;
    c.gpr[kA2] = a2;
    c.gpr[kA3] = a3;
    c.gpr[kRa] = ra;
    // The stack pointer is fixed because a fifth argument is read from sp + 16: a test that needs
    // one writes it to 0x7F10 before the call.
    c.gpr[kSp] = 0x7F00;
    EXPECT_EQ(FindHandler("libsd", index)(t.vm, c), Outcome::kDone) << index;
    return c.gpr[kV0];
  }
  // A record is 8 bytes: function in the low half of the first word, entry in the high half, then
  // the value. PutBatch(0, 1, 0x0300, 0x1234) stores 0x03000001 at 0x3000 and 0x1234 at 0x3004.
  void PutBatch(uint32_t i, uint16_t function, uint16_t entry, uint32_t value) {
    t.Put(kRecord + 8 * i, function | (static_cast<uint32_t>(entry) << 16));
    t.Put(kRecord + 8 * i + 4, value);
  }
  TestVm t;
};

TEST_F(LibsdTest, NotesAndPitchesConvertBothWays) {
  // The center note plays at 4096 and an octave doubles or halves it: 72 against 60 gives 8192.
  // Note 84 would give 16384 and is held at 16383. Fine counts 128ths of a semitone as a signed
  // 16-bit number: 0xFFC0 is -64, half a semitone down, so 3979.
  const struct {
    uint32_t center, centerFine, note, fine, pitch;
  } pitches[] = {
      {60, 0, 72, 0, 8192}, {60, 0, 60, 0, 4096},  {60, 0, 48, 0, 2048},
      {60, 0, 61, 0, 4339}, {60, 0, 84, 0, 16383}, {60, 0, 60, 0xFFC0, 3979},
  };
  for (const auto& p : pitches) {
    EXPECT_EQ(Libsd(13, p.center, p.centerFine, p.note, p.fine), p.pitch) << p.note;
  }
  // The answer has the note in its high byte and the fine part in the low one: 0x4800 is note 72.
  // Pitch 4339 was rounded down from just above it, so it comes back as 0x3C7F, note 60 and
  // 127/128, not as 61.
  const struct {
    uint32_t center, centerFine, pitch, note;
  } notes[] = {
      {60, 0, 8192, 0x4800}, {60, 0, 4096, 0x3C00},  {60, 0, 2048, 0x3000},
      {60, 0, 0, 0},         {60, 99, 8192, 0x4800}, {60, 0, 4339, 0x3C7F},
  };
  for (const auto& n : notes) {
    EXPECT_EQ(Libsd(14, n.center, n.centerFine, n.pitch), n.note) << n.pitch;
  }
}

TEST_F(LibsdTest, BatchesRunEveryRecordAndEveryVoiceOfTheMask) {
  EXPECT_EQ(Libsd(15, kRecord, kResults, 0), 0u);
  PutBatch(0, 1, 0x0300, 0x1234);  // SetParam
  PutBatch(1, 17, 0x0300, 0);      // GetParam
  // Filled beforehand so that 0x1234 can only come from the GetParam record, whose result is the
  // second word.
  t.Put(kResults + 4, 0xAAAAAAAA);
  EXPECT_EQ(Libsd(15, kRecord, kResults, 2), 2u);
  EXPECT_EQ(t.Get(kResults + 4), 0x1234u);
  // Without a result address the commands still run.
  PutBatch(0, 1, 0x0300, 0x4321);
  EXPECT_EQ(Libsd(15, kRecord, 0, 1), 1u);
  EXPECT_EQ(SdGetParam(0x0300), 0x4321u);

  PutBatch(0, 1, 0x0201, 0x11);
  PutBatch(1, 17, 0x0201, 0);
  // Mask 0x5 names voices 0 and 2, so two records make four commands. The GetParam answers are
  // expected in words 2 and 3, after the two words of SetParam.
  EXPECT_EQ(Libsd(16, kRecord, kResults, 2, 0x5), 4u);
  EXPECT_EQ(SdGetParam(0x0201), 0x11u);
  EXPECT_EQ(SdGetParam(0x0205), 0x11u);  // voice 2: entry bit 2
  EXPECT_EQ(SdGetParam(0x0203), 0u);     // voice 1 is not in the mask
  EXPECT_EQ(t.Get(kResults + 8), 0x11u);
  EXPECT_EQ(t.Get(kResults + 12), 0x11u);

  // An unknown function ends the run; the results before it are written.
  PutBatch(0, 17, 0x0201, 0);
  PutBatch(1, 9, 0x0201, 0);
  // Cleared because an earlier batch wrote here: the 0x11 found below must come from the run that
  // fails.
  t.Put(kResults, 0);
  EXPECT_THAT(FailureOf([&] { Libsd(15, kRecord, kResults, 2); }),
              ::testing::StartsWith("IOP: sceSdProcBatch function 9"));
  EXPECT_EQ(t.Get(kResults), 0x11u);
}

TEST_F(LibsdTest, AddressesAndAttributesReadBackAsTheyWereSet) {
  // Addresses keep 21 bits, the 2 MB of sound memory: 0xFFFFFFFF reads back as 0x1FFFFF and
  // 0x654321 as 0x054321. Bit 0 of the entry picks the core, so 0x1F00 still reads 0.
  Libsd(9, 0x1F01, 0xFFFFFFFF, 0, 0, 0x00012340);
  Libsd(9, 0x2031, 0x00123456);
  Libsd(9, 0x2200, 0x00654321);  // register 34 of voice 0, core 0
  EXPECT_EQ(Libsd(10, 0x1F01), 0x1FFFFFu);
  EXPECT_EQ(Libsd(10, 0x1F00), 0u);
  EXPECT_EQ(Libsd(10, 0x2031), 0x123456u);
  EXPECT_EQ(Libsd(10, 0x2001), 0x123456u);  // voice field 24 is voice 0
  EXPECT_EQ(Libsd(10, 0x2200), 0x054321u);
  EXPECT_EQ(Libsd(10, 0x2300), 0u);

  Libsd(11, 4, 1);
  Libsd(11, 2, 0x10000);  // only the low 16 bits count: off
  Libsd(11, 3, 1);
  EXPECT_EQ(Libsd(12, 4), 1u);
  EXPECT_EQ(Libsd(12, 5), 0u);
  EXPECT_EQ(Libsd(12, 2), 0u);
  EXPECT_EQ(Libsd(12, 3), 1u);
  EXPECT_EQ(Libsd(12, 0x13), 0u);

  t.Put(kRecord + 4, 7);
  t.Put(kRecord + 8, 0x0002FFFE);  // depth left -2, depth right 2
  t.Put(kRecord + 12, 100);
  t.Put(kRecord + 16, 50);
  EXPECT_EQ(Libsd(23, 1, kRecord), 0u);
  const Spu2Core& effect = TheSoundState().spu2.cores[1];
  // The depths are signed halves of one word, so 0xFFFE must arrive sign-extended as -2 and not as
  // 65534.
  EXPECT_EQ(static_cast<int32_t>(effect.effectDepthL), -2);
  EXPECT_EQ(static_cast<int32_t>(effect.effectDepthR), 2);
  // Covers the five words checked below, so each of them must be written by the call. Core 3
  // counts as core 1, the one set above.
  std::memset(&t.bytes[kResults], 0xCC, 20);
  EXPECT_EQ(Libsd(24, 3, kResults), 0u);
  EXPECT_EQ(t.Get(kResults), 1u);
  EXPECT_EQ(t.Get(kResults + 4), 7u);
  EXPECT_EQ(t.Get(kResults + 8), 0x0002FFFEu);
  // Echo keeps its own delay and feedback marks; the arguments went into the registers.
  EXPECT_EQ(t.Get(kResults + 12), 0x80u);
  EXPECT_EQ(t.Get(kResults + 16), 0x80u);
}

TEST_F(LibsdTest, HandlersAndCallbacksAnswerTheirPredecessors) {
  // Setting a handler answers the address it replaces, 0 for the first; function 28 answers the
  // argument of the current one. Functions 27 and 29 do the same without a core.
  EXPECT_EQ(Libsd(26, 0, 0x4000, 0x77), 0u);
  EXPECT_EQ(Libsd(26, 2, 0x4100, 0x78), 0x4000u);  // core 0 again (a0 AND 1)
  EXPECT_EQ(Libsd(28, 0), 0x78u);
  EXPECT_EQ(Libsd(27, 0x4200, 0x99), 0u);
  EXPECT_EQ(Libsd(27, 0x4300, 0x9A), 0x4200u);
  EXPECT_EQ(Libsd(29), 0x9Au);
  EXPECT_EQ(Libsd(21, 1, 0x4400), 0u);
  EXPECT_EQ(Libsd(21, 1, 0x4500), 0x4400u);
  EXPECT_EQ(Libsd(22, 0x4600), 0u);
  EXPECT_EQ(Libsd(22, 0), 0x4600u);
}

TEST_F(LibsdTest, VoiceTransfersCopyAndAnnounceTheirEnd) {
  // The interrupt handler stores (a0, a1) at 0x100, the callback a0 and a mark at 0x108.
  t.PutCode(0x4000, {Sw(kA0, 0, 0x100), Sw(kA1, 0, 0x104), JrRa(), kNop});
  t.PutCode(0x4100, {Sw(kA0, 0, 0x108), Addiu(8, 0, 0x4C), Sw(8, 0, 0x10C), JrRa(), kNop});
  Libsd(26, 1, 0x4000, 0x55);
  Libsd(21, 0, 0x4100);
  // The 12 bytes include the terminating zero, which the string comparison after the copy back
  // relies on.
  std::memcpy(&t.bytes[0x5000], "sound bytes", 12);
  t.Put(0x7F00 + 16, 12);  // the fifth argument: size
  // Only 6 bytes fit between 0x1FFFFA and the end of sound memory: "sound " goes there and "bytes"
  // goes on from address 0.
  EXPECT_EQ(Libsd(17, 1, 0, 0x5000, 0x1FFFFA), 12u);
  EXPECT_THAT(TheSoundState().pendingEnds, ::testing::ElementsAre(1u));
  t.Put(0x7F00 + 16, 12);
  EXPECT_EQ(Libsd(17, 2, 1 | 8, 0x6000, 0x1FFFFA), 0u);  // back, and bit 3: no announcement
  EXPECT_STREQ(reinterpret_cast<const char*>(&t.bytes[0x6000]), "sound bytes");
  EXPECT_EQ(TheSoundState().spu2.ram[0], 'b');  // wrapped past 2 MB
  t.Put(0x7F00 + 16, 4);
  EXPECT_EQ(Libsd(17, 0, 0, 0x5000, 0), 4u);
  // Transfers only queue their ends; the guest handler and callback run here.
  DeliverSoundEvents(t.vm, 0);
  EXPECT_TRUE(TheSoundState().pendingEnds.empty());
  // Core 1 has an interrupt handler: (core, argument); core 0 only a callback: 0.
  EXPECT_EQ(t.Get(0x100), 1u);
  EXPECT_EQ(t.Get(0x104), 0x55u);
  EXPECT_EQ(t.Get(0x108), 0u);
  // The core stored by the callback is 0, just like untouched memory, so this mark is what proves
  // that it ran.
  EXPECT_EQ(t.Get(0x10C), 0x4Cu);
}

TEST_F(LibsdTest, BlockTransfersStartStopAndReportTheirPosition) {
  Libsd(18, 1, 0, 0x8000, 0x1000);
  EXPECT_TRUE(TheSoundState().block[1].active);
  EXPECT_EQ(Libsd(20, 1, 0xFFFF), 0x8000u);
  Libsd(30, 1);
  EXPECT_FALSE(TheSoundState().block[1].active);
  EXPECT_EQ(Libsd(20, 1), 0u);
  Libsd(18, 0, 0, 0x9000, 0x800);
  // Mode 2 of the start function stops the transfer too, as function 30 did for core 1.
  Libsd(18, 0, 2, 0, 0);
  EXPECT_FALSE(TheSoundState().block[0].active);
}

struct VblankTest : ::testing::Test {
  // IOP time moved to exactly target microseconds.
  void MoveTo(uint64_t target) {
    const uint64_t now = NowUs();
    // The subtraction below is unsigned: a target in the past would wrap to a huge step.
    ASSERT_LE(now, target);
    // The clock takes nanoseconds.
    AdvanceVirtualClock(static_cast<int64_t>(target - now) * 1000);
    ASSERT_EQ(NowUs(), target);
  }
  TestVm t;
};

TEST_F(VblankTest, BothWaitsEndAtTheNextMultipleOfTheBlankPeriod) {
  // The branch at 0x2008 goes back to 0x2000 (0x200C - 12), so the thread waits again each time it
  // wakes.
  t.PutCode(0x2000, {Syscall(Vm::kFirstHandlerCode), kNop, Beq(0, 0, -3), kNop});
  t.vm.boundHandlers.push_back(FindHandler("vblank", 4));
  Thread& thread = t.vm.threads[1];
  thread.id = 1;
  thread.registers.pc = 0x2000;
  thread.registers.nextPc = 0x2004;
  thread.registers.gpr[kRa] = 0x2008;
  t.vm.MakeReady(thread);
  // A multiple of the period more than three periods ahead, which leaves room to stop just before
  // it.
  const uint64_t base = (NowUs() / kIopBlankUs + 4) * kIopBlankUs;
  MoveTo(base - 49);
  iop::Run(t.vm, 100);
  EXPECT_EQ(thread.waitKind, kDelayed);
  EXPECT_EQ(thread.delayEndUs, base);
  MoveTo(base - 1);
  iop::Run(t.vm, 100);
  EXPECT_EQ(thread.waitKind, kDelayed);
  // Woken at the blank, the thread loops into the next wait: a call exactly on a multiple waits
  // a whole period.
  MoveTo(base);
  iop::Run(t.vm, 100);
  EXPECT_EQ(thread.waitKind, kDelayed);
  EXPECT_EQ(thread.delayEndUs, base + kIopBlankUs);
  EXPECT_EQ(thread.registers.gpr[kV0], 0u);

  // Swapped in place: the same syscall in the guest loop now reaches the other wait.
  t.vm.boundHandlers[0] = FindHandler("vblank", 5);
  MoveTo(base + kIopBlankUs);
  iop::Run(t.vm, 100);
  EXPECT_EQ(thread.delayEndUs, base + 2 * kIopBlankUs);
}

TEST_F(VblankTest, WithoutARunningThreadTheWaitFailsAtOnce) {
  Context c;
  EXPECT_EQ(FindHandler("vblank", 4)(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], static_cast<uint32_t>(-417));
  t.vm.runningThreadId = 1;
  t.vm.threads[1].id = 1;
  // With a thread marked as running, a handler call must still refuse to wait; the delay end left
  // at 0 shows that the thread was not put to sleep.
  t.vm.handlerCall = true;
  c.gpr[kV0] = 0;
  EXPECT_EQ(FindHandler("vblank", 5)(t.vm, c), Outcome::kDone);
  EXPECT_EQ(c.gpr[kV0], static_cast<uint32_t>(-417));
  EXPECT_EQ(t.vm.threads[1].delayEndUs, 0u);
}

}  // namespace
}  // namespace ps2host::iop
