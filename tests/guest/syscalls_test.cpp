// The SYSCALL entry: counting, notes, the program's own table, and the entry's services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "guest/ee_bus.h"
#include "guest/ee_kernel.h"
#include "guest/exceptions.h"
#include "guest/run_report.h"
#include "guest/syscalls.h"
#include "tests/support/ee_kernel_fixture.h"

namespace ps2host::testing {
namespace {

using lifted::Context;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kPatch = kHostCodeBase + 0x100;

class SyscallTest : public KernelTest {
 protected:
  // This context belongs to no guest thread, so a service called with it has no thread to put to
  // sleep. Tests here pick arguments that do not block.
  Context c_ = lifted::MakeContext();
};

// The extra byte copies the terminating zero. It matters when a shorter text is written over a
// longer one, since the old tail stays in memory behind it.
void WriteText(uint32_t address, const char* text) {
  EeBus::Instance().WriteBlock(address, text, std::strlen(text) + 1);
}

TEST_F(SyscallTest, NamesByMagnitude) {
  struct Case {
    int32_t n;
    const char* name;
  };
  // The last row is the smallest int32_t, spelled as a subtraction because 2147483648 does not fit
  // an int. Its magnitude does not fit either, so the lookup has to cope without negating it.
  const Case cases[] = {{4, "Exit"},
                        {-67, "iSignalSema"},
                        {68, "WaitSema"},
                        {-254, "iSetAlarm"},
                        {255, "iReleaseAlarm"},
                        {71, "ReferSemaStatus"},
                        {49, "?"},
                        {1000, "?"},
                        {-2147483647 - 1, "?"}};
  for (const Case& test : cases) EXPECT_STREQ(KernelServiceName(test.n), test.name) << test.n;
}

TEST_F(SyscallTest, TheFirstCallOfANumberIsNotedOnceAndTraceDescribesEveryCall) {
  // A count of 5 lets both waits below pass at once and leaves 3.
  const uint32_t s = CreateSemaphore(c_, 5);
  ::testing::internal::CaptureStderr();
  Sys(c_, 68, s);
  Sys(c_, 68, s);
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  // The first and last match being the same position means at most one note. If an earlier test in
  // the process already used WaitSema, both searches find nothing and are equal too.
  EXPECT_EQ(quiet.find("[host] kernel WaitSema (0x44)"), quiet.rfind("[host] kernel WaitSema"));
  const auto& notes = GetRunReport().notes;
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& note) {
                            return note.rfind("kernel WaitSema (0x44) a0=", 0) == 0;
                          }),
            1);
  SetSyscallTrace(true);
  ::testing::internal::CaptureStderr();
  Sys(c_, -67, s, 2, 3, 0xFFFFFFFFu);
  Sys(c_, -67, s, 2, 3, 0xFFFFFFFFu);
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[kernel iSignalSema (0x43) a0=0x00000001 a1=0x00000002 a2=0x00000003 a3=0xFFFFFFFF]\n"
      "[kernel iSignalSema (0x43) a0=0x00000001 a1=0x00000002 a2=0x00000003 a3=0xFFFFFFFF]\n");
  const RunReport& report = GetRunReport();
  // Counts for numbers near zero sit in an array shifted by 256, so -67 is at index 189. They add
  // up over the whole process, hence "at least 2".
  EXPECT_GE(report.kernelCallCounts[-67 + 256], 2u);
  // Numbers outside that array are counted in a map, where `at` throws for a missing key; `count`
  // is asked first because 300 may not have been called yet.
  const uint64_t before =
      report.kernelCallCountsBeyond.count(300) != 0 ? report.kernelCallCountsBeyond.at(300) : 0;
  Sys(c_, 300);
  EXPECT_EQ(report.kernelCallCountsBeyond.at(300), before + 1);
}

TEST_F(SyscallTest, TheProgramsOwnHandlerTakesTheCall) {
  InstallGuestFunction(
      kPatch, +[](Context& c) {
        Log("patch a0=" + std::to_string(lifted::Word(c, lifted::kA0)));
        lifted::SetWord(c, lifted::kV0, 0x77);
      });
  // Service 116 stores the handler in the guest's own table, 4 bytes per number: entry 32 is at
  // 0x80001000 + 0x80.
  EXPECT_EQ(Sys(c_, 116, 32, kPatch), 0);
  EXPECT_EQ(PeekWord(0x80001000 + 4 * 32), kPatch);
  EXPECT_EQ(Sys(c_, 32, kParameterBlock), 0x77);
  EXPECT_EQ(Sys(c_, -32, 9), 0x77);  // either sign
  EXPECT_THAT(KernelLog(), ElementsAre("patch a0=2621440", "patch a0=9"));
  // Number 32 normally creates a thread. None exists, so the patch replaced the service and did
  // not merely run before it.
  EXPECT_TRUE(GetKernel().threads.empty());
}

TEST_F(SyscallTest, AlarmPatchesAreRefusedAndOutOfRangeNumbersIgnored) {
  ::testing::internal::CaptureStderr();
  // The refusal still answers 0, so the program cannot tell it from success; only the host's note
  // and the untouched table entry show it.
  EXPECT_EQ(Sys(c_, 116, 252, kPatch), 0);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(text, HasSubstr("[host] kernel: the program's patch of syscall 0xFC is not "
                              "installed: the host's alarms stand\n"));
  EXPECT_EQ(PeekWord(0x80001000 + 4 * 252), 0u);
  EXPECT_EQ(Sys(c_, 252, 1, kPatch, 0), 1);  // still the kernel's alarm
  // A negative number is no service number: nothing is written below the table.
  const uint32_t below = PeekWord(0x80001000 - 4);
  // As a signed number this is -1, whose entry would be the word at 0x80000FFC, just below the
  // table. 256 is the first number past the other end.
  EXPECT_EQ(Sys(c_, 116, 0xFFFFFFFFu, kPatch), 0);
  EXPECT_EQ(PeekWord(0x80001000 - 4), below);
  EXPECT_EQ(Sys(c_, 116, 256, kPatch), 0);
}

TEST_F(SyscallTest, EntryServicesAnswerAsTheConsoleDoes) {
  struct Case {
    int32_t n;
    uint32_t a0;
    uint32_t a1;
    uint32_t a2;
    int32_t v0;
  };
  // The rows share one kernel and depend on their order: 61 sets the heap end that the next -62 or
  // 62 reads, and 112 returns the mask 113 stored. A stack address of -1 places the stack at
  // 0x1FF0000, and the answer is its top less 672 bytes. A heap size of -1 runs up to that stack
  // base; 0x2000 from 0x100000 ends at 0x102000.
  const Case cases[] = {
      {60, 0, 0xFFFFFFFFu, 0x10000, 0x1FF0000 + 0x10000 - 672},  // SetupThread, default stack
      {61, 0x100000, 0xFFFFFFFFu, 0, 0x01FF0000},                // SetupHeap to the stack base
      {-62, 0, 0, 0, 0x01FF0000},                                // EndOfHeap
      {61, 0x100000, 0x2000, 0, 0x102000},
      {62, 0, 0, 0, 0x102000},
      {-60, 0, 0x00180000, 0x1000, 0x00181000 - 672},
      {113, 0xFF00, 0, 0, 0},   // GsPutIMR
      {112, 0, 0, 0, 0xFF00},   // GsGetIMR
      {118, 0, 0, 0, -1},       // SifDmaStat
      {120, 0, 0, 0, 1},        // SifSetDChain
      {121, 0, 0, 0, 1},        // SifSetReg
      {-122, 0, 0, 0, -1},      // SifGetReg
      {124, 3, 0, 0, -1},       // Deci2Call: only text output
      {71, 1, kScratch, 0, 0},  // ReferSemaStatus: nothing
      {-48, 0, 0, 0, 0},        // no such variant
      {254, 0, 0, 0, 0},        // iSetAlarm with the positive sign: no effect
      {200, 0, 0, 0, 0},
      {33, 1, 0, 0, 0},  // DeleteThread
  };
  for (const Case& test : cases) {
    // With 0xDEAD in v0 beforehand, an expected 0 has to be written by the service and cannot be
    // left over from the row before.
    lifted::SetWord(c_, lifted::kV0, 0xDEAD);
    EXPECT_EQ(Sys(c_, test.n, test.a0, test.a1, test.a2), test.v0) << test.n;
  }
  EXPECT_TRUE(GetKernel().alarms.empty());
}

TEST_F(SyscallTest, OsdConfigAndKernelCopy) {
  EXPECT_EQ(Sys(c_, 75, kScratch), 0);
  EXPECT_EQ(PeekWord(kScratch), 0x00012010u);
  PokeWord(kScratch + 4, 0xCAFE);
  // Service 74 stores the word that 75 and -75 read back, so the default checked above is gone
  // after this call.
  EXPECT_EQ(Sys(c_, 74, kScratch + 4), 0);
  Sys(c_, -75, kScratch + 8);
  EXPECT_EQ(PeekWord(kScratch + 8), 0xCAFEu);

  struct Case {
    int32_t size;
    uint32_t wordsCopied;
  };
  // Only whole words are copied: 6 bytes give one word, 3 give none, and zero or negative sizes
  // copy nothing.
  for (const Case test : {Case{6, 1}, Case{8, 2}, Case{0, 0}, Case{-4, 0}, Case{3, 0}}) {
    // Source and target are refilled for each size, or the words copied for one case would pass
    // for the next.
    for (uint32_t i = 0; i < 4; ++i) {
      PokeWord(kScratch + 0x100 + 4 * i, 0x1000 + i);
      PokeWord(kScratch + 0x200 + 4 * i, 0);
    }
    EXPECT_EQ(Sys(c_, 90, kScratch + 0x200, kScratch + 0x100, static_cast<uint32_t>(test.size)), 0);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(PeekWord(kScratch + 0x200 + 4 * i), i < test.wordsCopied ? 0x1000 + i : 0)
          << "size " << test.size << " word " << i;
    }
  }
}

TEST_F(SyscallTest, DebugTextIsPrintedOnOneLine) {
  WriteText(kScratch + 0x40, "hello there\r\n");
  // The service is not given the text directly: a1 points to a block whose first word is the
  // address of the text.
  PokeWord(kScratch, kScratch + 0x40);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Sys(c_, 124, 16, kScratch), 0);
  // This overwrites just two bytes, the newline and the zero, so the rest of the old greeting is
  // still behind it and must not be printed. A text of only a newline gives an empty line with the
  // prefix.
  WriteText(kScratch + 0x40, "\n");
  Sys(c_, 124, 16, kScratch);
  // (The first Deci2Call of the process is noted before its text.)
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::EndsWith("[guest] hello there\n[guest] \n"));
}

TEST_F(SyscallTest, ExitAndProgramChangesEndTheRun) {
  try {
    // The exit code is read as signed, so 0xFFFFFFFE comes out as -2. The negative service number
    // ends the run just as 4 does.
    Sys(c_, -4, 0xFFFFFFFEu);
    FAIL();
  } catch (const GuestExit& exit) {
    EXPECT_EQ(exit.code, -2);
  }
  try {
    Sys(c_, 6);
    FAIL();
  } catch (const Unimplemented& stop) {
    EXPECT_STREQ(stop.what(), "the kernel service LoadExecPS2, which starts another program");
  }
  EXPECT_THROW(Sys(c_, -7), Unimplemented);
}

TEST_F(SyscallTest, SifSetDmaTracesTheTransfersAndHandsThemToTheLink) {
  // Four words are prepared but the transfer covers 12 bytes, so the trace shows three and 0xA3 is
  // left out.
  for (uint32_t i = 0; i < 4; ++i) PokeWord(kScratch + 0x100 + 4 * i, 0xA0 + i);
  PokeWord(kScratch + 0, kScratch + 0x100);  // source
  PokeWord(kScratch + 4, 0x00001000);        // IOP destination
  PokeWord(kScratch + 8, 12);                // bytes
  PokeWord(kScratch + 12, 0x4);
  // The transfer is printed only while tracing is on, so this comes before the call.
  SetSyscallTrace(true);
  ::testing::internal::CaptureStderr();
  // a0 points to the four-word transfer record built above and a1 is the number of records.
  EXPECT_EQ(Sys(c_, 119, kScratch, 1), 1);
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(text, HasSubstr("  [sif dma] src=0x00281100 dest=0x00001000 size=12 attr=0x4: "
                              "000000A0 000000A1 000000A2\n"));
  uint32_t copied[4];
  std::memcpy(copied, EeBus::Instance().IopRam() + 0x1000, sizeof copied);
  EXPECT_EQ(copied[0], 0xA0u);
  EXPECT_EQ(copied[2], 0xA2u);
}

}  // namespace
}  // namespace ps2host::testing
