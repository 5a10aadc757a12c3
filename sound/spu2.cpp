// The SPU2 model's voices, key on, interrupt address tests and frame loop. The core mixing,
// AutoDMA input and reverb that follow each core's voices are in spu2_core_mix.cpp.
#include "sound/spu2.h"

#include <algorithm>
#include <cstdlib>

#include "sound/gaussian_table.h"

namespace ps2host::iop {
namespace {

// Prediction weights in 64ths for the previous sample (K0) and the one before it (K1), indexed by
// the block's filter number.
constexpr int32_t kFilterK0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kFilterK1[5] = {0, 0, -52, -55, -60};
constexpr uint32_t kBlockSteps = 0x1C000;  // 28 samples of 4096

int32_t Clamp16(int32_t x) { return std::clamp(x, -32768, 32767); }

// The sweep and envelope share how a rate turns into a step and a counter increment.
void RateStepAndIncrement(uint32_t shift, int32_t& step, uint32_t& inc) {
  // A change is applied when the counter reaches 0x8000. Shifts below 11 enlarge the step and
  // apply it every sample: step 7 at shift 5 becomes 448. Larger shifts slow the counter instead:
  // shift 13 adds 0x2000, so every fourth sample counts. From 27 up the increment is 0 and the
  // level holds. The unsigned cast keeps the shift of a negative step well defined.
  if (shift < 11) step = static_cast<int32_t>(static_cast<uint32_t>(step) << (11 - shift));
  if (shift <= 11) {
    inc = 0x8000;
  } else {
    inc = shift - 11 > 15 ? 0 : 0x8000u >> (shift - 11);
  }
}

bool SpuLogOn() {
  static const bool on = std::getenv("PS2HOST_SPU_LOG") != nullptr;
  return on;
}

}  // namespace

// Moves a volume by one sample. Without bit 15 the volume is fixed, and rate 0x7F holds it. The
// arithmetic is done on the magnitude, and bit 12 then decides the sign of the result.
void Spu2Sweep(uint32_t r, int32_t& v, uint32_t& c) {
  if ((r & 0x8000) == 0 || (r & 0x7F) == 0x7F) return;
  const int32_t m = std::abs(v);
  const uint32_t shift = (r & 0x7F) >> 2;
  const bool decrease = (r & 0x2000) != 0;
  int32_t step = decrease ? static_cast<int32_t>(r & 3) - 8 : 7 - static_cast<int32_t>(r & 3);
  uint32_t inc = 0;
  RateStepAndIncrement(shift, step, inc);
  if ((r & 0x4000) != 0) {
    // An exponential rise runs at a quarter of its speed from 0x6000 up. Small shifts quarter the
    // step, large ones the counter, and shift 10 halves both because its step of 8 to 14 comes
    // from a single doubling.
    if (!decrease && m >= 0x6000) {
      if (shift < 10) {
        step >>= 2;
      } else if (shift == 10) {
        step >>= 1;
        inc = 0x4000;
      } else {
        inc >>= 2;
      }
    } else if (decrease) {
      // The fall shrinks with the level: at 0x4000 the step is halved. The right shift rounds
      // downwards, so the step is at least -1 until the level reaches 0.
      step = static_cast<int32_t>((static_cast<int64_t>(m) * step) >> 15);
    }
  }
  c += inc;
  if (c < 0x8000) return;
  c = 0;
  const int32_t level = std::clamp(step + m, 0, 0x7FFF);
  v = (r & 0x1000) != 0 ? -level : level;
}

Spu2::Spu2() : ram(kSoundMemoryBytes, 0) { cores[1].mmix = 0xFFC; }

// Stays 0 until Advance has been given a first nonzero time. Frames skipped after a long gap count
// as elapsed too.
uint64_t Spu2::TimeUs() const { return startUs + samplesOut * 1000000 / kSpu2Rate; }

uint32_t Spu2::WorkAreaEnd(unsigned core) const {
  const Spu2Core& c = cores[core & 1];
  // With eea unset, the area ends at 0x1DFFFF for core 0 and 0x1FFFFF for core 1.
  return c.eea != 0 ? c.eea : (((core & 1) << 17) | 0x1DFFFF);
}

void Spu2::Store(uint32_t address, int32_t value) {
  const uint32_t a = address & kSoundAddressMask & ~1u;
  const uint16_t word = static_cast<uint16_t>(Clamp16(value));
  ram[a] = static_cast<uint8_t>(word);
  ram[a + 1] = static_cast<uint8_t>(word >> 8);
}

int16_t Spu2::Load(uint32_t address) const {
  const uint32_t a = address & kSoundAddressMask & ~1u;
  return static_cast<int16_t>(ram[a] | (ram[a + 1] << 8));
}

// Tests the half-open range from a to b. A hit disarms the core's interrupt before the callback
// runs, so it fires once per enabling and the callback may enable it again. stop_ lets Advance
// finish the current frame and then return.
void Spu2::TestIrq(uint32_t a, uint32_t b) {
  for (unsigned c = 0; c < 2; ++c) {
    Spu2Core& core = cores[c];
    if (!core.irqEnable || core.irqa < a || core.irqa >= b) continue;
    core.irqEnable = false;
    stop_ = true;
    if (irq_ != nullptr && *irq_) (*irq_)(c);
  }
}

// Unpacks a 16-byte block: a header, a flag byte and 14 bytes holding 28 samples, low nibble
// first. Prediction continues from prev1 and prev2, so blocks must be decoded in playing order.
void Spu2::DecodeBlock(Spu2Voice& voice, uint32_t address) const {
  const uint32_t a = address & 0x1FFFF0;
  const uint8_t header = ram[a];
  uint32_t shift = header & 0x0F;
  if (shift > 12) shift = 9;
  uint32_t filter = (header >> 4) & 7;
  if (filter > 4) filter = 4;
  for (int n = 0; n < 28; ++n) {
    const uint8_t byte = ram[a + 2 + n / 2];
    const uint32_t code = (n & 1) != 0 ? byte >> 4 : byte & 0x0F;
    // The nibble goes to the top of a 16-bit word to get its sign: 7 with shift 4 gives 1792, 15
    // with shift 12 gives -1.
    const int32_t s = static_cast<int16_t>(static_cast<uint16_t>(code << 12)) >> shift;
    // Adding 32 rounds the division by 64: with filter 1, prev1 at 1000 and s at 0, the result is
    // 938.
    const int32_t x = Clamp16(
        s + ((voice.prev1 * kFilterK0[filter] + voice.prev2 * kFilterK1[filter] + 32) >> 6));
    voice.prev2 = voice.prev1;
    voice.prev1 = x;
    voice.decoded[n] = x;
  }
}

void Spu2::KeyOn(unsigned core, uint32_t mask) {
  Spu2Core& c = cores[core];
  for (unsigned v = 0; v < 24; ++v) {
    if ((mask & (1u << v)) == 0) continue;
    Spu2Voice& voice = c.voices[v];
    // Restarts the voice even if it is already sounding. The first block is decoded here because
    // VoiceFrame decodes only when it crosses into a new block.
    voice.nax = voice.ssa & ~0xFu;
    voice.prev1 = voice.prev2 = 0;
    voice.pitchCounter = 0;
    std::fill(std::begin(voice.history), std::end(voice.history), 0);
    voice.phase = 1;
    voice.envx = 0;
    voice.envCount = 0;
    const uint32_t a = voice.ssa & 0x1FFFF0;
    // Flag 4 marks the block as the loop start; without it the earlier lsax stays in force.
    if ((ram[a + 1] & 4) != 0) voice.lsax = a;
    DecodeBlock(voice, a);
    c.endx &= ~(1u << v);
  }
}

void Spu2::SetParam(uint16_t entry, uint16_t value) {
  Spu2Core& core = cores[entry & 1];
  // The entry holds the core in bit 0, the voice in bits 1 to 5 and the register in the high byte.
  // Voice numbers 24 to 31 wrap to 0 to 7.
  uint32_t v = (entry >> 1) & 0x1F;
  if (v >= 24) v -= 24;
  Spu2Voice& voice = core.voices[v];
  auto volume = [value](uint32_t& reg, uint32_t& sweep, int32_t& current, uint32_t& count) {
    reg = value;
    sweep = value;
    // A fixed volume is doubled to full scale: 0x3FFF becomes 0x7FFE, and 0x4000 becomes -0x8000.
    // In sweep mode the current level is kept as the starting point.
    if ((value & 0x8000) == 0) {
      current = static_cast<int16_t>(static_cast<uint16_t>(value << 1));
    }
    count = 0;
  };
  switch (entry >> 8) {
    case 0:
      volume(voice.volL, voice.sweepL, voice.curVolL, voice.sweepCountL);
      break;
    case 1:
      volume(voice.volR, voice.sweepR, voice.curVolR, voice.sweepCountR);
      break;
    case 2:
      voice.pitch = value & 0x3FFF;
      break;
    case 3:
      voice.adsr1 = value;
      break;
    case 4:
      voice.adsr2 = value;
      break;
    case 8:
      core.mmix = value & ((entry & 1) != 0 ? 0xFFF : 0xFF0);
      break;
    case 9:
      volume(core.mvolL, core.mvolSweepL, core.curMvolL, core.mvolCountL);
      break;
    case 10:
      volume(core.mvolR, core.mvolSweepR, core.curMvolR, core.mvolCountR);
      break;
    case 11:
      core.evolL = value;
      break;
    case 12:
      core.evolR = value;
      break;
    case 13:
      core.avolL = value;
      break;
    case 14:
      core.avolR = value;
      break;
    case 15:
      core.bvolL = value;
      break;
    case 16:
      core.bvolR = value;
      break;
    default:
      break;
  }
}

void Spu2::SetSwitch(uint16_t entry, uint32_t value) {
  const unsigned c = entry & 1;
  Spu2Core& core = cores[c];
  const uint32_t code = entry >> 8;
  if (code < 0x13 || code > 0x22) return;
  const uint32_t mask = value & 0xFFFFFF;
  // Codes 0x13 to 0x22 fill switches 0 to 15. Codes 0x18 to 0x1B land in 5 to 8, the voice mix
  // masks that VoiceFrame reads.
  core.switches[code - 0x13] = mask;
  if (code == 0x15) KeyOn(c, mask);
  if (code == 0x16) {
    for (unsigned v = 0; v < 24; ++v) {
      // Key off starts the release only for voices that are on; a stopped voice must stay at phase
      // 0.
      if ((mask & (1u << v)) != 0 && core.voices[v].phase != 0) core.voices[v].phase = 4;
    }
  }
  if (code == 0x17) core.endx = mask;
}

// Moves the envelope by one sample through attack (1), decay (2), sustain (3) and release (4);
// phase 0 is off. The sustain level runs from 0x800 for nibble 0 to 0x7FFF for nibble 15, where
// the cap prevents 0x8000.
void Spu2::Envelope(Spu2Voice& voice) {
  const uint32_t sustainLevel = std::min((voice.adsr1 & 0xF) << 11, 0x77FFu) + 0x800;
  if (voice.phase == 2 && voice.envx <= static_cast<int32_t>(sustainLevel)) {
    voice.phase = 3;
    return;
  }
  // Packs both registers and the phase without overlap, so the step and increment are worked out
  // again only when one of them changes.
  const uint64_t key = (static_cast<uint64_t>(voice.adsr2 & 0xFFFF) << 24) |
                       (static_cast<uint64_t>(voice.adsr1 & 0xFFFF) << 8) | voice.phase;
  if (key != voice.envKey) {
    uint32_t shift = 0;
    int32_t step = 0;
    bool exp = false;
    bool decrease = false;
    switch (voice.phase) {
      case 1:
        shift = (voice.adsr1 >> 10) & 0x1F;
        step = 7 - static_cast<int32_t>((voice.adsr1 >> 8) & 3);
        exp = (voice.adsr1 & 0x8000) != 0;
        break;
      case 2:
        shift = (voice.adsr1 >> 4) & 0xF;
        step = -8;
        exp = decrease = true;
        break;
      case 3:
        shift = (voice.adsr2 >> 8) & 0x1F;
        decrease = (voice.adsr2 & 0x4000) != 0;
        step = decrease ? static_cast<int32_t>((voice.adsr2 >> 6) & 3) - 8
                        : 7 - static_cast<int32_t>((voice.adsr2 >> 6) & 3);
        exp = (voice.adsr2 & 0x8000) != 0;
        break;
      default:
        shift = voice.adsr2 & 0x1F;
        step = -8;
        exp = (voice.adsr2 & 0x20) != 0;
        decrease = true;
        break;
    }
    uint32_t inc = 0;
    RateStepAndIncrement(shift, step, inc);
    voice.envKey = key;
    voice.envStep = step;
    voice.envInc = inc;
    voice.envShift = shift;
    voice.envExp = exp ? 1 : 0;
    voice.envDecrease = decrease ? 1 : 0;
  }
  int32_t step = voice.envStep;
  uint32_t inc = voice.envInc;
  if (voice.envExp != 0) {
    // These adjustments depend on the level, so they are made on local copies each sample and the
    // cached values stay intact.
    if (voice.envDecrease != 0) {
      step = static_cast<int32_t>((static_cast<int64_t>(voice.envx) * step) >> 15);
    } else if (voice.envx >= 0x6000) {
      if (voice.envShift < 10) {
        step >>= 2;
      } else if (voice.envShift == 10) {
        step >>= 1;
        inc >>= 1;
      } else {
        inc >>= 2;
      }
    }
  }
  voice.envCount += inc;
  if (voice.envCount < 0x8000) return;
  voice.envCount = 0;
  const int32_t level = step + voice.envx;
  voice.envx = std::clamp(level, 0, 0x7FFF);
  // The unclamped level decides when release and attack end.
  if (voice.phase == 4 && level <= 0) {
    voice.phase = 0;
  } else if (voice.phase == 2 && voice.envx <= static_cast<int32_t>(sustainLevel)) {
    voice.phase = 3;
  } else if (voice.phase == 1 && level >= 0x7FFF) {
    voice.phase = 2;
  }
}

void Spu2::VoiceFrame(unsigned c, unsigned v, uint32_t r, int32_t sums[4]) {
  Spu2Core& core = cores[c];
  Spu2Voice& voice = core.voices[v];
  Spu2Sweep(voice.sweepL, voice.curVolL, voice.sweepCountL);
  Spu2Sweep(voice.sweepR, voice.curVolR, voice.sweepCountR);

  const bool sounding = voice.pitch != 0 && voice.phase != 0;
  // Voices 1 and 3 are written to sound memory before volume is applied, so they need a sample
  // even at zero volume.
  const bool captured = v == 1 || v == 3;
  int32_t x = 0;
  if (sounding && voice.envx != 0 &&
      (captured || voice.curVolL != 0 || voice.curVolR != 0 || SpuLogOn())) {
    // The counter has 12 fraction bits, of which the top 8 pick the table entries: 0x2800 means
    // sample 2 and fraction 128. The four-point window starts in the three history samples, so
    // index 27 reaches no further than decoded[27].
    const uint32_t i = voice.pitchCounter >> 12;
    const uint32_t f = (voice.pitchCounter >> 4) & 0xFF;
    auto at = [&voice](uint32_t n) { return n < 3 ? voice.history[n] : voice.decoded[n - 3]; };
    const int32_t y =
        ((kGaussianTable[255 - f] * at(i)) >> 15) + ((kGaussianTable[511 - f] * at(i + 1)) >> 15) +
        ((kGaussianTable[256 + f] * at(i + 2)) >> 15) + ((kGaussianTable[f] * at(i + 3)) >> 15);
    x = (y * voice.envx) >> 15;
  }

  const int32_t left = (voice.curVolL * x) >> 15;
  const int32_t right = (voice.curVolR * x) >> 15;
  if (SpuLogOn()) {
    core.peakVoice[v] = std::max({core.peakVoice[v], static_cast<uint32_t>(std::abs(left)),
                                  static_cast<uint32_t>(std::abs(right))});
  }
  const uint32_t bit = 1u << v;
  // The masks come as dry left, wet left, dry right, wet right, while sums has both dry channels
  // first.
  if ((core.switches[5] & bit) != 0) sums[0] += left;
  if ((core.switches[6] & bit) != 0) sums[2] += left;
  if ((core.switches[7] & bit) != 0) sums[1] += right;
  if ((core.switches[8] & bit) != 0) sums[3] += right;

  if (sounding) Envelope(voice);

  if (captured) {
    // Each captured voice has a 0x400-byte ring: core 1, voice 3 at r = 2 writes to 0x1C02.
    const uint32_t address = 0x800 + 0x1000 * c + (v == 3 ? 0x400 : 0) + r;
    Store(address, x);
    TestIrq(address, address + 2);
  }

  if (voice.pitch == 0) return;
  voice.pitchCounter += voice.pitch;
  // The pitch is at most 0x3FFF, far less than a block, so at most one block end is crossed per
  // frame.
  if (voice.pitchCounter < kBlockSteps) return;
  voice.pitchCounter -= kBlockSteps;
  voice.history[0] = voice.decoded[25];
  voice.history[1] = voice.decoded[26];
  voice.history[2] = voice.decoded[27];
  uint32_t a = voice.nax & 0x1FFFF0;
  const uint8_t flags = ram[a + 1];
  // nax still names the block just finished, so its addresses are tested as the voice leaves it.
  TestIrq(a, a + 16);
  uint32_t next = (a + 16) & 0x1FFFF0;
  // Flag 1 ends the sample and sets endx. Without flag 2 the voice also goes silent, but in both
  // cases it continues at lsax.
  if ((flags & 1) != 0) {
    core.endx |= bit;
    if ((flags & 2) == 0) {
      voice.phase = 0;
      voice.envx = 0;
    }
    next = voice.lsax;
  }
  voice.nax = next;
  a = next & 0x1FFFF0;
  if ((ram[a + 1] & 4) != 0) voice.lsax = a;
  // A voice at phase 0 keeps walking through blocks while its pitch is nonzero, so interrupts and
  // endx still occur; only the decoding is skipped.
  if (voice.phase != 0) DecodeBlock(voice, a);
}

void Spu2::Advance(uint64_t untilUs, const CoreCallback& irq, const CoreCallback& dma) {
  irq_ = &irq;
  dma_ = &dma;
  // Ranges are start and end pairs, tested even if no frame is due. An empty range counts as one
  // byte.
  for (size_t i = 0; i + 1 < writtenRanges.size(); i += 2) {
    const uint32_t a = writtenRanges[i];
    const uint32_t e = std::max(writtenRanges[i + 1], a + 1);
    for (unsigned c = 0; c < 2; ++c) {
      Spu2Core& core = cores[c];
      if (!core.irqEnable || core.irqa < a || core.irqa >= e) continue;
      core.irqEnable = false;
      if (irq) irq(c);
    }
  }
  writtenRanges.clear();

  // The first nonzero time only sets the origin, so that call produces no frames.
  if (startUs == 0) startUs = untilUs;
  if (startUs == 0) return;
  const uint64_t elapsed = untilUs > startUs ? untilUs - startUs : 0;
  // Counted from the origin rather than from the last call, so rounding does not build up.
  const uint64_t target = elapsed * kSpu2Rate / 1000000;
  if (target <= samplesOut) return;
  uint64_t n = target - samplesOut;
  // After a gap of over a second, only the last second is produced and the clock jumps over the
  // rest.
  if (n > kSpu2Rate) {
    samplesOut = target - kSpu2Rate;
    n = kSpu2Rate;
  }
  if (SpuLogOn()) PrintLog();
  mixBuffer.assign(2 * n, 0);

  stop_ = false;
  uint64_t produced = 0;
  for (uint64_t s = 0; s < n && !stop_; ++s) {
    const uint64_t frame = samplesOut + s;
    const uint32_t r = static_cast<uint32_t>(2 * (frame % 512));
    int32_t core0L = 0;
    int32_t core0R = 0;
    for (unsigned c = 0; c < 2; ++c) {
      int32_t sums[4] = {};  // dry L, dry R, wet L, wet R
      for (unsigned v = 0; v < 24; ++v) VoiceFrame(c, v, r, sums);
      int32_t outL = 0;
      int32_t outR = 0;
      CoreFrame(c, frame, r, sums, outL, outR, core0L, core0R);
      // Core 0's output is passed into core 1's CoreFrame; after the second pass these hold the
      // final mix.
      core0L = outL;
      core0R = outR;
    }
    mixBuffer[2 * s] = static_cast<int16_t>(Clamp16(core0L));
    mixBuffer[2 * s + 1] = static_cast<int16_t>(Clamp16(core0R));
    ++produced;
  }
  // Updated after the loop, so TimeUs does not move while callbacks run. An early stop counts only
  // the finished frames, and the caller must call again for the rest.
  samplesOut += produced;
  irq_ = nullptr;
  dma_ = nullptr;
  if (produced != 0 && output) output(mixBuffer.data(), static_cast<unsigned>(produced));
}

}  // namespace ps2host::iop
