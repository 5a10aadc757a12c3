// The SPU2 model's cores: the mix mask, core 0 into core 1, the AutoDMA input, reverb set-up and
// the reverb's return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sound/spu2.h"
#include "tests/sound/spu2_test_run.h"
#include "tests/support/test_bytes.h"

namespace ps2host::iop {
namespace {

struct CoreRun : Spu2Run {
  // A voice that plays a steady level: one looping filter-0 block of one nibble.
  void Steady(unsigned core, unsigned voice, uint32_t ssa, int nibble) {
    uint8_t* block = &model.ram[ssa];
    block[0] = 0x04;
    block[1] = 4 | 3;
    std::memset(block + 2, (nibble & 15) * 0x11, 14);
    Spu2Voice& v = model.cores[core].voices[voice];
    v.ssa = ssa;
    model.SetParam(Entry(core, voice, 2), 0x1000);
    model.SetParam(Entry(core, voice, 4), 0x1F00);
    model.SetParam(Entry(core, voice, 0), 0x3FFF);
    model.SetParam(Entry(core, voice, 1), 0x3FFF);
    model.SetSwitch(Entry(core, 0, 0x15), 1u << voice);
    v.phase = 3;
    v.envx = 0x7FFF;
  }
  // The input ring of a core filled with one level on both sides.
  void InputLevel(unsigned core, int16_t level) {
    const uint32_t base = core == 0 ? 0x4000 : 0x4800;
    for (uint32_t a = base; a < base + 0x800; a += 2) {
      model.ram[a] = static_cast<uint8_t>(level);
      model.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(level) >> 8);
    }
  }
};

TEST(Spu2Core, EachMixBitRoutesItsSource) {
  enum Source { kDry, kWet, kInput, kCore0 };
  const struct {
    int bit;
    Source source;
    bool left;    // which side carries it
    bool effect;  // to the effect input rather than the output
  } bits[] = {
      {11, kDry, true, false},   {10, kDry, false, false}, {9, kWet, true, true},
      {8, kWet, false, true},    {7, kInput, true, false}, {6, kInput, false, false},
      {5, kInput, true, true},   {4, kInput, false, true}, {3, kCore0, true, false},
      {2, kCore0, false, false}, {1, kCore0, true, true},  {0, kCore0, false, true},
  };
  for (const auto& b : bits) {
    CoreRun run;
    // Core 1's voice 0 goes only to the sums the case names; core 0 and the input sound too.
    run.Steady(1, 0, 0x5000, 3);
    const uint32_t mask = 1;
    const unsigned routes[2] = {b.source == kWet ? 6u : 5u, b.source == kWet ? 8u : 7u};
    run.model.cores[1].switches[routes[b.left ? 0 : 1]] = mask;
    run.Steady(0, 0, 0x6000, 2);
    run.model.cores[0].switches[5] = run.model.cores[0].switches[7] = mask;
    if (b.source == kInput) run.InputLevel(1, 3000);
    run.model.cores[1].mmix = 1u << b.bit;
    run.model.cores[1].attr = 4;  // the effect input is kept in the histories
    run.Frames(64);
    const Spu2Core& core = run.model.cores[1];
    const int16_t outL = run.out[2 * 63];
    const int16_t outR = run.out[2 * 63 + 1];
    const int32_t effL = core.revInL[core.revIndex & 63];
    const int32_t effR = core.revInR[core.revIndex & 63];
    SCOPED_TRACE(b.bit);
    if (b.effect) {
      EXPECT_NE(b.left ? effL : effR, 0);
      EXPECT_EQ(b.left ? effR : effL, 0);
    } else {
      EXPECT_NE(b.left ? outL : outR, 0);
      EXPECT_EQ(b.left ? outR : outL, 0);
      EXPECT_EQ(effL, 0);
      EXPECT_EQ(effR, 0);
    }
  }
}

TEST(Spu2Core, CoreZeroReachesCoreOneThroughItsVolume) {
  int16_t full = 0;
  for (const uint32_t avol : {0x7FFFu, 0x4000u, 0xC000u}) {
    CoreRun run;
    run.Steady(0, 0, 0x5000, 4);
    run.model.SetSwitch(Entry(0, 0, 0x18), 1);
    run.model.cores[1].avolL = avol;
    run.Frames(64);
    const int32_t core0 = static_cast<int16_t>(run.model.ram[0x1000 + 2 * 63] |
                                               (run.model.ram[0x1000 + 2 * 63 + 1] << 8));
    const int32_t expected = (((static_cast<int16_t>(avol) * core0) >> 15) * 0x7FFE) >> 15;
    EXPECT_EQ(run.out[2 * 63], expected) << avol;
    if (avol == 0x7FFF) full = run.out[2 * 63];
  }
  EXPECT_GT(full, 1000);
}

TEST(Spu2Core, AutoDmaBufferReportsEachHalfAndCountsStaleOnes) {
  CoreRun run;
  std::vector<uint8_t> buffer(0x800);
  for (size_t i = 0; i < buffer.size(); i += 2) buffer[i] = static_cast<uint8_t>(i / 2 + 1);
  Spu2Core& core = run.model.cores[0];
  core.inputData = buffer.data();
  core.inputSize = 0x800;
  run.Frames(300);
  EXPECT_EQ(run.dmas, std::vector<unsigned>{0});  // the loop stopped at the half
  EXPECT_EQ(run.model.samplesOut, 256u);
  EXPECT_EQ(core.inputPos, 256u);
  // Frame p's left sample sits at 2p in its 1024-byte block, the right one 512 bytes on.
  EXPECT_EQ(run.model.ram[0x4000 + 2 * 5], buffer[10]);
  EXPECT_EQ(run.model.ram[0x4400 + 2 * 5], buffer[512 + 10]);
  run.Frames(300);
  EXPECT_EQ(run.dmas.size(), 2u);
  EXPECT_EQ(run.model.samplesOut, 512u);
  EXPECT_EQ(core.inputPos, 0u);
  EXPECT_EQ(core.inputStale, 0u);
  // Nobody refills the buffer: both halves come round again unchanged.
  run.Frames(300);
  run.Frames(300);
  EXPECT_EQ(run.dmas.size(), 4u);
  EXPECT_EQ(core.inputHalves, 4u);
  EXPECT_EQ(core.inputStale, 2u);
  buffer[0] ^= 0xFF;  // the first half refilled
  run.Frames(300);
  run.Frames(300);
  EXPECT_EQ(core.inputStale, 3u);
}

TEST(Spu2Core, EffectAttributesSetUpTheWorkArea) {
  Spu2 model;
  EXPECT_EQ(model.SetEffectAttr(0, 1, 0x1000, -0x1000, 0, 0), 0);
  EXPECT_EQ(model.cores[0].esa, 0x1DD941u);
  EXPECT_EQ(model.WorkAreaEnd(0) + 1 - model.cores[0].esa, 9919u);
  EXPECT_EQ(model.cores[0].evolL, 0x1000u);
  EXPECT_EQ(model.cores[0].evolR, 0xF000u);
  EXPECT_EQ(model.cores[0].reverb[2], 0x6D80);

  std::fill(model.ram.begin() + 0x1E0000, model.ram.end(), 0xAB);
  EXPECT_EQ(model.SetEffectAttr(1, 0x107, 0, 0, 0x7F, 0x40), 0);
  const Spu2Core& echo = model.cores[1];
  EXPECT_EQ(echo.reverb[7], 0x4080);
  EXPECT_EQ(echo.reverb[10], 0x1FFD);
  EXPECT_EQ(echo.effectMode, 7u);
  EXPECT_EQ(echo.effectDelay, 0x80u);
  EXPECT_EQ(echo.effectFeedback, 0x80u);
  EXPECT_EQ(echo.esa, (0x1FFFFFu - 16 * 6148 + 2) & 0x1FFFFF);
  for (uint32_t a = echo.esa; a < 0x200000; ++a) ASSERT_EQ(model.ram[a], 0) << a;
  EXPECT_EQ(model.ram[echo.esa - 1], 0xAB);

  const Spu2Core before = model.cores[0];
  EXPECT_EQ(model.SetEffectAttr(0, 10, 1, 1, 1, 1), -1);
  EXPECT_EQ(std::memcmp(&before, &model.cores[0], sizeof before), 0);
}

TEST(Spu2Core, ResampleFilterHasItsTapsAndUnitGainAtRest) {
  int32_t history[64] = {};
  history[10] = 1 << 15;
  // An impulse comes out as the coefficients, in order of delay.
  EXPECT_EQ(ReverbResample(history, 10), -1);
  EXPECT_EQ(ReverbResample(history, 29), 16384);
  EXPECT_EQ(ReverbResample(history, 28), 10246);
  EXPECT_EQ(ReverbResample(history, 11), 0);  // odd delays other than 19 carry nothing
  EXPECT_EQ(ReverbResample(history, 10 + 38), -1);
  for (int32_t& h : history) h = 1000;
  EXPECT_EQ(ReverbResample(history, 3), (1000 * 32766) >> 15);  // the taps add up to 32766
}

// Effect input left only, output only the reverb return: mode 1 on core 0.
struct ReverbRun : CoreRun {
  ReverbRun() {
    model.SetEffectAttr(0, 0x101, 0x3FFF, 0x3FFF, 0, 0);
    model.cores[0].attr = 4;
    model.cores[0].mmix = 0x20;  // input left into the effect, nothing dry
    model.cores[1].mmix = 0x0C;  // core 1 passes core 0 on
  }
  // An impulse in core 0's input ring at frame n, gone again after it.
  void Impulse(uint64_t n) {
    Frames(n - model.samplesOut);
    const uint32_t a = 0x4000 + 2 * (n % 512);
    model.ram[a] = 0x20;
    model.ram[a + 1] = 0x4E;  // 20000
    Frames(1);
    model.ram[a] = model.ram[a + 1] = 0;
  }
};

TEST(Spu2Core, AnImpulseReturnsAfterThePresetsShortestPath) {
  ReverbRun silent;
  silent.Frames(4000);
  for (const int16_t s : silent.out) ASSERT_EQ(s, 0);

  ReverbRun run;
  run.Impulse(101);
  run.Frames(4000);
  // Room: every way out passes a comb, which reads what was written below its offset. The
  // nearest is comb 1 (register 12 at 0x3F0) after the same-side reflection (register 10 at
  // 0x4D6): 0xE6 x 8 bytes at 2 bytes a half-rate step, 920 steps or 1840 frames, plus the
  // resampling filters' delay.
  size_t first = 0;
  for (size_t i = 0; i < run.out.size() / 2; ++i) {
    if (run.out[2 * i] != 0 || run.out[2 * i + 1] != 0) {
      first = i;
      break;
    }
  }
  ASSERT_NE(first, 0u);
  EXPECT_GE(first, 101u + 1840u);
  EXPECT_LE(first, 101u + 1840u + 60u);
}

TEST(Spu2Core, EffectVolumeBitFourteenIsTheSignAndBitFifteenFullScale) {
  std::vector<int16_t> outs[2];
  const uint32_t volumes[2] = {0x4000, 0x8000};
  for (int k = 0; k < 2; ++k) {
    ReverbRun run;
    run.model.cores[0].evolL = volumes[k];
    run.Impulse(101);
    run.Frames(6000);
    outs[k] = run.out;
  }
  int compared = 0;
  for (size_t i = 0; i < outs[0].size(); i += 2) {
    if (outs[1][i] == 0) continue;
    // -32768 against 0x7FFF: the same return negated, to within the rounding of the volume
    // stages after it (each floors).
    EXPECT_NEAR(outs[0][i], -outs[1][i], 4) << i / 2;
    compared += std::abs(outs[1][i]) > 50;
  }
  EXPECT_GT(compared, 100);
}

TEST(Spu2Core, WithoutReverbNothingReturnsAndTheHistoriesStay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PS2HOST_SPU_NO_REVERB", "", 1);
        ReverbRun run;
        run.Impulse(101);
        run.Frames(2000);
        bool quiet = run.model.cores[0].revIndex == 0;
        for (const int16_t s : run.out) quiet = quiet && s == 0;
        std::exit(quiet ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ps2host::iop

namespace ps2host::iop {
namespace {

TEST(Spu2Log, EachSecondSaysWhatEachCoreDoesAndTheInputIsDumped) {
  if (std::getenv("KS2_TEST_SPU_DUMP") == nullptr) {
    setenv("KS2_TEST_SPU_DUMP", (::testing::TempDir() + "spu_input.raw").c_str(), 1);
  }
  const std::string dump = std::getenv("KS2_TEST_SPU_DUMP");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both knobs are read once per process: a child of its own runs with them.
  EXPECT_EXIT(
      {
        setenv("PS2HOST_SPU_LOG", "", 1);
        setenv("PS2HOST_SPU_INPUT_DUMP", dump.c_str(), 1);
        CoreRun run;
        run.Steady(0, 2, 0x5000, 3);
        run.model.SetParam(Entry(0, 2, 1), 0x8010);  // the right side sweeps
        std::vector<uint8_t> buffer(0x800, 0x11);
        run.model.cores[1].inputData = buffer.data();
        run.model.cores[1].inputSize = 0x800;
        for (int i = 0; i < 300; ++i) run.Frames(256);  // 76800 frames: two log blocks
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(
          ::testing::HasSubstr("[spu2] core 0: 1 voices sounding, 1 sweeping 2:3FFF/8010; main "
                               "3FFF/3FFF, effect 0000/0000; mmix FF0 avol 7FFF/7FFF bvol "
                               "7FFF/7FFF; peaks: voices 0, input 0, reverb 0; loudest 0 (0): "
                               "pitch 0000 ssa 00000 nax 00000 adsr 0000/0000 vol 0000/0000\n"),
          ::testing::HasSubstr("[spu2] core 1: 0 voices sounding, 0 sweeping; main 3FFF/3FFF, "
                               "effect 0000/0000; input: 188 halves, 186 stale; mmix FFC"),
          ::testing::ContainsRegex("core 1: .*peaks: voices 0, input [1-9][0-9]*, reverb 0"),
          // Unrouted, the voice peaks only on its own.
          ::testing::ContainsRegex("core 0: .*peaks: voices 0, input 0, reverb 0; loudest 2 "
                                   "\\([1-9][0-9]*\\): pitch 1000 ssa 05000 nax 05000 adsr "
                                   "0000/1F00 vol 3FFF/8010")));
  // Core 1's input, both sides, every frame it streamed.
  const std::vector<uint8_t> bytes = ps2host::testing::ReadFileBytes(dump);
  ASSERT_EQ(bytes.size(), 76800u * 4);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[bytes.size() - 1], 0x11);
}

}  // namespace
}  // namespace ps2host::iop
