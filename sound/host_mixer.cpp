// The host mixer: the SPU2 signal path over cached decoded samples, in blocks of at most 64
// frames, run forward in IOP time on the EE thread.
#include "sound/host_mixer.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sound/gaussian_table.h"
#include "sound/spu2.h"

namespace ks2::sound::mixer {
namespace {

// Renders two cores of 24 voices each, plus one streamed input per core, into interleaved 16-bit
// stereo at 48000 Hz. Advance turns a time in microseconds into a frame count, cuts it into blocks
// of at most 64 frames and mixes core 0 before core 1, which takes core 0's output as an input.
// Inside MixCore a block passes voices, bus switches, core input, stream, reverb and master volume
// in that order, over dry and wet buses. Voice, stream and reverb state stays in the cores between
// blocks, so frames must be mixed once each and in sequence.
constexpr uint32_t kRate = 48000;
constexpr unsigned kBlockFrames = 64;
constexpr uint32_t kGainRampFrames = 240;

int32_t Clamp16(int64_t x) { return static_cast<int32_t>(std::clamp<int64_t>(x, -32768, 32767)); }
int32_t Signed16(uint32_t x) { return static_cast<int16_t>(x & 0xFFFF); }
// Fixed-point product where 0x8000 stands for 1.0. The shift rounds down, so full scale loses a
// little (32767 x 32767 gives 32766) and tiny negative products stay at -1.
int32_t Scale(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

// The increment and base step of an envelope rate.
void RateBase(uint32_t shift, int32_t step, uint32_t& increment, int32_t& baseStep) {
  // EnvelopeUpdate fires when its counter reaches 0x8000. Up to shift 11 that is every frame and a
  // smaller shift enlarges the step: shift 0 with step 7 gives 14336. Above 11 the step stays and
  // the firing thins out: shift 13 adds 0x2000, so every fourth frame. From shift 27 the increment
  // is 0 and the level holds.
  const uint32_t slow = shift > 11 ? shift - 11 : 0;
  increment = slow > 15 ? 0 : 0x8000u >> slow;
  baseStep = step * (1 << (shift < 11 ? 11 - shift : 0));
}

// One envelope update at level; true with the unclamped new level when the counter fired.
bool EnvelopeUpdate(const MixerVoice& v, int32_t level, uint32_t& counter, int32_t& raw) {
  int32_t step = v.env_step;
  uint32_t increment = v.env_inc;
  if (v.env_exp && v.env_dec) {
    // An exponential fall is proportional to the level: step -16384 at level 0x4000 becomes -8192.
    // Because the shift rounds down, any level above 0 still drops by at least 1, so a release can
    // reach 0.
    step = static_cast<int32_t>((static_cast<int64_t>(step) * level) >> 15);
  } else if (v.env_exp && level >= 0x6000) {
    // From 0x6000 up, an exponential rise runs at a quarter of its speed. Below shift 10 the step
    // is large enough to divide; from 11 it is only 4 to 7, so the counter is slowed instead;
    // shift 10 halves both.
    if (v.env_shift < 10) {
      step >>= 2;
    } else if (v.env_shift == 10) {
      step >>= 1;
      increment >>= 1;
    } else {
      increment >>= 2;
    }
  }
  counter += increment;
  if (counter <= 0x7FFF) return false;
  counter = 0;
  // Left unclamped so that EnvelopeFrame can see the level pass either end.
  raw = level + step;
  return true;
}

void EnvelopeParameters(MixerVoice& v) {
  // The decoded rate is cached under the phase and both registers, so a register write or a phase
  // change takes effect at the next frame and other frames skip the decoding.
  const uint64_t key = (uint64_t{v.adsr1} << 8) | v.phase | (uint64_t{v.adsr2} << 24);
  if (key == v.env_key) return;
  v.env_key = key;
  uint32_t shift = 0;
  int32_t step = 0;
  bool exponential = false;
  bool decreasing = true;
  switch (v.phase) {
    case 1:
      shift = (v.adsr1 >> 10) & 0x1F;
      // The two step bits count downwards, 0 being the fastest. With adsr1 = 0x0A00 the shift is 2
      // and the step 5, so the level rises linearly by 2560 each frame and the attack from 0 ends
      // on the 13th.
      step = 7 - static_cast<int32_t>((v.adsr1 >> 8) & 3);
      decreasing = false;
      exponential = (v.adsr1 & 0x8000) != 0;
      break;
    case 2:
      shift = (v.adsr1 >> 4) & 0xF;
      step = -8;
      exponential = true;
      break;
    case 3: {
      shift = (v.adsr2 >> 8) & 0x1F;
      const int32_t r = static_cast<int32_t>((v.adsr2 >> 6) & 3);
      decreasing = (v.adsr2 & 0x4000) != 0;
      step = decreasing ? r - 8 : 7 - r;
      exponential = (v.adsr2 & 0x8000) != 0;
      break;
    }
    default:
      // Phase 4, the release: it always falls, and bit 5 selects the exponential form.
      shift = v.adsr2 & 0x1F;
      step = -8;
      exponential = (v.adsr2 & 0x20) != 0;
      break;
  }
  RateBase(shift, step, v.env_inc, v.env_step);
  v.env_shift = shift;
  v.env_exp = exponential;
  v.env_dec = decreasing;
}

// One ADSR frame; false when the release reached 0.
bool EnvelopeFrame(MixerVoice& v) {
  const uint32_t a = v.adsr1 & 0xF;
  // Sixteen sustain levels in steps of 0x800. The top one would be 0x8000, above the envelope's
  // maximum, so it is capped at 0x7FFF.
  const int32_t sustain = a == 0xF ? 0x7FFF : static_cast<int32_t>((a + 1) * 0x800);
  // A decay that starts at or below the sustain level takes this frame only to change phase; the
  // level does not move.
  if (v.phase == 2 && v.env <= sustain) {
    v.phase = 3;
    return true;
  }
  EnvelopeParameters(v);
  int32_t raw = 0;
  if (!EnvelopeUpdate(v, v.env, v.env_count, raw)) return true;
  v.env = std::clamp(raw, 0, 0x7FFF);
  if (v.phase == 1 && raw > 32766) {
    v.phase = 2;
  } else if (v.phase == 2 && v.env <= sustain) {
    // The sustain phase has no exit here: a falling sustain stays at 0 in phase 3, and the voice
    // remains active though silent.
    v.phase = 3;
  } else if (v.phase == 4 && raw <= 0) {
    v.phase = 0;
    return false;
  }
  return true;
}

void VoiceSweeps(MixerVoice& v) {
  ps2host::iop::Spu2Sweep(v.vol_mode_l, v.cur_l, v.count_l);
  ps2host::iop::Spu2Sweep(v.vol_mode_r, v.cur_r, v.count_r);
}

int32_t Interpolate(const MixerVoice& v) {
  using ps2host::iop::kGaussianTable;
  // The position has 12 fraction bits, of which the upper 8 choose the weights. Position 0x2800 is
  // sample 2 with i = 128, so samples 2 to 5 get entries 127, 383, 384 and 128. The data must
  // therefore be readable three samples past the integer position.
  const uint32_t i = (v.pos >> 4) & 0xFF;
  const int16_t* s = v.data + (v.pos >> 12);
  return ((kGaussianTable[255 - i] * s[0]) >> 15) + ((kGaussianTable[511 - i] * s[1]) >> 15) +
         ((kGaussianTable[256 + i] * s[2]) >> 15) + ((kGaussianTable[i] * s[3]) >> 15);
}

// The position step; false when a non-looping sample ended.
bool PositionStep(MixerCore& core, unsigned b, MixerVoice& v) {
  // A pitch of 4096 moves one sample per frame. Length 0 turns the end check off.
  const uint64_t p = v.pos + v.pitch;
  if (v.length == 0 || (p >> 12) < v.length) {
    v.pos = p;
    return true;
  }
  // The end flag is raised for looping samples too, at each wrap.
  core.endx |= 1u << b;
  if (v.sample != nullptr && v.sample->loops && v.sample->loop_length != 0) {
    const uint64_t loopSpan = uint64_t(v.sample->loop_length) * 4096;
    // The overshoot carries into the loop so the pitch stays even: with length 100 and p at sample
    // 100.5, play goes on at loop sample 0.5. The modulo covers a step longer than the whole loop.
    // From here on data and length describe the loop alone.
    v.pos = (p - uint64_t{v.length} * 4096) % loopSpan;
    v.in_loop = true;
    v.data = v.sample->loop_pcm.data();
    v.length = static_cast<uint32_t>(v.sample->loop_length);
    return true;
  }
  v.phase = 0;
  v.env = 0;
  v.pos = p;
  return false;
}

}  // namespace

// Core 1 starts with its voices and stream on all four buses and core 0's output on the dry pair
// only, since bits 0 and 1 are clear.
HostAudioMixer::HostAudioMixer() { cores[1].mmix = 0x0FFC; }

HostAudioMixer::~HostAudioMixer() = default;

// Computed from the total frame count, so rounding does not build up: 1 frame reads as 20 us, 48
// frames as exactly 1000 us.
uint64_t HostAudioMixer::Now() const { return start_us + frames_done * 1000000 / kRate; }

void HostAudioMixer::SetSink(std::function<void(const short*, unsigned)> s) { sink = std::move(s); }

void HostAudioMixer::SetCoreVolume(unsigned core, unsigned percent) {
  MixerCore& c = cores[core & 1];
  // The gain has 16 fraction bits: 100 percent is 65536, and 200 percent, the cap, is 131072.
  const int32_t target = static_cast<int32_t>(uint64_t{std::min(percent, 200u)} * 65536 / 100);
  // Setting the same volume again must not restart a ramp in progress. MixCore spreads a real
  // change over 240 frames, which is 5 ms, to avoid a step in the sound.
  if (target == c.host_gain_target) return;
  c.host_gain_target = target;
  c.host_gain_ramp = kGainRampFrames;
}

// Mixes count frames, at most 64, of core c and returns true when a stream callback ran. core0L
// and core0R are read only for core 1 and may be null for core 0.
bool HostAudioMixer::MixCore(unsigned c, unsigned count, uint64_t n0, int32_t* outL, int32_t* outR,
                             const int32_t* core0L, const int32_t* core0R) {
  MixerCore& core = cores[c];
  // Only the block's frames are cleared and clamped, in loops without branches that the compiler
  // turns into vector code: with few voices sounding, these passes are most of the mixer's cost.
  int32_t buses[4][kBlockFrames];
  for (int32_t* bus : buses) std::fill_n(bus, count, 0);
  int32_t* const dryL = buses[0];
  int32_t* const dryR = buses[1];
  int32_t* const wetL = buses[2];
  int32_t* const wetR = buses[3];

  // Volume sweeps go on for voices that are not sounding. Active voices sweep in their own loop
  // below, so no voice sweeps twice in a frame.
  const uint32_t idleSweeping = core.sweeping & ~core.active;
  for (unsigned b = 0; b < 24; ++b) {
    if ((idleSweeping >> b & 1) == 0) continue;
    for (unsigned f = 0; f < count; ++f) VoiceSweeps(core.voices[b]);
  }
  const uint32_t active = core.active;
  const uint32_t routed = core.vmix_l | core.vmix_r | core.vmix_el | core.vmix_er;
  for (unsigned b = 0; b < 24; ++b) {
    const uint32_t bit = 1u << b;
    if ((active & bit) == 0) continue;
    MixerVoice& v = core.voices[b];
    const bool sweeps = (core.sweeping & bit) != 0;
    for (unsigned f = 0; f < count; ++f) {
      if (sweeps) VoiceSweeps(v);
      // Pitch 0 freezes the envelope as well as the position. Phase 0 covers the rest of the block
      // after a voice has ended, when only its sweeps continue.
      if (v.pitch == 0 || v.phase == 0) continue;
      // Interpolation is skipped when nothing would be heard, but envelope and position below
      // still advance, so phases and end flags stay on time.
      if ((routed & bit) != 0 && v.env != 0 && v.data != nullptr &&
          (v.cur_l != 0 || v.cur_r != 0)) {
        const int32_t x = Scale(v.env, Interpolate(v));
        const int32_t l = Scale(v.cur_l, x);
        const int32_t r = Scale(v.cur_r, x);
        if ((core.vmix_l & bit) != 0) dryL[f] += l;
        if ((core.vmix_r & bit) != 0) dryR[f] += r;
        if ((core.vmix_el & bit) != 0) wetL[f] += l;
        if ((core.vmix_er & bit) != 0) wetR[f] += r;
      }
      bool playing = EnvelopeFrame(v);
      if (playing) playing = PositionStep(core, b, v);
      if (!playing) {
        v.env = 0;
        core.active &= ~bit;
      }
    }
  }

  // Bits 11 to 8 pass the voices to dry left, dry right, wet left and wet right. The voice sum is
  // clamped here, before the core input and the stream are added.
  const uint32_t m = core.mmix;
  for (unsigned k = 0; k < 4; ++k) {
    int32_t* const bus = buses[k];
    if ((m >> (11 - k) & 1) == 0) {
      std::fill_n(bus, count, 0);
      continue;
    }
    for (unsigned f = 0; f < count; ++f) bus[f] = std::clamp(bus[f], -32768, 32767);
  }
  if (c == 1 && (m & 0xF) != 0) {
    for (unsigned f = 0; f < count; ++f) {
      const int32_t l = Scale(Signed16(core.avol_l), core0L[f]);
      const int32_t r = Scale(Signed16(core.avol_r), core0R[f]);
      if ((m & 8) != 0) dryL[f] += l;
      if ((m & 4) != 0) dryR[f] += r;
      if ((m & 2) != 0) wetL[f] += l;
      if ((m & 1) != 0) wetR[f] += r;
    }
  }

  bool called = false;
  for (unsigned f = 0; f < count; ++f) {
    if (core.host_gain_ramp != 0) {
      // Dividing the remaining distance by the remaining frames makes the last step divide by 1
      // and land exactly on the target, whatever earlier steps truncated. It runs ahead of the
      // stream check, so a ramp finishes without a stream.
      core.host_gain +=
          (core.host_gain_target - core.host_gain) / static_cast<int32_t>(core.host_gain_ramp);
      --core.host_gain_ramp;
    }
    if (core.stream_data == nullptr || core.stream_size == 0) continue;
    const uint32_t p = core.stream_pos;
    // The stream holds 256 left samples, then 256 right ones, in turn. Frame 300 is in the second
    // group: left at 512 + 44 = 556, right at 812.
    const int32_t left = core.stream_data[(p / 256) * 512 + p % 256];
    const int32_t right = core.stream_data[(p / 256) * 512 + p % 256 + 256];
    const uint32_t next = p + 1 == core.stream_size ? 0 : p + 1;
    // The samples are already read and the new position is stored before the callback, so a refill
    // cannot alter this frame.
    core.stream_pos = next;
    // The callback may change the input volume; the frame that ended the half already hears it.
    if (core.stream_size > 1 && (next == 0 || next == core.stream_size / 2) &&
        core.stream_callback) {
      // Calling a copy lets the callback replace stream_callback while it runs.
      const auto callback = core.stream_callback;
      callback(c);
      called = true;
    }
    const int32_t sl =
        static_cast<int32_t>((int64_t{core.host_gain} * Scale(left, Signed16(core.bvol_l))) >> 16);
    const int32_t sr =
        static_cast<int32_t>((int64_t{core.host_gain} * Scale(right, Signed16(core.bvol_r))) >> 16);
    if ((m & 0x80) != 0) dryL[f] += sl;
    if ((m & 0x40) != 0) dryR[f] += sr;
    if ((m & 0x20) != 0) wetL[f] += sl;
    if ((m & 0x10) != 0) wetR[f] += sr;
  }

  // The reverb comes after every wet contribution and adds its output to the dry buses, so the
  // master volume applies to it. ReverbFrame divides by work_size, hence the check for 0.
  if (core.fx_enable && !noReverb_ && core.work_size != 0) {
    for (unsigned f = 0; f < count; ++f) {
      ReverbFrame(core, n0 + f, wetL[f], wetR[f], dryL[f], dryR[f]);
    }
  }

  for (unsigned f = 0; f < count; ++f) {
    if (((core.mvol_mode_l | core.mvol_mode_r) & 0x8000) != 0) {
      ps2host::iop::Spu2Sweep(core.mvol_mode_l, core.mvol_cur_l, core.mvol_count_l);
      ps2host::iop::Spu2Sweep(core.mvol_mode_r, core.mvol_cur_r, core.mvol_count_r);
    }
    int32_t l = Scale(Clamp16(dryL[f]), core.mvol_cur_l);
    int32_t r = Scale(Clamp16(dryR[f]), core.mvol_cur_r);
    if (c == 1) {
      // Advance casts core 1's result to 16 bits. Scaling -32768 by -32768 gives 32768, which the
      // cast would turn into -32768.
      l = Clamp16(l);
      r = Clamp16(r);
    }
    outL[f] = l;
    outR[f] = r;
  }
  return called;
}

void HostAudioMixer::Advance(uint64_t untilUs) {
  // start_us = 0 means not started: the first nonzero time becomes the origin and yields no
  // frames.
  if (start_us == 0) {
    if (untilUs == 0) return;
    start_us = untilUs;
  }
  // The target counts from the origin, not from the last call, so fractions of a frame are not
  // lost. A time that is not ahead changes nothing.
  const uint64_t target = (untilUs < start_us ? 0 : untilUs - start_us) * kRate / 1000000;
  if (frames_done >= target) return;
  uint64_t n = target - frames_done;
  // At most one second is rendered per call. If 144000 frames are due from 0, the first 96000 are
  // dropped, without voices or streams moving through them, and the last 48000 are mixed.
  if (n > kRate) {
    frames_done = target - kRate;
    n = kRate;
  }
  if (!reverbChecked_) {
    reverbChecked_ = true;
    noReverb_ = std::getenv("PS2HOST_SPU_NO_REVERB") != nullptr;
  }
  out.resize(2 * n);
  uint64_t done = 0;
  bool stop = false;
  while (done < n && !stop) {
    unsigned count = static_cast<unsigned>(std::min<uint64_t>(n - done, kBlockFrames));
    for (const MixerCore& core : cores) {
      if (core.stream_data == nullptr || core.stream_size < 2 || !core.stream_callback) continue;
      const uint32_t half = core.stream_size / 2;
      // Ends the block where a stream completes a half, so the callback falls on its last frame:
      // position 500 in a stream of 1024 leaves 12 frames.
      count = std::min(count, half - core.stream_pos % half);
    }
    int32_t core0L[kBlockFrames], core0R[kBlockFrames], outL[kBlockFrames], outR[kBlockFrames];
    const uint64_t n0 = frames_done + done;
    // A callback in core 0 does not cut the block short: core 1 still mixes the same frames, which
    // keeps the cores in step. Only then does the loop end.
    if (MixCore(0, count, n0, core0L, core0R, nullptr, nullptr)) stop = true;
    if (MixCore(1, count, n0, outL, outR, core0L, core0R)) stop = true;
    for (unsigned f = 0; f < count; ++f) {
      out[2 * (done + f)] = static_cast<int16_t>(outL[f]);
      out[2 * (done + f) + 1] = static_cast<int16_t>(outR[f]);
    }
    done += count;
  }
  // Counts only what was mixed. After a callback the rest is still due, and a further Advance with
  // the same time renders it.
  frames_done += done;
  // The buffer is reused by the next Advance, so a sink that needs the frames later must copy
  // them.
  if (sink && done != 0) sink(out.data(), static_cast<unsigned>(done));
}

HostAudioMixer& TheHostMixer() {
  static HostAudioMixer mixer;
  return mixer;
}

void PurgeDecodedSamples(uint32_t start, uint32_t end) {
  auto& cache = TheHostMixer().samples;
  for (auto it = cache.begin(); it != cache.end();) {
    // Both ranges exclude their end: an entry covering 0x1000 to 0x1200 survives a purge that
    // starts at 0x1200.
    if (it->second->ram_lo < end && it->second->ram_hi > start) {
      it = cache.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes one 48000 Hz frame, but runs the reverb network only on odd n, at half the rate. 64-entry
// histories on both sides feed the resampling filter.
void ReverbFrame(MixerCore& core, uint64_t n, int32_t wetL, int32_t wetR, int32_t& dryL,
                 int32_t& dryR) {
  using ps2host::iop::ReverbResample;
  core.hist_index += 1;
  const uint32_t slot = core.hist_index & 63;
  core.in_hist_l[slot] = Clamp16(wetL);
  core.in_hist_r[slot] = Clamp16(wetR);
  if ((n & 1) != 0) {
    const uint32_t size = core.work_size;
    const uint32_t pos = core.work_pos;
    int16_t* const work = core.work.data();
    // Offsets are relative to a position that moves through a circular work area. The 64-bit sum
    // keeps pos + o from wrapping before the modulo.
    auto at = [&](uint32_t o) -> int16_t& { return work[(uint64_t{pos} + o) % size]; };
    auto read = [&](uint32_t o) { return static_cast<int64_t>(at(o)); };
    // Returns the clamped value, so later stages calculate with what the work area really holds.
    auto store = [&](uint32_t o, int64_t value) {
      const int32_t clamped = Clamp16(value);
      at(o) = static_cast<int16_t>(clamped);
      return clamped;
    };
    // Products in 64 bits: a loud input with a full iir volume passes 2^31 in 32.
    auto mul = [](int64_t x, int64_t c) { return (x * c) >> 15; };
    const int16_t* r = core.fx_regs;
    const int64_t iir = r[2], wall = r[7], apf0 = r[8], apf1 = r[9];
    const int64_t xl = Clamp16(ReverbResample(core.in_hist_l, slot));
    const int64_t xr = Clamp16(ReverbResample(core.in_hist_r, slot));
    const int64_t lin = mul(xl, r[30]);
    const int64_t rin = mul(xr, r[31]);
    // These reads come before the four stores, which may hit the same addresses.
    const int64_t a = read(core.same_dst_l_prev), b = read(core.same_dst_r_prev);
    const int64_t c = read(core.diff_dst_l_prev), d = read(core.diff_dst_r_prev);
    const int64_t sl = read(core.same_src_l), sr = read(core.same_src_r);
    const int64_t dl = read(core.diff_src_l), dr = read(core.diff_src_r);
    // Moves the previous value towards input plus reflection by the fraction iir: from 1000
    // towards 3000 with iir 0x4000 gives 2000. The diff pair below does the same with the
    // reflection from the opposite side.
    store(core.same_dst_l, a + mul(lin + mul(sl, wall) - a, iir));
    store(core.same_dst_r, b + mul(rin + mul(sr, wall) - b, iir));
    store(core.diff_dst_l, c + mul(lin + mul(dr, wall) - c, iir));
    store(core.diff_dst_r, d + mul(rin + mul(dl, wall) - d, iir));
    int64_t combL = 0, combR = 0;
    for (int k = 3; k >= 0; --k) {
      combL += mul(read(core.comb_l[k]), r[3 + k]);
      combR += mul(read(core.comb_r[k]), r[3 + k]);
    }
    // Two all-pass stages in series: each reads its delayed tap, stores input minus tap x gain,
    // and passes on tap plus stored x gain. The second needs the first one's result, so the order
    // matters.
    const int64_t p = read(core.apf_l_tap[0]);
    const int64_t l1 = store(core.apf_l[0], combL - mul(p, apf0));
    const int64_t q = read(core.apf_r_tap[0]);
    const int64_t r1 = store(core.apf_r[0], combR - mul(q, apf0));
    const int64_t u = read(core.apf_l_tap[1]);
    const int64_t l2 = store(core.apf_l[1], p + mul(l1, apf0) - mul(u, apf1));
    const int64_t v = read(core.apf_r_tap[1]);
    const int64_t r2 = store(core.apf_r[1], q + mul(r1, apf0) - mul(v, apf1));
    core.fx_out_l = Clamp16(u + mul(l2, apf1));
    core.fx_out_r = Clamp16(v + mul(r2, apf1));
    core.work_pos = (pos + 1) % size;
    core.out_hist_l[slot] = core.fx_out_l;
    core.out_hist_r[slot] = core.fx_out_r;
  } else {
    // Even frames put zeros between the half-rate outputs. The filter below smooths them, and its
    // result is doubled to make up for the halved level.
    core.out_hist_l[slot] = 0;
    core.out_hist_r[slot] = 0;
  }
  const int32_t yl = Clamp16(2 * int64_t{ReverbResample(core.out_hist_l, slot)});
  const int32_t yr = Clamp16(2 * int64_t{ReverbResample(core.out_hist_r, slot)});
  // The effect volume is doubled to the scale of Scale: 0x2000 becomes 0x4000, one half. With bit
  // 15 set it is taken as full volume.
  auto effectVolume = [](uint32_t e) { return (e & 0x8000) != 0 ? 0x7FFF : Signed16(e << 1); };
  dryL += Scale(yl, effectVolume(core.evol_l));
  dryR += Scale(yr, effectVolume(core.evol_r));
}

}  // namespace ks2::sound::mixer
