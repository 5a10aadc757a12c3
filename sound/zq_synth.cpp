// The synthesizer's ports: bank slots, the message queues and their parser, program change and
// the controllers. The voices are in zq_voices.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "sound/libsd_layer.h"
#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"

namespace ks2::sound::zq {
namespace {

// Turns each port's queued bytes into messages that change channel settings or start, alter and
// release voices. SynthStep empties the queues in port order, then UpdateVoices carries new
// pitches and volumes to the sound hardware. RegisterBank has to fill a slot before a program
// change can find a record in it, and a note plays only once a program change has succeeded.
// Ports, channels and queues live in one static object that voices and channels point into.
constexpr uint32_t kLastTagPosition = 0x1FFFF8;

struct Ports {
  SynthPort ports[kSynthPorts];
  MidiQueue queues[kSynthPorts];
};

Ports& ThePorts() {
  static Ports p;
  return p;
}

// Empties the three voice lists without touching the voices in them, so the voices must be reset
// as well; ResetSynth does that right afterwards.
void ResetChannel(SynthChannel& channel) { channel = SynthChannel{}; }

// The old program is dropped first, so a bad bank, an absent index or a record without splits
// leaves the channel silent: NoteOn returns at once when program is 0.
void ProgramChange(SynthChannel& channel, SynthPort& port, uint8_t program) {
  channel.program = 0;
  channel.program_bank = nullptr;
  if (channel.bank >= kBankSlots) return;
  BankInfo& bank = port.banks[channel.bank];
  if (bank.prog == 0) return;
  const uint32_t offset = BankChunkOffset(bank.prog, program);
  if (offset == 0xFFFFFFFF) return;
  const uint32_t record = bank.prog + offset;
  if (IopRead8(record + 4) == 0) return;
  channel.program = record;
  channel.program_bank = &bank;
}

// The NRPN pair picks the target: high 2 sets the effect mode, high 3 its parameters, and bit 4 of
// the low byte is the core. The unselected value 0xFF fails both tests, so a stray data entry does
// nothing.
void DataEntry(SynthChannel& channel, uint8_t value) {
  const unsigned core = channel.nrpn_low >> 4;
  ps2host::iop::SdEffectAttr attr;
  if (channel.nrpn_high == 2 && (channel.nrpn_low == 0x00 || channel.nrpn_low == 0x10) &&
      value < 10) {
    GetEffectAttr(core, &attr);
    SetEffectAttr(core, value | 0x100u, attr.depthL, attr.depthR, attr.delay, attr.feedback);
    return;
  }
  if (channel.nrpn_high != 3 || channel.nrpn_low >= 0x20) return;
  GetEffectAttr(core, &attr);
  switch (channel.nrpn_low & 0xF) {
    case 0:
      // A value of 64 gives a depth of 16384; case 1 gives the same size with a negative sign.
      attr.depthL = attr.depthR = value * 256;
      break;
    case 1:
      attr.depthL = attr.depthR = -value * 256;
      break;
    case 2:
      attr.delay = value;
      break;
    case 3:
      attr.feedback = value;
      break;
    default:
      break;
  }
  SetEffectAttr(core, attr.mode & ~0x100u, attr.depthL, attr.depthR, attr.delay, attr.feedback);
}

// Controller 120: every voice stops at once.
void AllSoundOff(SynthChannel& channel) {
  // ChannelVoices returns a copy, which lets FreeVoice take voices out of the channel's lists
  // during the loop.
  for (SynthVoice* voice : ChannelVoices(channel)) {
    KeyOffVoice(*voice);
    SetVoiceRelease(voice->core, voice->index, 0xC021);
    FreeVoice(*voice);
  }
}

// Voices still held keep sounding; only those kept by the pedal are released. Bank, program,
// portamento time and the NRPN selection are left as they are.
void ResetChannelControllers(SynthChannel& channel) {
  SetSustain(channel, 0);
  // High 64 and low 0 are the centre: 64 * 128 - 8192 = 0.
  PitchBend(channel, 64, 0);
  if (channel.volume != 128) {
    channel.volume = 128;
    for (SynthVoice* voice : ChannelVoices(channel)) RecomputeVolume(*voice);
  }
  ControlChange(channel, 10, 64);
  if (channel.expression != 128) {
    channel.expression = 128;
    for (SynthVoice* voice : ChannelVoices(channel)) {
      voice->expression = 128;
      RecomputeVolume(*voice);
    }
  }
  channel.portamento_note = 0xFF;
}

// Stretches 0-127 so that full scale becomes exactly 128, the unity value of the volume products:
// 127 gives 128, 64 stays 64 and 0 stays 0.
uint8_t ScaleTo128(uint8_t value) { return static_cast<uint8_t>((value * 4227456u) >> 22); }

// 0xFD: per-voice messages on the voices of a channel with this note (or any) and id.
void VoiceMessage(SynthPort& port, const uint8_t* d) {
  const uint8_t sub = d[0];
  SynthChannel& channel = port.channels[d[1] & 0xF];
  const bool anyNote = (d[1] & 0x10) != 0;
  const uint8_t note = d[2], id = d[3], x = d[4], y = d[5];
  if (sub == 16) {
    if (x == 0) {
      NoteOff(channel, note & 0x7F, id);
    } else {
      NoteOn(port, channel, note & 0x7F, x, id);
    }
    return;
  }
  if (sub > 2) return;
  for (SynthVoice* voice : ChannelVoices(channel)) {
    // Here 0x7F is the id that matches any voice, while NoteOff uses 0xFF for that.
    if (id != 0x7F && voice->id != id) continue;
    if (!anyNote && voice->note != note) continue;
    if (sub == 0) {
      voice->expression = ScaleTo128(x);
      RecomputeVolume(*voice);
    } else if (sub == 1) {
      if (Globals().SynthMono) {
        voice->gain_left = voice->gain_right = 128;
      } else {
        ApplyPan(*voice, std::max(x - 64, -63));
      }
    } else {
      // Overrides the bend of this voice alone, until a changed channel bend recomputes the offset
      // of every voice on the channel.
      voice->bend_offset = BendOffset(*voice, y * 128 + x - 8192);
    }
  }
}

// 0xF9: one-shot values for the channel's next note.
void NextNoteMessage(SynthPort& port, const uint8_t* d) {
  // The values wait on the channel until StartSample copies them to a voice and sets them back to
  // unset.
  SynthChannel& channel = port.channels[d[1] & 0xF];
  const uint8_t x = d[2], y = d[3];
  switch (d[0]) {
    case 0:
      channel.note_expression = x;
      break;
    case 1:
      channel.note_pan = x;
      break;
    case 2:
      channel.note_pitch = static_cast<uint16_t>(y * 128 + x);
      break;
    default:
      break;
  }
}

void ChannelMessage(SynthPort& port, uint8_t status, const uint8_t* d) {
  SynthChannel& channel = port.channels[status & 0xF];
  switch (status >> 4) {
    case 0x8:
      NoteOff(channel, d[0], 0xFF);
      break;
    case 0x9:
      if (d[1] == 0) {
        // A note-on with velocity 0 is a note-off; id 0xFF matches voices of any id.
        NoteOff(channel, d[0], 0xFF);
      } else {
        NoteOn(port, channel, d[0], d[1], 0xFF);
      }
      break;
    case 0xB:
      ControlChange(channel, d[0], d[1]);
      break;
    case 0xC:
      ProgramChange(channel, port, d[0]);
      break;
    case 0xE:
      PitchBend(channel, d[1], d[0]);
      break;
    default:  // 0xA and 0xD
      break;
  }
}

void ParseQueue(unsigned index) {
  MidiQueue& queue = ThePorts().queues[index];
  SynthPort& port = ThePorts().ports[index];
  const uint32_t fill = std::min(queue.fill, kPortQueueBytes);
  // The whole queue counts as consumed before parsing, so a message cut off at the end is dropped
  // and not completed on the next tick.
  queue.fill = 0;
  const uint8_t* bytes = queue.bytes;
  uint32_t at = 0;
  while (at < fill) {
    const uint8_t status = bytes[at++];
    // Data bytes without a status are skipped, so there is no running status: each message must
    // carry its own.
    if (status < 0x80) continue;
    if (status < 0xF0) {
      const uint8_t kind = status >> 4;
      // A note-off has one data byte in this format, with no velocity: 90 3C 64 80 3C is note 60
      // on at velocity 100, then off.
      const uint32_t length = kind == 0x8 || kind == 0xC || kind == 0xD ? 1 : 2;
      if (fill - at < length) return;
      ChannelMessage(port, status, bytes + at);
      at += length;
    } else if (status == 0xF0) {
      // Skips through the closing 0xF7, or to the end of the queue when there is none.
      while (at < fill && bytes[at++] != 0xF7) {
      }
    } else if (status == 0xF9 || status == 0xFD) {
      const uint32_t length = status == 0xF9 ? 4 : 6;
      if (fill - at < length) return;
      if (status == 0xF9) {
        NextNoteMessage(port, bytes + at);
      } else {
        VoiceMessage(port, bytes + at);
      }
      at += length;
    }
  }
}

}  // namespace

uint8_t IopRead8(uint32_t address) {
  const uint8_t* p = IopBytes(address, 1);
  return p == nullptr ? 0 : *p;
}

uint16_t IopRead16(uint32_t address) {
  const uint8_t* p = IopBytes(address, 2);
  uint16_t value = 0;
  if (p != nullptr) std::memcpy(&value, p, 2);
  return value;
}

uint32_t BankChunkOffset(uint32_t chunk, uint32_t i) {
  // The word at 12 is the highest valid index, not a count: 3 allows entries 0 to 3, the last at
  // chunk + 28. Offsets count from the chunk's start.
  if (i > IopRead32(chunk + 12)) return 0xFFFFFFFF;
  return IopRead32(chunk + 16 + 4 * i);
}

uint32_t IopRead32(uint32_t address) {
  const uint8_t* p = IopBytes(address, 4);
  uint32_t value = 0;
  if (p != nullptr) std::memcpy(&value, p, 4);
  return value;
}

SynthPort& Port(unsigned port) { return ThePorts().ports[port % kSynthPorts]; }
MidiQueue& Queue(unsigned port) { return ThePorts().queues[port % kSynthPorts]; }

uint32_t PortQueueFree(unsigned port) { return kPortQueueBytes - Queue(port).fill; }

bool AppendPortQueue(unsigned port, const uint8_t* bytes, uint32_t count) {
  MidiQueue& queue = Queue(port);
  // fill never exceeds the capacity, so the subtraction cannot wrap, and a huge count cannot
  // overflow as it could in a sum. With 1000 bytes queued, 24 fit and 25 are refused.
  if (count > kPortQueueBytes - queue.fill) return false;
  std::memcpy(queue.bytes + queue.fill, bytes, count);
  queue.fill += count;
  return true;
}

void EmptyPortQueue(unsigned port) { Queue(port).fill = 0; }

bool ChunkTagIs(uint32_t address, const char* tag) {
  address &= 0x1FFFFF;
  // The limit is 2 MB less the 8 tag bytes, the last place where a whole tag fits.
  if (address > kLastTagPosition) return false;
  const uint8_t* p = IopBytes(address, 8);
  return p != nullptr && std::memcmp(p, tag, 8) == 0;
}

int32_t RegisterBank(uint32_t port, uint32_t soundRamAddress, uint32_t headerAddress,
                     uint32_t bank) {
  if (port >= kSynthPorts || bank >= kBankSlots) return -1;
  BankInfo& slot = Port(port).banks[bank];
  // Cleared before any check, so a failed registration leaves the slot empty. A zero address is a
  // plain unregister and succeeds.
  slot = BankInfo{};
  if (soundRamAddress == 0 || headerAddress == 0) return 0;
  const uint32_t h = headerAddress & 0x1FFFFF;
  const uint32_t prog = h + IopRead32(h + 36);
  const uint32_t sset = h + IopRead32(h + 40);
  const uint32_t smpl = h + IopRead32(h + 44);
  const uint32_t vagi = h + IopRead32(h + 48);
  // The four offsets come from the header itself, so every chunk's tag must match before the slot
  // is filled.
  if (!ChunkTagIs(h, "IECSsreV") || !ChunkTagIs(h + 16, "IECSdaeH") ||
      !ChunkTagIs(prog, "IECSgorP") || !ChunkTagIs(sset, "IECStesS") ||
      !ChunkTagIs(smpl, "IECSlpmS") || !ChunkTagIs(vagi, "IECSigaV")) {
    return -1;
  }
  slot = BankInfo{h + 16, prog, sset, smpl, vagi, soundRamAddress};
  return 0;
}

int32_t ResetPortChannels(uint32_t port) {
  if (port >= kSynthPorts) return -1;
  for (SynthChannel& channel : Port(port).channels) ResetChannelControllers(channel);
  return 0;
}

void ControlChange(SynthChannel& channel, uint8_t controller, uint8_t value) {
  switch (controller) {
    case 0:
      // Only stored; the bank takes effect at the next program change.
      channel.bank = value;
      break;
    case 5:
      channel.portamento_time = static_cast<uint16_t>(value * 20);
      break;
    case 6:
      DataEntry(channel, value);
      // The selection serves one data entry; the next needs controllers 99 and 98 again.
      channel.nrpn_high = channel.nrpn_low = 0xFF;
      break;
    case 7: {
      const uint8_t v = ScaleTo128(value);
      if (v == channel.volume) break;
      channel.volume = v;
      for (SynthVoice* voice : ChannelVoices(channel)) RecomputeVolume(*voice);
      break;
    }
    case 10: {
      // 0 and 1 both give -63, so the range is symmetric: 64 is centre and 127 gives 63.
      const int8_t p = static_cast<int8_t>(std::max(value - 64, -63));
      if (p == channel.pan) break;
      channel.pan = p;
      for (SynthVoice* voice : ChannelVoices(channel)) {
        if (Globals().SynthMono) {
          voice->gain_left = voice->gain_right = 128;
        } else {
          ApplyPan(*voice, p);
        }
      }
      break;
    }
    case 11: {
      const uint8_t e = ScaleTo128(value);
      if (e == channel.expression) break;
      channel.expression = e;
      for (SynthVoice* voice : ChannelVoices(channel)) {
        voice->expression = e;
        RecomputeVolume(*voice);
      }
      break;
    }
    case 64:
      SetSustain(channel, value);
      break;
    case 65:
      if (value == 0) {
        channel.portamento_note = 0xFF;
      } else if (channel.portamento_note == 0xFF) {
        channel.portamento_note = 0x80;
      }
      break;
    case 98:
      channel.nrpn_low = value;
      break;
    case 99:
      channel.nrpn_high = value;
      // Clears the low byte, so 98 has to follow 99.
      channel.nrpn_low = 0xFF;
      break;
    case 120:
      AllSoundOff(channel);
      break;
    case 121:
      ResetChannelControllers(channel);
      break;
    case 123:
      AllNotesOff(channel);
      break;
    default:
      break;
  }
}

void PitchBend(SynthChannel& channel, uint8_t high, uint8_t low) {
  const int32_t b = high * 128 + low - 8192;
  if (b == channel.bend) return;
  channel.bend = static_cast<int16_t>(b);
  for (SynthVoice* voice : ChannelVoices(channel)) voice->bend_offset = BendOffset(*voice, b);
}

void SetSustain(SynthChannel& channel, uint8_t value) {
  if (value != 0) {
    channel.sustain = value;
    return;
  }
  if (channel.sustain == 0) return;
  channel.sustain = 0;
  // Runs from the oldest, so erasing leaves the remaining indices valid and the released list
  // stays newest first.
  for (size_t i = channel.sustained.size(); i-- > 0;) {
    SynthVoice& voice = *channel.sustained[i];
    channel.sustained.erase(channel.sustained.begin() + static_cast<std::ptrdiff_t>(i));
    voice.channel_list = nullptr;
    ReleaseVoice(voice);
  }
}

void SynthStep() {
  for (unsigned port = 0; port < kSynthPorts; ++port) ParseQueue(port);
  UpdateVoices();
}

void ResetSynthPorts() {
  Ports& p = ThePorts();
  for (SynthPort& port : p.ports) {
    port.priority = 0;
    port.voice_limit = kDefaultVoiceLimit;
    port.active_voices = 0;
    port.volume = 256;
    for (BankInfo& bank : port.banks) bank = BankInfo{};
    for (SynthChannel& channel : port.channels) ResetChannel(channel);
  }
  for (MidiQueue& queue : p.queues) queue.fill = 0;
}

}  // namespace ks2::sound::zq
