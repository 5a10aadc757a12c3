// The SPU2 model's voices: the gaussian table, known answers, pitch, envelopes and sweeps, end
// flags, the interrupt address and the frame loop's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "sound/gaussian_table.h"
#include "sound/spu2.h"
#include "tests/sound/sound_test_support.h"
#include "tests/sound/spu2_test_run.h"
#include "tests/support/test_dirs.h"

namespace ps2host::iop {
namespace {

struct ModelRun : Spu2Run {
  // Filter-0 blocks at address; each sample is a nibble x 256 (shift 4).
  void PutBlocks(uint32_t address, const std::vector<std::vector<int>>& nibbles,
                 const std::vector<uint8_t>& flags) {
    for (size_t b = 0; b < nibbles.size(); ++b) {
      uint8_t* block = &model.ram[address + 16 * b];
      block[0] = 0x04;
      block[1] = flags[b];
      for (int n = 0; n < 28; ++n) {
        block[2 + n / 2] |= static_cast<uint8_t>((nibbles[b][n] & 15) << (n % 2 == 0 ? 0 : 4));
      }
    }
  }
  // A voice that holds its level: sustain with no rate.
  void Hold(unsigned core, unsigned voice, uint32_t ssa, uint16_t pitch) {
    model.SetParam(Entry(core, voice, 2), pitch);
    model.SetParam(Entry(core, voice, 4), 0x1F00);
    model.SetParam(Entry(core, voice, 0), 0x3FFF);
    model.SetParam(Entry(core, voice, 1), 0x3FFF);
    model.cores[core].voices[voice].ssa = ssa;
    model.SetSwitch(Entry(core, 0, 0x18), 0xFFFFFF);
    model.SetSwitch(Entry(core, 0, 0x1A), 0xFFFFFF);
    model.SetSwitch(Entry(core, 0, 0x15), 1u << voice);
    Spu2Voice& v = model.cores[core].voices[voice];
    v.phase = 3;
    v.envx = 0x7FFF;
  }
};

TEST(Spu2Gaussian, TableMeetsItsKnownRowsAndBothSums) {
  const int16_t* g = kGaussianTable;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g[i], -1) << i;
  for (int i = 16; i < 23; ++i) EXPECT_EQ(g[i], 0) << i;
  const struct {
    int index, value;
  } rows[] = {{23, 1},     {64, 39},    {128, 424},   {192, 1789},  {255, 4807},
              {256, 4871}, {320, 9901}, {384, 15948}, {448, 21004}, {511, 22963}};
  for (const auto& row : rows) EXPECT_EQ(g[row.index], row.value) << row.index;
  for (int i = 17; i < 512; ++i) EXPECT_GE(g[i], g[i - 1]) << i;
  int short_sums = 0;
  for (int f = 0; f < 256; ++f) {
    const int sum = g[f] + g[255 - f] + g[256 + f] + g[511 - f];
    EXPECT_TRUE(sum == 32640 || sum == 32639) << f << ": " << sum;
    short_sums += sum == 32639;
  }
  EXPECT_EQ(short_sums, 2);  // one weight set, met at f and at 255 - f
}

// A sine of period 28 in three blocks, the last looping back to the first.
std::vector<std::vector<int>> SineNibbles() {
  std::vector<std::vector<int>> blocks(3, std::vector<int>(28));
  for (int b = 0; b < 3; ++b) {
    for (int n = 0; n < 28; ++n) {
      blocks[b][n] = static_cast<int>(std::lround(7 * std::sin(2 * M_PI * n / 28.0)));
    }
  }
  return blocks;
}

TEST(Spu2Voice, UnitPitchAtFullEnvelopeGivesTheFormulasExactly) {
  ModelRun run;
  run.PutBlocks(0x5000, SineNibbles(), {4, 0, 3});
  run.Hold(1, 0, 0x5000, 0x1000);  // core 1: no avol stage between voice and output
  run.Frames(28 * 5);
  ASSERT_EQ(run.out.size(), 2u * 28 * 5);
  std::vector<int32_t> s;  // the decoded stream: nibble x 256, looping
  for (int k = 0; k < 28 * 5; ++k) {
    s.push_back(SineNibbles()[0][k % 28] * 256);
  }
  for (int n = 0; n < 28 * 5; ++n) {
    auto at = [&](int k) { return k < 0 ? 0 : s[k]; };
    // Fraction 0 always: only rows 255, 511, 256 and 0 weigh.
    const int32_t y = ((4807 * at(n - 3)) >> 15) + ((22963 * at(n - 2)) >> 15) +
                      ((4871 * at(n - 1)) >> 15) + ((-1 * at(n)) >> 15);
    const int32_t x = (y * 0x7FFF) >> 15;
    const int32_t voice = (0x7FFE * x) >> 15;
    const int32_t main = (voice * 0x7FFE) >> 15;
    ASSERT_EQ(run.out[2 * n], main) << n;
    ASSERT_EQ(run.out[2 * n + 1], main) << n;
  }
  EXPECT_NE(run.model.cores[1].endx & 1, 0u);  // flags 3 at the end of each pass
  EXPECT_EQ(run.model.cores[1].voices[0].phase, 3);
}

double Goertzel(const std::vector<int16_t>& stereo, double hz) {
  const double w = 2 * M_PI * hz / 48000;
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < stereo.size(); i += 2) {
    const double s = stereo[i] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(Spu2Voice, DoublePitchDoublesTheFrequency) {
  const double tone = 48000.0 / 28;  // one period a block at unit pitch
  for (const uint16_t pitch : {0x1000, 0x2000}) {
    ModelRun run;
    run.PutBlocks(0x5000, SineNibbles(), {4, 0, 3});
    run.Hold(0, 0, 0x5000, pitch);
    run.Frames(4800);
    const double base = Goertzel(run.out, tone);
    const double doubled = Goertzel(run.out, 2 * tone);
    if (pitch == 0x1000) {
      EXPECT_GT(base, 100 * doubled);
    } else {
      EXPECT_GT(doubled, 100 * base);
    }
  }
}

TEST(Spu2Voice, HighestPitchLeavesTheFirstBlockInTheEighthFrame) {
  ModelRun run;
  run.PutBlocks(0x5000, SineNibbles(), {4, 0, 3});
  run.Hold(0, 2, 0x5000, 0x3FFF);
  run.Frames(7);
  EXPECT_EQ(run.model.cores[0].voices[2].nax, 0x5000u);
  run.Frames(1);
  EXPECT_EQ(run.model.cores[0].voices[2].nax, 0x5010u);
}

TEST(Spu2Voice, EndFlagsStopOrRepeat) {
  ModelRun run;
  // Voice 0 ends on flags 1 (end, no repeat); voice 1 on flags 3 (repeat from the loop start).
  run.PutBlocks(0x6000, SineNibbles(), {0, 0, 1});
  run.PutBlocks(0x7000, SineNibbles(), {0, 4, 3});
  run.Hold(0, 0, 0x6000, 0x1000);
  run.Hold(0, 1, 0x7000, 0x1000);
  run.model.cores[0].endx = 0;
  run.Frames(28 * 3 - 1);
  EXPECT_EQ(run.model.cores[0].endx, 0u);
  run.Frames(1);
  EXPECT_EQ(run.model.cores[0].endx, 3u);
  const Spu2Voice& stopped = run.model.cores[0].voices[0];
  EXPECT_EQ(stopped.phase, 0);
  EXPECT_EQ(stopped.envx, 0);
  const Spu2Voice& looping = run.model.cores[0].voices[1];
  EXPECT_EQ(looping.phase, 3);
  EXPECT_EQ(looping.envx, 0x7FFF);
  EXPECT_EQ(looping.nax, 0x7010u);  // the loop start the second block set
  // A stopped voice went on at its loop address (never set: 0) and keeps walking memory; a key
  // on clears its end flag.
  EXPECT_EQ(stopped.nax, 0u);
  run.Frames(28);
  EXPECT_EQ(stopped.nax, 0x10u);
  run.model.SetSwitch(Entry(0, 0, 0x15), 1);
  EXPECT_EQ(run.model.cores[0].endx & 1, 0u);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Reference(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "python3", std::string(ks2test::SourceDir()) + "/tests/fixtures/sound/envelope_reference.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = ps2host::testing::RunTool(argv);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return Lines(run.output);
}

TEST(Spu2Voice, SweepCurvesEqualTheReference) {
  const struct {
    uint32_t reg;
    int32_t start;
  } sweeps[] = {
      {0x8000 | 0x10, 0},                // linear up, fast
      {0x8000 | 0x2C, 0x5000},           // linear up, slow (shift 11)
      {0x8000 | 0x2000 | 0x14, 0x7FFF},  // linear down
      {0x8000 | 0x4000 | 0x1F, 0},       // exponential up, through 0x6000
      {0x8000 | 0x4000 | 0x28, 0x5800},  // exponential up at shift 10
      {0x8000 | 0x4000 | 0x30, 0x6000},  // exponential up above shift 10
      {0x8000 | 0x6000 | 0x0D, 0x7FFF},  // exponential down
      {0x8000 | 0x1000 | 0x12, 0},       // inverted phase
      {0x8000 | 0x7E, 100},              // slowest counted rate
      {0x8000 | 0x7F, 100},              // rate 0x7F holds
      {0x4012, 100},                     // bit 15 clear: a plain volume
  };
  for (const auto& sweep : sweeps) {
    char reg[16], start[16];
    std::snprintf(reg, sizeof reg, "0x%X", sweep.reg);
    std::snprintf(start, sizeof start, "%d", sweep.start);
    const std::vector<std::string> expected = Reference({"sweep", reg, start, "3000"});
    ASSERT_EQ(expected.size(), 3000u);
    int32_t v = sweep.start;
    uint32_t c = 0;
    for (size_t n = 0; n < expected.size(); ++n) {
      Spu2Sweep(sweep.reg, v, c);
      ASSERT_EQ(std::to_string(v), expected[n]) << reg << " step " << n;
    }
  }
}

TEST(Spu2Voice, EnvelopeCurvesEqualTheReference) {
  const struct {
    uint16_t adsr1, adsr2;
    int keyOff;
  } envelopes[] = {
      {0x00FF, 0x1FC0, 10},    // instant attack, decay to 0x7FFF ends at once, fast release
      {0x2A45, 0x4A25, 2500},  // linear attack, decay to a sustain level, exp release
      {0xA8C3, 0xC9C8, 3000},  // exponential attack, exp sustain fall
      {0x3D11, 0x0A1A, 4000},  // slow attack, sustain rising, slow linear release
      {0x0000, 0x0000, 40},    // all rates at their fastest
  };
  for (const auto& e : envelopes) {
    char a1[16], a2[16], off[16];
    std::snprintf(a1, sizeof a1, "0x%X", e.adsr1);
    std::snprintf(a2, sizeof a2, "0x%X", e.adsr2);
    std::snprintf(off, sizeof off, "%d", e.keyOff);
    const std::vector<std::string> expected = Reference({"adsr", a1, a2, off, "6000"});
    ASSERT_EQ(expected.size(), 6000u);
    ModelRun run;
    run.PutBlocks(0x5000, SineNibbles(), {4, 0, 3});
    run.model.cores[0].voices[0].ssa = 0x5000;
    run.model.SetParam(Entry(0, 0, 2), 0x1000);
    run.model.SetParam(Entry(0, 0, 3), e.adsr1);
    run.model.SetParam(Entry(0, 0, 4), e.adsr2);
    run.model.SetSwitch(Entry(0, 0, 0x15), 1);
    const Spu2Voice& voice = run.model.cores[0].voices[0];
    for (int n = 0; n < 6000; ++n) {
      if (n == e.keyOff) run.model.SetSwitch(Entry(0, 0, 0x16), 1);
      run.Frames(1);
      const std::string got = std::to_string(voice.phase) + " " + std::to_string(voice.envx);
      ASSERT_EQ(got, expected[n]) << a1 << "/" << a2 << " frame " << n;
    }
  }
}

TEST(Spu2Voice, KeyOffReleasesToSilenceAndStopsTheVoice) {
  ModelRun run;
  run.PutBlocks(0x5000, SineNibbles(), {4, 0, 3});
  run.Hold(0, 0, 0x5000, 0x1000);
  run.model.cores[0].voices[0].adsr2 = 0x1F00 | 0x03;  // linear release, shift 3
  run.Frames(100);
  run.model.SetSwitch(Entry(0, 0, 0x16), 1);
  run.Frames(100);
  const Spu2Voice& voice = run.model.cores[0].voices[0];
  EXPECT_EQ(voice.phase, 0);
  EXPECT_EQ(voice.envx, 0);
  run.out.clear();
  run.Frames(50);
  for (const int16_t sample : run.out) ASSERT_EQ(sample, 0);
  // Key off of a voice that is off leaves it off.
  run.model.SetSwitch(Entry(0, 0, 0x16), 1);
  EXPECT_EQ(voice.phase, 0);
}

TEST(Spu2Voice, InterruptInTheVoiceOneCaptureFiresOnceAndStopsTheFrameLoop) {
  ModelRun run;
  run.model.cores[1].irqa = 0x1800 + 2 * 5;  // core 1's voice-1 capture, frame 5
  run.model.cores[1].irqEnable = true;
  run.Frames(20);
  EXPECT_EQ(run.irqs, std::vector<unsigned>{1});
  EXPECT_FALSE(run.model.cores[1].irqEnable);
  EXPECT_EQ(run.model.samplesOut, 6u);  // the frame it fired in is completed, no more
  run.Frames(600);
  EXPECT_EQ(run.irqs.size(), 1u);
  EXPECT_EQ(run.model.samplesOut, 606u);
}

TEST(Spu2Voice, VoiceTransferRangesTestTheInterruptAddressFirst) {
  ModelRun run;
  run.model.cores[0].irqa = 0x100;
  run.model.cores[0].irqEnable = true;
  // A range whose end wrapped below its start covers only its start.
  run.model.writtenRanges = {0x1FFFF0, 0x10, 0x0FF, 0x101};
  run.Frames(10);
  EXPECT_EQ(run.irqs, std::vector<unsigned>{0});
  EXPECT_EQ(run.model.samplesOut, 10u);  // not during a frame: the loop runs on
  EXPECT_TRUE(run.model.writtenRanges.empty());
  run.model.cores[0].irqa = 0x1FFFF4;
  run.model.cores[0].irqEnable = true;
  run.model.writtenRanges = {0x1FFFF0, 0x10};
  run.Frames(1);
  EXPECT_EQ(run.irqs.size(), 1u);
}

TEST(Spu2Voice, AtMostOneSecondIsMadePerCall) {
  Spu2 model;
  unsigned frames = 0;
  model.output = [&frames](const short*, unsigned count) { frames += count; };
  const Spu2::CoreCallback none = [](unsigned) {};
  model.Advance(0, none, none);
  EXPECT_EQ(model.startUs, 0u);
  model.Advance(500, none, none);
  EXPECT_EQ(model.startUs, 500u);
  EXPECT_EQ(frames, 0u);
  model.Advance(3000500, none, none);
  EXPECT_EQ(frames, 48000u);
  EXPECT_EQ(model.samplesOut, 144000u);
  EXPECT_EQ(model.TimeUs(), 3000500u);
  model.Advance(3000510, none, none);  // under one frame: nothing
  EXPECT_EQ(frames, 48000u);
}

TEST(Spu2Voice, RegistersTakeTheirCodes) {
  Spu2 model;
  model.SetParam(Entry(0, 25, 0), 0x2000);  // voice field 25 is voice 1
  EXPECT_EQ(model.cores[0].voices[1].volL, 0x2000u);
  EXPECT_EQ(model.cores[0].voices[1].curVolL, 0x4000);
  model.cores[0].voices[1].sweepCountL = 5;
  model.SetParam(Entry(0, 25, 0), 0x8012);  // a sweep keeps the current volume
  EXPECT_EQ(model.cores[0].voices[1].curVolL, 0x4000);
  EXPECT_EQ(model.cores[0].voices[1].sweepL, 0x8012u);
  EXPECT_EQ(model.cores[0].voices[1].sweepCountL, 0u);
  model.SetParam(Entry(1, 31, 2), 0xFFFF);  // voice 7, 14 bits
  EXPECT_EQ(model.cores[1].voices[7].pitch, 0x3FFFu);
  model.SetParam(Entry(0, 0, 8), 0xFFF);
  EXPECT_EQ(model.cores[0].mmix, 0xFF0u);
  model.SetParam(Entry(1, 0, 8), 0xFFF);
  EXPECT_EQ(model.cores[1].mmix, 0xFFFu);
  model.SetSwitch(Entry(1, 0, 0x17), 0xFFFFFFFF);
  EXPECT_EQ(model.cores[1].endx, 0xFFFFFFu);
}

}  // namespace
}  // namespace ps2host::iop
