// One routing-layer script played on the host mixer and on the SPU2 model, reverb off: the two
// share the gaussian table, the ADPCM filters and the envelope rules, so their output must agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/iop_sound.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kSamples = 0x40000;  // IOP address of the ADPCM upload
constexpr uint32_t kRing = 0x60000;     // IOP address of the streamed input
constexpr uint32_t kRingBytes = 0x2000;

// Blocks of a tone, with the given end flags on the last block (and a loop start on the first).
std::vector<uint8_t> ToneBlocks(unsigned count, uint8_t endFlags, uint8_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(16 * count);
  for (unsigned b = 0; b < count; ++b) {
    bytes[16 * b] = static_cast<uint8_t>(((b % 3) << 4) | (6 + b % 4));
    bytes[16 * b + 1] = b == 0 ? 4 : b + 1 == count ? endFlags : 0;
    for (int k = 2; k < 16; ++k) bytes[16 * b + k] = static_cast<uint8_t>(random() & 0x77);
  }
  return bytes;
}

std::vector<int16_t> Play(bool spu2) {
  ps2host::iop::testing::ScopedFreshVm freshVm;
  testing::ResetNativeSound();
  SelectMixer(spu2);
  std::vector<int16_t> out;
  auto sink = [&out](const short* f, unsigned n) { out.insert(out.end(), f, f + 2 * n); };
  if (spu2) {
    ps2host::iop::TheSoundState().spu2.output = sink;
  } else {
    mixer::TheHostMixer().SetSink(sink);
  }
  uint8_t* ram = ps2host::iop::TheVm().ram;
  uint64_t now = 1000;
  auto run = [&now](uint64_t us) {
    for (const uint64_t end = now + us; now < end;) {
      now = std::min(end, now + 700);
      ps2host::iop::AdvanceNative(now);
    }
  };
  ps2host::iop::AdvanceNative(now);

  InitVoices();
  SetCoreMix(1, 0xFCF);
  const std::vector<uint8_t> looped = ToneBlocks(40, 3, 1);
  const std::vector<uint8_t> once = ToneBlocks(200, 1, 2);
  std::memcpy(ram + kSamples, looped.data(), looped.size());
  std::memcpy(ram + kSamples + 0x1000, once.data(), once.size());
  VoiceTrans(0, 0, kSamples, 0x5000, 0x2000);
  for (unsigned voice = 0; voice < 4; ++voice) SetVoiceMix(0, voice, true, true, false, false);
  for (unsigned voice = 0; voice < 4; ++voice) SetVoiceMix(1, voice, true, true, true, true);

  SetVoiceAddress(0, 0, 0x5000);
  SetVoicePitch(0, 0, 0x1000);
  SetVoiceEnvelope(0, 0, 0x14F7, 0x5FC8);
  SetVoiceVolume(0, 0, 0x3FFF, 0x2000);
  KeyOn(0, 0);
  SetVoiceAddress(1, 2, 0x6000);
  SetVoicePitch(1, 2, 0x0D80);
  SetVoiceEnvelope(1, 2, 0x8A0F, 0x1FC0);
  SetVoiceVolume(1, 2, 0x9840, 0x1000);  // a left sweep upwards
  KeyOn(1, 2);
  run(30000);

  KeyOff(0, 1);
  SetMasterVolume(1, 0x3000, 0xA038);  // the right main volume sweeps down
  SetVoicePitch(1, 2, 0x2100);
  run(20000);

  // A streamed input on core 1: a tone in blocks of 256 left then 256 right samples.
  auto* pcm = reinterpret_cast<int16_t*>(ram + kRing);
  for (uint32_t k = 0; k < kRingBytes / 4; ++k) {
    pcm[(k / 256) * 512 + k % 256] =
        static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 440.0 * k / 48000)));
    pcm[(k / 256) * 512 + 256 + k % 256] = static_cast<int16_t>(k * 7 - 6000);
  }
  SetInputVolume(1, 0x5000, 0x7FFF);
  BlockTrans(1, 16, kRing, kRingBytes);
  SetVoiceAddress(0, 1, 0x5000);
  SetVoicePitch(0, 1, 0x1800);
  SetVoiceEnvelope(0, 1, 0x00FF, 0x0000);
  SetVoiceVolume(0, 1, 0x2000, 0x2000);
  KeyOn(0, 1);
  run(40000);
  SetMasterVolume(0, 0x1000, 0x1000);
  KeyOff(1, 1u << 2);
  run(30000);
  // The one difference: after its transfer stops, the SPU2 model keeps playing what is left in
  // its input area of sound memory, while the mixer's input ends. The driver silences the input
  // before it stops a stream, and so does the script.
  SetInputVolume(1, 0, 0);
  BlockTrans(1, 2, 0, 0);
  run(10000);
  testing::ResetNativeSound();
  return out;
}

TEST(HostMixerVersusSpu2, OneScriptGivesTheSameSamples) {
  const std::vector<int16_t> mixer = Play(false);
  const std::vector<int16_t> model = Play(true);
  ASSERT_GT(mixer.size(), 2u * 6000);
  ASSERT_EQ(mixer.size(), model.size());
  size_t loud = 0;
  for (size_t i = 0; i < mixer.size(); ++i) {
    ASSERT_EQ(mixer[i], model[i]) << "frame " << i / 2 << (i % 2 != 0 ? " right" : " left");
    if (std::abs(mixer[i]) > 1000) ++loud;
  }
  EXPECT_GT(loud, mixer.size() / 4);  // the script is heard
}

}  // namespace
}  // namespace ks2::sound::zq

namespace ks2::sound::zq {
namespace {

// One impulse on core 1's streamed input, routed to the reverb only: the response over 300 ms.
std::vector<int16_t> ImpulseResponse(bool spu2) {
  ps2host::iop::testing::ScopedFreshVm freshVm;
  testing::ResetNativeSound();
  SelectMixer(spu2);
  std::vector<int16_t> out;
  auto sink = [&out](const short* f, unsigned n) { out.insert(out.end(), f, f + 2 * n); };
  if (spu2) {
    ps2host::iop::TheSoundState().spu2.output = sink;
  } else {
    mixer::TheHostMixer().SetSink(sink);
  }
  uint8_t* ram = ps2host::iop::TheVm().ram;
  ps2host::iop::AdvanceNative(1000);
  SetCoreMix(1, 0x30);  // the input to the wet buses only
  SetEffectAttr(1, 0x104, 0, 0, 0, 0);
  SetEffectVolume(1, 0x3FFF, 0x3FFF);
  EnableEffect(1, true);
  auto* pcm = reinterpret_cast<int16_t*>(ram + kRing);
  std::memset(pcm, 0, 0x10000);
  pcm[0] = 32767;
  pcm[256] = -32768;
  SetInputVolume(1, 0x7FFF, 0x7FFF);
  BlockTrans(1, 16, kRing, 0x10000);
  for (uint64_t t = 2000; t <= 301000; t += 1000) ps2host::iop::AdvanceNative(t);
  testing::ResetNativeSound();
  return out;
}

size_t FirstHeard(const std::vector<int16_t>& out, unsigned side) {
  for (size_t i = side; i < out.size(); i += 2) {
    if (std::abs(out[i]) > 50) return i / 2;
  }
  return out.size();
}

double Energy(const std::vector<int16_t>& out, unsigned side) {
  double sum = 0;
  for (size_t i = side; i < out.size(); i += 2) sum += static_cast<double>(out[i]) * out[i];
  return sum;
}

// The mixer's work area is its own buffer, the model's lies at the end of sound memory: the two
// wrap at different places, so the responses agree in their delays and level, not sample for
// sample.
TEST(HostMixerVersusSpu2, ReverbImpulseHasTheModelsDelaysAndLevel) {
  const std::vector<int16_t> mixer = ImpulseResponse(false);
  const std::vector<int16_t> model = ImpulseResponse(true);
  ASSERT_EQ(mixer.size(), model.size());
  for (unsigned side = 0; side < 2; ++side) {
    const size_t first = FirstHeard(model, side);
    ASSERT_LT(first, model.size() / 2) << side;
    EXPECT_EQ(FirstHeard(mixer, side), first) << side;
    const double ratioDb = 10 * std::log10(Energy(mixer, side) / Energy(model, side));
    EXPECT_LT(std::abs(ratioDb), 1.0) << side;
  }
}

}  // namespace
}  // namespace ks2::sound::zq
