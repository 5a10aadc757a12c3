// The test title's entry, run as the disc runs it but by the scheduler in virtual time: every
// range's demonstration in one boot, each checked in guest code against its expected answers,
// the exit code carrying one bit per range whose answers differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "ee_devices/devices.h"
#include "ee_devices/gif_path3.h"
#include "gs/gs_model.h"
#include "guest/ee_kernel.h"
#include "guest/ee_timers.h"
#include "guest/exceptions.h"
#include "guest/scheduler.h"
#include "iop/sif_host_servers.h"
#include "iop/sif_link.h"
#include "iop/sif_packets.h"
#include "tests/support/ee_kernel_fixture.h"
#include "tests/support/test_bytes.h"
#include "tests/support/title_image.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kEntry = 0x00130000;
constexpr uint32_t kServerId = 0x51F0;
constexpr int32_t kAllRight = 246;
constexpr int32_t kKernelWrong = 0x100;
constexpr int32_t kArithWrong = 0x200;
constexpr int32_t kSifWrong = 0x400;
constexpr int32_t kDmaWrong = 0x2000;
constexpr int32_t kSoundWrong = 0x8000;
constexpr int32_t kFrameLoopWrong = 0x80000;
constexpr uint32_t kSoundDriverId = 0x1010;

// What the title's IOP module answers: procedure 1 the request words plus 0x100, procedure 2 an
// EE command of its own and then 32 bytes.
std::vector<uint8_t> ServingServer(uint32_t procedure, const std::vector<uint8_t>& request) {
  if (procedure == 1) {
    return Words(
        {SifWord(request, 0) + 0x100, SifWord(request, 1) + 0x100, SifWord(request, 2) + 0x100});
  }
  SifSendToEe(MakeSifCommand(0x12, {0xE0}));
  return Words({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7});
}

// What the guest sees of a server nobody runs: every reply zeros, no command.
std::vector<uint8_t> SilentServer(uint32_t, const std::vector<uint8_t>&) { return {}; }

// A sound driver that answers every procedure with a command buffer's address, and nothing else
// the sound range looks for; silent unless a case asks for it.
bool soundDriverAnswers = false;
std::vector<uint8_t> WrongSoundDriver(uint32_t, const std::vector<uint8_t>&) {
  return soundDriverAnswers ? Words({0x00012340}) : std::vector<uint8_t>{};
}

struct Poke {
  uint32_t address;
  uint32_t value;
};

struct StartCase {
  const char* name;
  bool served;
  std::vector<Poke> pokes;  // changes to the executable's data before the boot
  int32_t exitCode;
};

class TitleStartTest : public KernelTest {
 protected:
  // A fresh kernel, a fresh copy of the executable, a cleared GS local memory and an empty PATH3
  // for each boot: the frame loop leaves its pictures where the GS range reads its frame back,
  // and words a boot left held behind PATH3 (a held GIF chain one quadword longer leaves a tag
  // after its packet, which only the frame step, absent here, lets go) would hold every later
  // boot's GIF packets behind them.
  int32_t Run(const StartCase& c) {
    KernelTest::SetUp();
    LoadTitle();
    gs::Gs& gs = gs::GetGs();
    std::fill(gs.localMemory.get(), gs.localMemory.get() + gs::Gs::kLocalMemoryBytes, 0);
    Path3() = Path3State{};
    ResetGifStatGuess();
    InstallDevices();  // with the EE timers
    iop::RegisterHostServer(kServerId, c.served ? &ServingServer : &SilentServer);
    iop::RegisterHostServer(kSoundDriverId, &WrongSoundDriver);
    for (const Poke& poke : c.pokes) PokeWord(poke.address, poke.value);
    try {
      RunGuest(TitleContext(), kEntry, INT64_MAX);
    } catch (const GuestExit& exit) {
      return exit.code;
    }
    return -1;
  }
};

// Expected logs are 0x80 bytes apart: count, then the words.
constexpr uint32_t kStride = 0x80;
uint32_t ExpectedWord(uint32_t log, uint32_t index) { return log + 4 + 4 * index; }

TEST_F(TitleStartTest, EachRangeWhoseAnswersDifferSetsItsBit) {
  const uint32_t kernel = FindTitleSymbol("StKernelLogs").address;
  const uint32_t arithInputs = FindTitleSymbol("StArithInputs").address;
  const uint32_t zeros = FindTitleSymbol("StSifLogs").address;
  const uint32_t served = zeros + kStride;
  const uint32_t stream = FindTitleSymbol("VifTitleStream").address;
  const uint32_t gifChain = FindTitleSymbol("DmGifChain").address;
  const StartCase cases[] = {
      {"served", true, {}, kAllRight},
      {"answered with zeros", false, {}, kAllRight},
      // A demonstration's input changed: its answer is wrong.
      {"packed bytes' input", true, {{arithInputs, 0xFE}}, kAllRight | kArithWrong},
      // The expected log that fits changed: the count, or one word, differs.
      {"kernel log count", true, {{kernel, 12}}, kAllRight | kKernelWrong},
      {"kernel log word", true, {{ExpectedWord(kernel, 7), 0x13}}, kAllRight | kKernelWrong},
      {"served log word", true, {{ExpectedWord(served, 8), 0x112}}, kAllRight | kSifWrong},
      {"zeros log word", false, {{ExpectedWord(zeros, 16), 0xD0}}, kAllRight | kSifWrong},
      // Any of the expected logs will do: a later one that holds the log, or the other SIF one.
      {"a later kernel log",
       true,
       {{ExpectedWord(kernel, 4), 0x78},
        {ExpectedWord(kernel + kStride, 5), 0x11},
        {ExpectedWord(kernel + kStride, 6), 0x99}},
       kAllRight},
      {"served run, zeros log changed", true, {{ExpectedWord(zeros, 16), 0xD0}}, kAllRight},
      {"zeros run, served log changed", false, {{ExpectedWord(served, 8), 0x112}}, kAllRight},
      // The record words match any address the IOP side chooses, but only those.
      {"a record word made exact",
       true,
       {{ExpectedWord(served, 2), 0x00180404}},
       kAllRight | kSifWrong},
      // The VIF1 stream's first input vector changed: VU1's result is wrong.
      {"VU1 input through the VIF1 chain",
       true,
       {{stream + 0xB8, 0x40000000}},
       kAllRight | kDmaWrong},
      // The held GIF chain one quadword longer: GIF_STAT's FQC under the mask differs.
      {"held GIF chain length", true, {{gifChain, 0x10000003}}, kAllRight | kDmaWrong},
      // The boot after it starts from an empty PATH3: its GS range reads its own frame back.
      {"served after a longer held chain", true, {}, kAllRight},
  };
#if defined(__SANITIZE_THREAD__)
  // Each case is a whole boot of the title, minutes long under ThreadSanitizer, and every case
  // runs the same threads: the first stands for them there.
  const size_t count = 1;
#else
  const size_t count = std::size(cases);
#endif
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(Run(cases[i]), cases[i].exitCode) << cases[i].name;
  }
}

TEST_F(TitleStartTest, TheSoundRangesBitComesFromItsLog) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "four whole boots: their threads run in the other title tests under "
                  "ThreadSanitizer";
#endif
  const uint32_t noDriver = FindTitleSymbol("SoLogs").address + kStride;
  // No driver answers: its initialisation's zero reply is the whole log.
  EXPECT_EQ(Run({"no driver", true, {}, kAllRight}), kAllRight);
  EXPECT_EQ(PeekWord(0x001F8000), 1u);
  EXPECT_EQ(Run({"no-driver log changed", true, {{ExpectedWord(noDriver, 0), 1}}, kAllRight}),
            kAllRight | kSoundWrong);
  // A driver whose answers are wrong: the initialisation's address, then no heap block; the frame
  // loop's stream calls get the same address, not their answers.
  soundDriverAnswers = true;
  EXPECT_EQ(Run({"wrong driver", true, {}, kAllRight}), kAllRight | kSoundWrong | kFrameLoopWrong);
  soundDriverAnswers = false;
  EXPECT_EQ(PeekWord(0x001F8000), 2u);
}

TEST_F(TitleStartTest, TheBootRunsEveryRangeThenTwoSecondsOfBlanks) {
  EXPECT_EQ(Run({"served", true, {}, kAllRight}), kAllRight);
  // The logs as the checks found them: the kernel's, the arithmetic results, the SIF link's.
  EXPECT_EQ(PeekWord(0x00190000), 13u);
  EXPECT_EQ(PeekWord(0x00190100 + 4 * 8), 575u);  // timer 0's count, in virtual time
  EXPECT_EQ(PeekWord(0x001B0000), 15u);
  EXPECT_EQ(PeekWord(0x001C0000), 19u);
  EXPECT_EQ(GetSifLink().eeReceiveAddress, 0x001C0800u);
  EXPECT_GE(GetKernel().frameCounter, 120u);
}

}  // namespace
}  // namespace ps2host::testing
