// The host mixer's reverb stage: silence, the effect volume's sign, clamped stores, the 64-bit
// products of a loud input on the echo preset, and a stage without a work area.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "sound/host_mixer.h"
#include "sound/sd_route.h"
#include "sound/spu2.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"

namespace ks2::sound::mixer {
namespace {

// Drives ReverbFrame one frame at a time on a core of the shared mixer, after zq::SetEffectAttr
// has set up the work area and its taps, and compares the work area or the output with values
// worked out in the test. Several tests write fx_regs and work directly, so they rely on the state
// that setup leaves. The reset on both sides of a test keeps its reverb out of the next one;
// freshVm, being a member, is built before SetUp and destroyed after TearDown.
struct HostMixerReverbTest : ::testing::Test {
  void SetUp() override { testing::ResetNativeSound(); }
  void TearDown() override { testing::ResetNativeSound(); }
  MixerCore& Core(unsigned c) { return TheHostMixer().cores[c]; }
  ps2host::iop::testing::ScopedFreshVm freshVm;
};

// The stage's return before the effect volume, as the up-sampling filter gives it.
int32_t Return(const MixerCore& c, const int32_t* history) {
  // The doubling happens in 64 bits and before the clamp: 20000 from the filter becomes 40000,
  // then 32767. hist_index counts on past 64, so the mask picks the slot.
  const int64_t y = 2 * int64_t{ps2host::iop::ReverbResample(history, c.hist_index & 63)};
  return static_cast<int32_t>(std::clamp<int64_t>(y, -32768, 32767));
}

TEST_F(HostMixerReverbTest, SilenceAddsNothing) {
  ASSERT_EQ(zq::SetEffectAttr(0, 0x102, 0x3FFF, 0x3FFF, 0, 0), 0);
  MixerCore& c = Core(0);
  for (uint64_t n = 0; n < 2000; ++n) {
    // Nonzero starting values show that the stage adds to l and r; with zeros, overwriting them
    // would pass too.
    int32_t l = 5, r = -7;
    ReverbFrame(c, n, 0, 0, l, r);
    ASSERT_EQ(l, 5);
    ASSERT_EQ(r, -7);
  }
  for (const int16_t s : c.work) ASSERT_EQ(s, 0);
}

TEST_F(HostMixerReverbTest, EffectVolumeScalesAndInverts) {
  const struct {
    uint16_t evol;
    int32_t scale;  // the return times scale >> 15 is added
  } cases[] = {{0x4000, -32768}, {0x3FFF, 0x7FFE}, {0x8000, 0x7FFF}, {0xC000, 0x7FFF}, {0, 0}};
  // Below 0x8000 the scale is the volume doubled and read as a signed 16-bit value: 0x3FFF gives
  // 0x7FFE, while 0x4000 gives 0x8000, that is -32768, which inverts the return.
  for (const auto& k : cases) {
    testing::ResetNativeSound();
    ASSERT_EQ(zq::SetEffectAttr(1, 0x103, k.evol, k.evol, 0, 0), 0);
    MixerCore& c = Core(1);
    bool heard = false;
    for (uint64_t n = 0; n < 6000; ++n) {
      int32_t l = 0, r = 0;
      const int32_t in = n < 200 ? 20000 : 0;
      ReverbFrame(c, n, in, -in, l, r);
      ASSERT_EQ(l, (Return(c, c.out_hist_l) * k.scale) >> 15) << k.evol << " " << n;
      ASSERT_EQ(r, (Return(c, c.out_hist_r) * k.scale) >> 15) << k.evol << " " << n;
      // Return is taken before the volume, so this must come true for volume 0 as well; it rules
      // out a run that only compared 0 with 0.
      heard = heard || Return(c, c.out_hist_l) != 0;
    }
    EXPECT_TRUE(heard) << k.evol;
  }
}

TEST_F(HostMixerReverbTest, NetworkStoresClamp) {
  ASSERT_EQ(zq::SetEffectAttr(0, 0x101, 0, 0, 0, 0), 0);
  MixerCore& c = Core(0);
  // Full comb volumes over full-scale taps: the first all-pass store passes 0x7FFF on the left
  // and -32768 on the right.
  for (int k = 3; k <= 6; ++k) c.fx_regs[k] = 0x7FFF;
  c.fx_regs[8] = 0;  // no all-pass feedback
  // Bare tap offsets serve as indices here, which relies on work_pos being 0 after setup. On the
  // right each product is -10000 * 0x7FFF >> 15, rounded down to -10000, so four taps sum to
  // -40000.
  for (int k = 0; k < 4; ++k) {
    c.work[c.comb_l[k]] = 0x7FFF;
    c.work[c.comb_r[k]] = -10000;
  }
  int32_t l = 0, r = 0;
  ReverbFrame(c, 1, 0, 0, l, r);
  EXPECT_EQ(c.work[c.apf_l[0]], 0x7FFF);  // 4 x 32766
  EXPECT_EQ(c.work[c.apf_r[0]], -32768);  // about -40000
}

TEST_F(HostMixerReverbTest, LoudInputOnTheEchoPresetMatchesA64BitReference) {
  ASSERT_EQ(zq::SetEffectAttr(0, 0x107, 0x3FFF, 0x3FFF, 0x7F, 0x7F), 0);
  MixerCore& c = Core(0);
  ASSERT_EQ(c.fx_regs[2], 0x7FFF);  // iir_vol of the preset
  // Fill the input history with full scale, so that Lin is as loud as it gets.
  int32_t l = 0, r = 0;
  for (uint64_t n = 0; n < 64; n += 2) ReverbFrame(c, n, 32767, -32768, l, r);
  // The signs follow the input volumes so that input, reflection and minus the previous value all
  // push the same way. Without the input term the sum is about 62765, and 62765 * 0x7FFF is still
  // just under the 32-bit limit.
  c.work[c.same_dst_l_prev] = static_cast<int16_t>(c.fx_regs[30] < 0 ? 30000 : -30000);
  c.work[c.same_src_l] = static_cast<int16_t>(c.fx_regs[30] < 0 ? -32768 : 32767);
  c.work[c.same_dst_r_prev] = static_cast<int16_t>(c.fx_regs[31] < 0 ? -30000 : 30000);
  c.work[c.same_src_r] = static_cast<int16_t>(c.fx_regs[31] < 0 ? 32767 : -32768);
  // The frame overwrites parts of work, so the reference reads its taps and work_pos from this
  // copy.
  const MixerCore before = c;
  ReverbFrame(c, 65, 32767, -32768, l, r);

  auto mul = [](int64_t x, int64_t k) { return (x * k) >> 15; };
  auto tap = [&before](uint32_t o) {
    return int64_t{before.work[(before.work_pos + o) % before.work_size]};
  };
  // The input histories come from c, not from the copy, because they must include the input of the
  // frame just run.
  const uint32_t slot = c.hist_index & 63;
  const int64_t xl =
      std::clamp<int64_t>(ps2host::iop::ReverbResample(c.in_hist_l, slot), -32768, 32767);
  const int64_t xr =
      std::clamp<int64_t>(ps2host::iop::ReverbResample(c.in_hist_r, slot), -32768, 32767);
  const int64_t iir = before.fx_regs[2], wall = before.fx_regs[7];
  const int64_t a = tap(before.same_dst_l_prev), b = tap(before.same_dst_r_prev);
  const int64_t sumL = mul(xl, before.fx_regs[30]) + mul(tap(before.same_src_l), wall) - a;
  const int64_t sumR = mul(xr, before.fx_regs[31]) + mul(tap(before.same_src_r), wall) - b;
  // The case is real: both products leave 32 bits.
  ASSERT_GT(std::abs(sumL * iir), int64_t{std::numeric_limits<int32_t>::max()});
  ASSERT_GT(std::abs(sumR * iir), int64_t{std::numeric_limits<int32_t>::max()});
  const auto expectL = static_cast<int16_t>(std::clamp<int64_t>(a + mul(sumL, iir), -32768, 32767));
  const auto expectR = static_cast<int16_t>(std::clamp<int64_t>(b + mul(sumR, iir), -32768, 32767));
  EXPECT_EQ(c.work[(before.work_pos + before.same_dst_l) % c.work_size], expectL);
  EXPECT_EQ(c.work[(before.work_pos + before.same_dst_r) % c.work_size], expectR);
  // Checks that the reference itself ends at a limit, so the 16-bit clamp is covered too. std::abs
  // works on int here, so 32768 is representable.
  EXPECT_EQ(std::abs(expectL), expectL > 0 ? 32767 : 32768);
}

TEST_F(HostMixerReverbTest, NoWorkAreaNoStage) {
  MixerCore& c = Core(1);
  c.fx_enable = true;
  c.vmix_el = c.vmix_er = 0xFFFFFF;
  HostAudioMixer& m = TheHostMixer();
  // The first call starts the clock; the next 10000 us are 480 frames, in which the stage must not
  // run although it is enabled and has volume.
  m.Advance(1000);
  m.Advance(1000 + 10000);
  EXPECT_EQ(c.hist_index, 0u);
  // Set up, the stage runs once a frame.
  ASSERT_EQ(zq::SetEffectAttr(1, 0x102, 0, 0, 0, 0), 0);
  m.Advance(1000 + 20000);
  EXPECT_EQ(c.hist_index, 480u);
  // A refused mode returns -1 and leaves the earlier setup in force; fx_mode holds 0x102 without
  // its 0x100 bit.
  EXPECT_EQ(zq::SetEffectAttr(1, 10, 0, 0, 0, 0), -1);
  EXPECT_EQ(c.fx_mode, 2);  // the old reverb stays
}

TEST_F(HostMixerReverbTest, EchoPresetTapsFollowTheDelay) {
  ASSERT_EQ(zq::SetEffectAttr(0, 0x107, 0, 0, 0x10, 0x20), 0);
  const MixerCore& c = Core(0);
  const uint16_t* p = ps2host::iop::kSpu2ReverbPresets[7].registers;
  const uint32_t size = c.work_size;
  EXPECT_EQ(c.fx_regs[7], static_cast<int16_t>(0x20 * 258));
  EXPECT_EQ(c.fx_regs[28], 0x1008);
  EXPECT_EQ(static_cast<uint16_t>(c.fx_regs[26]), static_cast<uint16_t>(0x1008 + 0x10 * 32 + 32));
  // Register values count in units of four samples: 0x1008 becomes sample 16416, wrapped to the
  // work area.
  EXPECT_EQ(c.apf_l[1], 0x1008u * 4 % size);
  EXPECT_EQ(c.same_dst_l, static_cast<uint16_t>(0x10 * 64 + 64 - p[0]) * 4u % size);
  // Adding size before subtracting 1 keeps the unsigned value from wrapping when the offset is 0.
  EXPECT_EQ(c.same_dst_l_prev, (c.same_dst_l + size - 1) % size);
  EXPECT_EQ(c.apf_l_tap[0], (c.apf_l[0] + size - p[0] * 4u % size) % size);
  EXPECT_EQ(c.fx_echo, 128);
  EXPECT_EQ(c.fx_echo_only, 128);
  ps2host::iop::SdEffectAttr attr;
  zq::GetEffectAttr(0, &attr);
  EXPECT_EQ(attr.mode, 7u);
  EXPECT_EQ(attr.delay, 128u);
  EXPECT_EQ(attr.feedback, 128u);
}

}  // namespace
}  // namespace ks2::sound::mixer
