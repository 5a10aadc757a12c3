// The native driver's routing layer: each sound-chip operation as a libsd call over the SPU2
// model, or as writes into the host mixer's register image with its copy of sound RAM.
#include "sound/sd_route.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/spu2.h"

namespace ks2::sound::zq {
namespace {

using mixer::DecodedSample;
using mixer::HostAudioMixer;
using mixer::MixerCore;
using mixer::MixerVoice;
using mixer::TheHostMixer;

constexpr uint32_t kRamBytes = 0x200000;
// 0x200000 bytes divided by 16 per block: a walk over sound RAM visits each block at most once,
// even if no end flag turns up.
constexpr uint32_t kMaxBlocks = 131072;

// SelectMixer sets this, and the routed calls test it each time. A change takes effect on the next
// call, but no register values are carried over to the other side.
bool useSpu2 = false;
// Per core, the masks for dry left, dry right, wet left and wet right, one bit per voice. They are
// kept here because a switch write replaces all 24 bits, so changing one voice needs the bits of
// the others.
uint32_t voiceMasks[2][4] = {};

MixerCore& Core(unsigned core) { return TheHostMixer().cores[core & 1]; }
MixerVoice& Voice(unsigned core, unsigned voice) { return Core(core).voices[voice % 24]; }
// The code fills the high byte, the core bit 0 and the voice bits 1 to 5: code 0x200 for voice 5
// on core 1 is 0x20B. SetParam takes entries apart the same way.
uint16_t VoiceEntry(unsigned core, unsigned voice, uint16_t code) {
  return static_cast<uint16_t>(code | (core & 1) | ((voice % 24) << 1));
}

// One side of a volume register: the sweep word, and the level when it is not a sweep.
void WriteVolume(uint32_t value, uint32_t& mode, int32_t& current, uint32_t& counter) {
  mode = value;
  // A fixed level applies at once, doubled: 0x3FFF becomes 0x7FFE. For a sweep the current level
  // is left alone, so the sweep sets out from the level already reached.
  if ((value & 0x8000) == 0) current = static_cast<int32_t>(value * 2);
  counter = 0;
}

void WriteVoiceSide(unsigned core, unsigned voice, bool right, uint16_t value) {
  MixerCore& c = Core(core);
  MixerVoice& v = c.voices[voice % 24];
  if (right) {
    v.vol_r = value;
    WriteVolume(value, v.vol_mode_r, v.cur_r, v.count_r);
  } else {
    v.vol_l = value;
    WriteVolume(value, v.vol_mode_l, v.cur_l, v.count_l);
  }
  const uint32_t bit = 1u << (voice % 24);
  // The voice has one sweep bit for both sides, so it is worked out from both modes after the
  // write. Setting the left side to a fixed level keeps the bit while the right side still sweeps.
  const bool sweep = ((v.vol_mode_l | v.vol_mode_r) & 0x8000) != 0;
  c.sweeping = sweep ? c.sweeping | bit : c.sweeping & ~bit;
}

void WriteMasterSide(unsigned core, bool right, uint16_t value) {
  MixerCore& c = Core(core);
  if (right) {
    c.mvol_r = value;
    WriteVolume(value, c.mvol_mode_r, c.mvol_cur_r, c.mvol_count_r);
  } else {
    c.mvol_l = value;
    WriteVolume(value, c.mvol_mode_l, c.mvol_cur_l, c.mvol_count_l);
  }
}

// The reverb presets: the SPU2 model's, except that the second all-pass tap of presets 7 and 8
// starts at 0x1008.
ps2host::iop::Spu2ReverbPreset RoutePreset(uint32_t type) {
  // This is a copy, so the change below does not reach the shared table. The index is not checked
  // here; SetEffectAttr refuses types above 9 beforehand.
  ps2host::iop::Spu2ReverbPreset preset = ps2host::iop::kSpu2ReverbPresets[type];
  if (type == 7 || type == 8) preset.registers[28] = 0x1008;
  return preset;
}

// One 16-byte ADPCM block: 28 samples appended, the filter history carried in s1 and s2.
void DecodeBlock(const uint8_t* block, int32_t& s1, int32_t& s2, std::vector<int16_t>& pcm) {
  // Filter weights for the last two samples, in 64ths: 60 stands for 60/64.
  static constexpr int32_t kK0[5] = {0, 60, 115, 98, 122};
  static constexpr int32_t kK1[5] = {0, 0, -52, -55, -60};
  uint32_t shift = block[0] & 0xF;
  // Shift values 13 to 15 act as 9, and filter numbers above 3 use the last row, so no header byte
  // can index past the tables.
  if (shift > 12) shift = 9;
  uint32_t filter = (block[0] >> 4) & 7;
  if (filter > 3) filter = 4;
  for (unsigned k = 0; k < 28; ++k) {
    // Two samples share a byte, the low nibble first.
    const uint32_t nibble = (block[2 + k / 2] >> ((k & 1) * 4)) & 0xF;
    // Moving the nibble to the top of a 16-bit value gives it its sign before it is scaled down:
    // nibble 0xF becomes -4096, and with shift 4 that is -256.
    const int32_t raw = static_cast<int16_t>(nibble << 12) >> shift;
    const int32_t s =
        std::clamp(raw + ((kK0[filter] * s1 + kK1[filter] * s2 + 32) >> 6), -32768, 32767);
    s2 = s1;
    s1 = s;
    pcm.push_back(static_cast<int16_t>(s));
  }
}

// The sample from a up to its end block, and its loop; unwritten memory gives 28 silent samples.
std::shared_ptr<DecodedSample> Decode(const HostAudioMixer& m, uint32_t a) {
  auto sample = std::make_shared<DecodedSample>();
  // Three silent samples stand in front of the sound as history. The lengths below leave them out,
  // while the data pointer given to a voice includes them.
  sample->pcm.assign(3, 0);
  // ram_lo and ram_hi bound the sound RAM that was read, with the upper end exclusive. They start
  // at the first block and widen as the walk goes on.
  sample->ram_lo = a;
  sample->ram_hi = a + 16;
  if (m.sound_ram.empty() || a >= m.ram_high) {
    sample->pcm.assign(31, 0);
    sample->length = 28;
    return sample;
  }
  const uint8_t* ram = m.sound_ram.data();
  int32_t s1 = 0, s2 = 0;
  uint32_t address = a;
  uint32_t loopStart = a;
  bool loops = false;
  for (uint32_t n = 0; n < kMaxBlocks; ++n) {
    const uint8_t* block = ram + address;
    DecodeBlock(block, s1, s2, sample->pcm);
    sample->ram_lo = std::min(sample->ram_lo, address);
    sample->ram_hi = std::max(sample->ram_hi, address + 16);
    const uint8_t flags = block[1];
    // The loop mark is looked at before the end mark, so a single block can carry both. Without
    // any loop mark the sample loops back to its own start.
    if ((flags & 4) != 0) loopStart = address;
    if ((flags & 1) != 0) {
      loops = (flags & 2) != 0;
      break;
    }
    const uint32_t next = (address + 16) & 0x1FFFFF;
    // A next address of 0 means the walk wrapped at the top of RAM and may go on. Any other
    // address at or above the highest written byte ends the sample there, without a loop.
    if (next != 0 && next >= m.ram_high) break;
    address = next;
  }
  sample->length = static_cast<int32_t>(sample->pcm.size()) - 3;
  if (loops && sample->length > 2) {
    sample->loops = true;
    // The loop is decoded a second time instead of being cut from the first pass: it is entered
    // with the filter history of the sample's end, so its samples can differ from those heard
    // first. The last three samples of the first pass serve as its lead-in.
    sample->loop_pcm.assign(sample->pcm.end() - 3, sample->pcm.end());
    address = loopStart;
    // This pass follows the same blocks as the first one from the loop start, so it meets the same
    // end flag and needs no check against ram_high.
    for (uint32_t n = 0; n < kMaxBlocks; ++n) {
      const uint8_t* block = ram + address;
      DecodeBlock(block, s1, s2, sample->loop_pcm);
      sample->ram_lo = std::min(sample->ram_lo, address);
      sample->ram_hi = std::max(sample->ram_hi, address + 16);
      if ((block[1] & 1) != 0) break;
      address = (address + 16) & 0x1FFFFF;
    }
    sample->loop_length = static_cast<int32_t>(sample->loop_pcm.size()) - 3;
  }
  return sample;
}

void SetUpReverb(MixerCore& c, uint32_t mode, int32_t dl, int32_t dr, uint32_t delay,
                 uint32_t feedback) {
  // Bit 8 of the mode asks for the work area to be cleared; the remaining bits are the preset
  // number.
  const uint32_t type = mode & ~0x100u;
  const ps2host::iop::Spu2ReverbPreset preset = RoutePreset(type);
  uint16_t r[32];
  std::copy(std::begin(preset.registers), std::end(preset.registers), r);
  // These two presets derive their offsets from the caller's delay. With a delay of 64, d is 2048,
  // so r[11] becomes 2080 - r[1] and r[10] becomes 4160 - r[0]. A feedback of 127 gives 127 * 258
  // = 32766, just within a signed 16-bit value.
  if (type == 7 || type == 8) {
    const uint16_t d = static_cast<uint16_t>(delay * 32);
    r[7] = static_cast<uint16_t>(feedback * 258);
    r[10] = static_cast<uint16_t>(delay * 64 + 64 - r[0]);
    r[11] = static_cast<uint16_t>(d + 32 - r[1]);
    r[12] = static_cast<uint16_t>(r[13] + d + 32);
    r[16] = static_cast<uint16_t>(r[17] + d + 32);
    r[26] = static_cast<uint16_t>(r[28] + d + 32);
    r[27] = static_cast<uint16_t>(r[29] + d + 32);
  }
  for (unsigned k = 0; k < 32; ++k) c.fx_regs[k] = static_cast<int16_t>(r[k]);
  c.fx_mode = static_cast<int32_t>(type);
  c.fx_depth_l = dl;
  c.fx_depth_r = dr;
  c.evol_l = static_cast<uint32_t>(dl) & 0xFFFF;
  c.evol_r = static_cast<uint32_t>(dr) & 0xFFFF;
  c.fx_echo = type == 7 || type == 8 ? 128 : 0;
  c.fx_echo_only = type == 7 ? 128 : 0;
  c.work_size = preset.workSize * 8;
  // The work area is replaced with zeros when its size changes. At the same size the old contents
  // stay, so an echo tail carries on unless bit 8 asks for the clearing below.
  if (c.work.size() != c.work_size) c.work.assign(c.work_size, 0);
  if ((mode & 0x100) != 0) {
    std::fill(c.work.begin(), c.work.end(), 0);
    c.fx_out_l = c.fx_out_r = 0;
    std::fill(std::begin(c.in_hist_l), std::end(c.in_hist_l), 0);
    std::fill(std::begin(c.in_hist_r), std::end(c.in_hist_r), 0);
    std::fill(std::begin(c.out_hist_l), std::end(c.out_hist_l), 0);
    std::fill(std::begin(c.out_hist_r), std::end(c.out_hist_r), 0);
    c.reverb_word_a = 64;
    c.reverb_word_b = 2;
  }
  c.work_pos = 0;
  const uint32_t size = c.work_size;
  // With no work area there are no positions to compute, and the modulo below would divide by
  // zero.
  if (size == 0) return;
  // Offsets count in units of four work positions. They are read from the unsigned r, because the
  // signed copy in fx_regs would turn offsets from 0x8000 up negative.
  auto o = [&](unsigned k) { return (uint32_t{r[k]} * 4) % size; };
  // Adding the size before subtracting keeps the unsigned value from wrapping: position 0 gives
  // size - 1.
  auto prev = [size](uint32_t x) { return (x + size - 1) % size; };
  c.same_dst_l = o(10);
  c.same_dst_l_prev = prev(c.same_dst_l);
  c.same_dst_r = o(11);
  c.same_dst_r_prev = prev(c.same_dst_r);
  c.same_src_l = o(16);
  c.same_src_r = o(17);
  c.diff_dst_l = o(18);
  c.diff_dst_l_prev = prev(c.diff_dst_l);
  c.diff_dst_r = o(19);
  c.diff_dst_r_prev = prev(c.diff_dst_r);
  c.diff_src_l = o(24);
  c.diff_src_r = o(25);
  // Left and right comb taps sit in neighbouring registers, even for left and odd for right.
  const unsigned combL[4] = {12, 14, 20, 22}, combR[4] = {13, 15, 21, 23};
  for (unsigned k = 0; k < 4; ++k) {
    c.comb_l[k] = o(combL[k]);
    c.comb_r[k] = o(combR[k]);
  }
  for (unsigned k = 0; k < 2; ++k) {
    c.apf_l[k] = o(26 + 2 * k);
    c.apf_r[k] = o(27 + 2 * k);
    const uint32_t delayTaps = o(k);
    // The tap lies the all-pass delay behind its write position, around the ring: position 100
    // with delay 300 in a ring of 1000 gives 800.
    c.apf_l_tap[k] = (c.apf_l[k] + size - delayTaps) % size;
    c.apf_r_tap[k] = (c.apf_r[k] + size - delayTaps) % size;
  }
}

}  // namespace

uint8_t* IopBytes(uint32_t address, uint32_t size) {
  address &= 0x1FFFFF;
  // Comparing against the room left avoids the overflow that address + size could have. A range
  // that crosses the end of IOP RAM is refused, not wrapped.
  if (size > kRamBytes - address) return nullptr;
  uint8_t* ram = ps2host::iop::TheVm().ram;
  return ram == nullptr ? nullptr : ram + address;
}

void SelectMixer(bool spu2) {
  useSpu2 = spu2;
  ps2host::iop::SetNativeAudioMixer(spu2 ? nullptr : &TheHostMixer());
}

bool UsingSpu2() { return useSpu2; }

void InitVoices() {
  if (useSpu2) {
    ps2host::iop::SdInit();
    return;
  }
  for (unsigned core = 0; core < 2; ++core) {
    MixerCore& c = Core(core);
    // Every voice starts out on in both the dry and the wet mix. voiceMasks is not touched, so the
    // next SetVoiceMix on this core writes its own masks over these.
    c.vmix_l = c.vmix_r = c.vmix_el = c.vmix_er = 0xFFFFFF;
  }
}

void SetMasterVolume(unsigned core, uint16_t left, uint16_t right) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0x980 | (core & 1)), left);
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0xA80 | (core & 1)), right);
    return;
  }
  WriteMasterSide(core, false, left);
  WriteMasterSide(core, true, right);
}

void SetCoreMix(unsigned core, uint32_t value) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0x800 | (core & 1)),
                             static_cast<uint16_t>(value));
    return;
  }
  // Core 0 keeps bits 4 to 11 and core 1 bits 0 to 11, so 0xFFF is stored as 0xFF0 on core 0.
  Core(core).mmix = value & ((core & 1) == 0 ? 0xFF0 : 0xFFF);
}

void SetInputVolume(unsigned core, uint16_t left, uint16_t right) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0xF80 | (core & 1)), left);
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0x1080 | (core & 1)), right);
    return;
  }
  Core(core).bvol_l = left;
  Core(core).bvol_r = right;
}

void SetEffectVolume(unsigned core, uint16_t left, uint16_t right) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0xB80 | (core & 1)), left);
    ps2host::iop::SdSetParam(static_cast<uint16_t>(0xC80 | (core & 1)), right);
    return;
  }
  Core(core).evol_l = left;
  Core(core).evol_r = right;
}

void EnableEffect(unsigned core, bool on) {
  if (useSpu2) {
    ps2host::iop::SdSetCoreAttr(static_cast<uint16_t>(2 | (core & 1)), on ? 1 : 0);
    return;
  }
  Core(core).fx_enable = on;
}

int SetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR, uint32_t delay,
                  uint32_t feedback) {
  if (useSpu2) {
    return ps2host::iop::SdSetEffectAttr(core & 1, mode, depthL, depthR, delay, feedback);
  }
  // An unknown preset is refused before any register changes, which also protects the table lookup
  // in SetUpReverb.
  if ((mode & ~0x100u) > 9) return -1;
  SetUpReverb(Core(core), mode, depthL, depthR, delay, feedback);
  return 0;
}

void GetEffectAttr(unsigned core, ps2host::iop::SdEffectAttr* out) {
  if (useSpu2) {
    ps2host::iop::SdGetEffectAttr(core & 1, out);
    return;
  }
  const MixerCore& c = Core(core);
  out->core = core;
  out->mode = static_cast<uint32_t>(c.fx_mode);
  out->depthL = c.fx_depth_l;
  out->depthR = c.fx_depth_r;
  out->delay = static_cast<uint32_t>(c.fx_echo);
  out->feedback = static_cast<uint32_t>(c.fx_echo_only);
}

uint32_t VoiceTrans(unsigned channel, uint16_t mode, uint32_t iopAddress, uint32_t spuAddress,
                    uint32_t size) {
  if (useSpu2) {
    return ps2host::iop::SdVoiceTrans(ps2host::iop::TheVm(), channel, mode, iopAddress, spuAddress,
                                      size);
  }
  // The answer is settled before the copy: 0 when bit 3 of the mode is set, otherwise the full
  // size, even when the IOP range is refused below.
  const uint32_t result = (mode & 8) != 0 ? 0 : size;
  uint8_t* const iop = size == 0 ? nullptr : IopBytes(iopAddress, size);
  if (iop == nullptr) return result;
  HostAudioMixer& m = TheHostMixer();
  const uint32_t spu = spuAddress & 0x1FFFFF;
  // A transfer that runs past the end of sound RAM continues at 0. From 0x1FFF00 with 0x300 bytes,
  // the first part is 0x100 bytes and the rest 0x200.
  const uint32_t first = std::min(size, kRamBytes - spu);
  const uint32_t rest = std::min(size - first, kRamBytes);
  if ((mode & 3) == 0) {
    if (m.sound_ram.empty()) m.sound_ram.assign(kRamBytes, 0);
    std::memcpy(m.sound_ram.data() + spu, iop, first);
    if (rest > 0) {
      std::memcpy(m.sound_ram.data(), iop + first, rest);
      // After a wrap the top of RAM has been written, so the written range now reaches the end.
      m.ram_high = kRamBytes;
      // KeyOn reuses decoded samples by address, so those over the rewritten bytes have to go or a
      // voice would play the old sound. The part before the wrap is purged separately below.
      mixer::PurgeDecodedSamples(0, rest);
    }
    m.ram_high = std::max(m.ram_high, spu + first);
    mixer::PurgeDecodedSamples(spu, spu + first);
  } else if ((mode & 3) == 1) {
    // Before the first upload there is no sound RAM to copy from, so the reader gets zeros.
    if (m.sound_ram.empty()) {
      std::memset(iop, 0, size);
    } else {
      std::memcpy(iop, m.sound_ram.data() + spu, first);
      if (rest > 0) std::memcpy(iop + first, m.sound_ram.data(), rest);
    }
  }
  return result;
}

void SetVoiceVolume(unsigned core, unsigned voice, uint16_t left, uint16_t right) {
  if (useSpu2) {
    const uint16_t entry = VoiceEntry(core, voice, 0);
    ps2host::iop::SdSetParam(entry, left);
    ps2host::iop::SdSetParam(static_cast<uint16_t>(entry + 0x100), right);
    return;
  }
  WriteVoiceSide(core, voice, false, left);
  WriteVoiceSide(core, voice, true, right);
}

void SetVoicePitch(unsigned core, unsigned voice, uint16_t pitch) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(VoiceEntry(core, voice, 0x200), pitch);
    return;
  }
  Voice(core, voice).pitch = pitch & 0x3FFF;
}

void SetVoiceAddress(unsigned core, unsigned voice, uint32_t address) {
  if (useSpu2) {
    ps2host::iop::SdSetAddr(VoiceEntry(core, voice, 0x2040), address);
    return;
  }
  // A sounding voice goes on with its present sample; KeyOn reads this address when the voice next
  // starts.
  Voice(core, voice).start_addr = address & 0x1FFFFF;
}

void SetVoiceEnvelope(unsigned core, unsigned voice, uint16_t adsr1, uint16_t adsr2) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(VoiceEntry(core, voice, 0x300), adsr1);
    ps2host::iop::SdSetParam(VoiceEntry(core, voice, 0x400), adsr2);
    return;
  }
  Voice(core, voice).adsr1 = adsr1;
  Voice(core, voice).adsr2 = adsr2;
}

void SetVoiceRelease(unsigned core, unsigned voice, uint16_t adsr2) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(VoiceEntry(core, voice, 0x400), adsr2);
    return;
  }
  Voice(core, voice).adsr2 = adsr2;
}

void SetVoiceMix(unsigned core, unsigned voice, bool dryL, bool dryR, bool wetL, bool wetR) {
  uint32_t* masks = voiceMasks[core & 1];
  const uint32_t bit = 1u << (voice % 24);
  const bool flags[4] = {dryL, dryR, wetL, wetR};
  // The masks are updated on both routes, so VoiceMixMask gives the same answer whichever is in
  // use.
  for (unsigned k = 0; k < 4; ++k) masks[k] = flags[k] ? masks[k] | bit : masks[k] & ~bit;
  if (useSpu2) {
    // These are in the order of the masks, dry left, dry right, wet left, wet right, which is not
    // ascending order. Sorting them would swap dry right with wet left.
    const uint16_t switches[4] = {0x1800, 0x1A00, 0x1900, 0x1B00};
    for (unsigned k = 0; k < 4; ++k) {
      ps2host::iop::SdSetSwitch(static_cast<uint16_t>(switches[k] | (core & 1)), masks[k]);
    }
    return;
  }
  MixerCore& c = Core(core);
  c.vmix_l = masks[0] & 0xFFFFFF;
  c.vmix_r = masks[1] & 0xFFFFFF;
  c.vmix_el = masks[2] & 0xFFFFFF;
  c.vmix_er = masks[3] & 0xFFFFFF;
}

uint32_t VoiceMixMask(unsigned core, unsigned which) { return voiceMasks[core & 1][which & 3]; }

// This resets the kept masks alone. Neither route hears of it until the next SetVoiceMix, which
// then starts from empty masks.
void ClearVoiceMix() { std::memset(voiceMasks, 0, sizeof voiceMasks); }

void KeyOn(unsigned core, unsigned voice) {
  if (useSpu2) {
    ps2host::iop::SdSetSwitch(static_cast<uint16_t>(0x1500 | (core & 1)), 1u << (voice % 24));
    return;
  }
  HostAudioMixer& m = TheHostMixer();
  MixerCore& c = Core(core);
  MixerVoice& v = c.voices[voice % 24];
  // Blocks are 16 bytes long, so the low four bits are dropped: 0x12345 starts at 0x12340. The
  // result is also the cache key.
  const uint32_t a = v.start_addr & 0x1FFFF0;
  std::shared_ptr<DecodedSample> sample;
  if (const auto it = m.samples.find(a); it != m.samples.end()) {
    sample = it->second;
  } else {
    sample = Decode(m, a);
    m.samples.emplace(a, sample);
  }
  // The voice shares ownership, so its samples stay alive even if the cache entry is removed while
  // it plays. The data pointer below points into this sample and has to change together with it.
  v.sample = std::move(sample);
  v.data = v.sample->pcm.data();
  v.length = static_cast<uint32_t>(v.sample->length);
  v.pos = 0;
  v.in_loop = false;
  v.phase = 1;
  v.env = 0;
  v.env_count = 0;
  v.env_key = ~uint64_t{0};
  const uint32_t bit = 1u << (voice % 24);
  // A restart clears the voice's end flag, so GetEndFlags does not report the previous sound's end
  // for the new one.
  c.endx &= ~bit;
  c.active |= bit;
}

void KeyOff(unsigned core, uint32_t mask) {
  if (useSpu2) {
    ps2host::iop::SdSetSwitch(static_cast<uint16_t>(0x1600 | (core & 1)), mask);
    return;
  }
  MixerCore& c = Core(core);
  for (unsigned b = 0; b < 24; ++b) {
    // Only voices that are active and not in phase 0 go to phase 4. The active bit stays set, so
    // key-off does not itself take the voice out of the mix.
    if ((mask & c.active & (1u << b)) != 0 && c.voices[b].phase != 0) c.voices[b].phase = 4;
  }
}

uint32_t GetVoiceEnvelope(unsigned core, unsigned voice) {
  if (useSpu2) return ps2host::iop::SdGetParam(VoiceEntry(core, voice, 0x500));
  return static_cast<uint32_t>(Voice(core, voice).env);
}

uint32_t GetEndFlags(unsigned core) {
  if (useSpu2) return ps2host::iop::SdGetSwitch(static_cast<uint16_t>(0x1700 | (core & 1)));
  return Core(core).endx;
}

void SetHalfCallback(unsigned core, std::function<void(unsigned)> callback) {
  if (useSpu2) {
    ps2host::iop::SetTransferCallback(core & 1, std::move(callback));
    return;
  }
  Core(core).stream_callback = std::move(callback);
}

int BlockTrans(unsigned core, uint16_t mode, uint32_t iopAddress, uint32_t size) {
  if (useSpu2) {
    return ps2host::iop::SdBlockTrans(ps2host::iop::TheVm(), core & 1, mode, iopAddress, size);
  }
  MixerCore& c = Core(core);
  // Stopping drops the data but keeps the address and byte count, so BlockTransStatus still
  // reports the last ring's start.
  if ((mode & 3) == 2) {
    c.stream_data = nullptr;
    c.stream_size = 0;
    c.stream_pos = 0;
    return 0;
  }
  c.stream_iop_addr = iopAddress;
  c.stream_bytes = size;
  c.stream_pos = 0;
  // Other directions and rings under 1024 bytes are noted but give nothing to play; the call still
  // answers 0.
  if ((mode & 3) != 0 || size < 1024) {
    c.stream_data = nullptr;
    c.stream_size = 0;
    return 0;
  }
  c.stream_data = reinterpret_cast<const int16_t*>(IopBytes(iopAddress, size));
  // Whole 1024-byte pieces count as 256 frames of four bytes each, and a remainder is left out:
  // 5000 bytes give 4 * 256 = 1024 frames.
  c.stream_size = c.stream_data == nullptr ? 0 : size / 1024 * 256;
  return 0;
}

uint32_t BlockTransStatus(unsigned core) {
  if (useSpu2) return ps2host::iop::SdBlockTransStatus(core & 1);
  const MixerCore& c = Core(core);
  const uint32_t half =
      c.stream_data != nullptr && c.stream_size >= 2 && c.stream_pos >= c.stream_size / 2 ? 1 : 0;
  // Bit 24 tells the half and the low bits where it begins. For a ring at 0x100000 of 0x4000
  // bytes, a position in the second half reads 0x01102000.
  return (half << 24) | ((c.stream_iop_addr + half * c.stream_bytes / 2) & 0xFFFFFF);
}

void SetParam(uint16_t param, uint16_t value) {
  if (useSpu2) {
    ps2host::iop::SdSetParam(param, value);
    return;
  }
  if (param > 0x10FF) return;
  const unsigned core = param & 1;
  unsigned voice = (param >> 1) & 0x1F;
  // Voice numbers 24 to 31 fold back onto 0 to 7, so the index stays within the core's 24 voices.
  if (voice >= 24) voice -= 24;
  MixerCore& c = Core(core);
  MixerVoice& v = c.voices[voice];
  // The high byte picks the register: 0x20B is the pitch of voice 5 on core 1. Codes without a
  // case, such as 5 to 7, are ignored.
  switch (param >> 8) {
    case 0:
      WriteVoiceSide(core, voice, false, value);
      break;
    case 1:
      WriteVoiceSide(core, voice, true, value);
      break;
    case 2:
      v.pitch = value & 0x3FFF;
      break;
    case 3:
      v.adsr1 = value;
      break;
    case 4:
      v.adsr2 = value;
      break;
    case 8:
      // SetCoreMix tests the route again, but this point is reached on the host mixer side alone,
      // so the value gets that side's per-core mask.
      SetCoreMix(core, value);
      break;
    case 9:
      WriteMasterSide(core, false, value);
      break;
    case 10:
      WriteMasterSide(core, true, value);
      break;
    case 11:
      c.evol_l = value;
      break;
    case 12:
      c.evol_r = value;
      break;
    case 13:
      c.avol_l = value;
      break;
    case 14:
      c.avol_r = value;
      break;
    case 15:
      c.bvol_l = value;
      break;
    case 16:
      c.bvol_r = value;
      break;
    default:
      break;
  }
}

void SetCoreAttr(uint16_t attribute, uint16_t value) {
  if (useSpu2) {
    ps2host::iop::SdSetCoreAttr(attribute, value);
    return;
  }
  const unsigned code = attribute >> 1;
  if (code != 1) return;  // attributes 2 and 3: the effect enable of core (attribute & 1)
  Core(attribute & 1).fx_enable = static_cast<int16_t>(value) != 0;
}

}  // namespace ks2::sound::zq
