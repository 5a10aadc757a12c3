// The synthesizer's 48 voices: a note's bank lookup, voice allocation and stealing, voice set-up,
// note-offs and the per-tick voice update.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"

namespace ks2::sound::zq {
namespace {

// Finds the samples a note needs, gives each one a hardware voice and follows that voice until its
// envelope has died away. A voice goes from its core's free list to the active list, or through
// the waiting list when it was stolen and must first fade; a channel list tracks whether it is
// held, sustained or released. NoteOn leads to StartSample and StartVoice, and UpdateVoices then
// runs once per tick. The voices, the lists and the poll flag are shared by all of these.
constexpr unsigned kStatusStates = 8;
// The status block has two 32-bit counts at 0 and 4, 48 state bytes from 8 and 48 two-byte
// envelopes from 56, so it ends at 152.
constexpr unsigned kStatusEnvelopes = 56;
constexpr uint32_t kAbsent = 0xFFFFFFFF;

// The lists hold plain pointers into the voices array, so this object must stay in place. A voice
// sits in one core list at a time, and its list field must name that list.
struct Voices {
  SynthVoice voices[kSynthVoices];
  VoiceList free[2];
  VoiceList active[2];
  VoiceList waiting[2];
  // Voices keyed off since the last UpdateVoices, one bit per voice index.
  uint32_t keyOffMask[2] = {};
  // Allows one envelope scan per tick: a note-on that scans clears it, and UpdateVoices then skips
  // its own poll and sets it again.
  bool pollEnvelopes = true;
  Voices() { Reset(); }
  void Reset() {
    for (unsigned k = 0; k < kSynthVoices; ++k) {
      voices[k] = SynthVoice{};
      voices[k].core = static_cast<uint8_t>(k / kCoreVoices);
      voices[k].index = static_cast<uint8_t>(k % kCoreVoices);
    }
    for (unsigned core = 0; core < 2; ++core) {
      free[core].clear();
      active[core].clear();
      waiting[core].clear();
      // In index order at the front: the back (taken first) is voice 0.
      for (unsigned i = 0; i < kCoreVoices; ++i) {
        SynthVoice* voice = &voices[core * kCoreVoices + i];
        free[core].insert(free[core].begin(), voice);
        voice->list = &free[core];
      }
      keyOffMask[core] = 0;
    }
    pollEnvelopes = true;
  }
};

Voices& TheVoices() {
  static Voices v;
  return v;
}

// For core 1, index 3 the byte is at 8 + 24 + 3 = 35. Its low four bits are the port number, bits
// 4-6 the phase.
uint8_t& StateByte(const SynthVoice& voice) {
  return Globals().DriverStatus[kStatusStates + voice.core * kCoreVoices + voice.index];
}

void SetStatusEnvelope(const SynthVoice& voice, uint16_t level) {
  uint8_t* at =
      Globals().DriverStatus + kStatusEnvelopes + 2 * (voice.core * kCoreVoices + voice.index);
  at[0] = static_cast<uint8_t>(level);
  at[1] = static_cast<uint8_t>(level >> 8);
}

void SetStatusCount(unsigned offset, uint32_t value) {
  uint8_t* at = Globals().DriverStatus + offset;
  for (unsigned k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

// Phases are 0 free, 1 waiting, 2 started and 3 released. The mask keeps bit 7 and the port, so
// 0xA5 becomes 0xB5 for phase 3.
void SetPhase(SynthVoice& voice, unsigned phase) {
  uint8_t& state = StateByte(voice);
  state = static_cast<uint8_t>((state & 0x8F) | (phase << 4));
}

void Remove(VoiceList& list, const SynthVoice* voice) {
  const auto it = std::find(list.begin(), list.end(), voice);
  if (it != list.end()) list.erase(it);
}

void PushFront(VoiceList& list, SynthVoice& voice) { list.insert(list.begin(), &voice); }

// The voice leaves its old list first, so it is never in two. A null list is a stolen voice that
// has already been taken out.
void MoveToCoreList(SynthVoice& voice, VoiceList& list) {
  if (voice.list != nullptr) Remove(*voice.list, &voice);
  PushFront(list, voice);
  voice.list = &list;
}

void LeaveChannelList(SynthVoice& voice) {
  if (voice.channel_list != nullptr) Remove(*voice.channel_list, &voice);
  voice.channel_list = nullptr;
}

// Valid only for a pointer into the ports array, since the number is the distance from port 0.
unsigned PortNumber(const SynthPort* port) {
  return port == nullptr ? 0 : static_cast<unsigned>(port - &Port(0));
}

int8_t Signed(uint8_t byte) { return static_cast<int8_t>(byte); }

// |x| of a byte read as signed.
int32_t Magnitude(uint8_t byte) { return std::abs(static_cast<int32_t>(Signed(byte))); }

// A gain of 128 is unity: gain 64 turns 8000 into 4000. The result is capped at 0x3FFF.
uint16_t OutputLevel(uint8_t gain, uint32_t v) {
  return static_cast<uint16_t>(std::min<uint32_t>((gain * v) >> 7, 0x3FFF));
}

// Sends the output volume when it changed (or always, at the start).
void SendVolume(SynthVoice& voice, bool always) {
  const uint32_t v = voice.port == nullptr ? 0 : voice.port->volume * uint32_t{voice.volume} / 256;
  const uint16_t left = OutputLevel(voice.gain_left, v);
  const uint16_t right = OutputLevel(voice.gain_right, v);
  if (!always && left == voice.out_left && right == voice.out_right) return;
  voice.out_left = left;
  voice.out_right = right;
  SetVoiceVolume(voice.core, voice.index, left, right);
}

// A key-follow adjustment of one envelope field of a register.
uint16_t KeyFollow(uint16_t reg, unsigned shift, int32_t max, uint8_t note, uint32_t pair) {
  // The pair is a signed amount per octave and a centre note. With amount 2 and centre 60, note 72
  // gives 12 * 2 = 24, which raises the field by 2.
  const int32_t amount = Signed(IopRead8(pair));
  const int32_t centre = IopRead8(pair + 1);
  const int32_t t = (note - centre) * amount;
  if (std::abs(t) < 12) return reg;
  const int32_t field = (reg >> shift) & max;
  // max serves as both field mask and upper limit, so it has to be one less than a power of two.
  const int32_t value = std::clamp(field + t / 12, 0, max);
  return static_cast<uint16_t>((reg & ~(max << shift)) | (value << shift));
}

bool IsSoundingClass(uint16_t flags) { return (flags & (kKeyHeld | kSustainedByPedal)) != 0; }

// The note-on's envelope scan of both cores' active lists; true when a voice was freed.
bool PollForFreeVoices() {
  Voices& v = TheVoices();
  bool freed = false;
  for (unsigned core = 0; core < 2; ++core) {
    const uint32_t end = GetEndFlags(core);
    VoiceList& active = v.active[core];
    // Runs backwards because FreeVoice erases the current entry from this list.
    for (size_t i = active.size(); i-- > 0;) {
      SynthVoice& voice = *active[i];
      voice.envelope = static_cast<uint16_t>(GetVoiceEnvelope(core, voice.index));
      const bool ended = (end & (1u << voice.index)) != 0;
      if (IsSoundingClass(voice.flags)) {
        // A voice just started may still show the end flag of its previous sound. The grace count
        // runs down while the flag stays set and drops to 0 once it is seen clear; meanwhile the
        // envelope is recorded as full.
        if (voice.start_grace > 0) {
          voice.start_grace = ended ? voice.start_grace - 1 : 0;
          voice.envelope = 0x7FFF;
        } else if (voice.envelope == 0 && ended) {
          FreeVoice(voice);
          freed = true;
        }
      } else if (voice.envelope == 0) {
        FreeVoice(voice);
        freed = true;
      }
    }
  }
  return freed;
}

unsigned ChooseCore(unsigned allowed) {
  // allowed is a bit mask: 1 is core 0, 2 is core 1, 3 is either. For 3 the core with more free
  // voices wins, and a tie goes to core 0.
  if (allowed != 3) return allowed == 1 ? 0 : 1;
  const Voices& v = TheVoices();
  return v.free[0].size() < v.free[1].size() ? 1 : 0;
}

// The port-limit victim: the oldest released voice of the highest channel that has one, else the
// oldest of the last non-empty held or sustained list.
SynthVoice* PortVictim(SynthPort& port) {
  for (unsigned c = kSynthChannels; c-- > 0;) {
    if (!port.channels[c].released.empty()) return port.channels[c].released.back();
  }
  // Reached only when no channel has a released voice. Within one channel a pedal-held voice goes
  // before one whose key is down.
  for (unsigned c = kSynthChannels; c-- > 0;) {
    if (!port.channels[c].sustained.empty()) return port.channels[c].sustained.back();
    if (!port.channels[c].held.empty()) return port.channels[c].held.back();
  }
  return nullptr;
}

SynthVoice* StealSounding(unsigned allowed, uint16_t priority) {
  Voices& v = TheVoices();
  SynthVoice* best = nullptr;
  // The class is 0 released, 0x100 sustained or 0x200 held, so the start value 0x300 loses to any
  // voice of acceptable priority.
  uint16_t bestClass = 0x300, bestPriority = priority, bestEnvelope = 0xFFFF;
  for (unsigned core = 2; core-- > 0;) {
    if ((allowed & (1u << core)) == 0) continue;
    const VoiceList& active = v.active[core];
    for (size_t i = active.size(); i-- > 0;) {
      SynthVoice* voice = active[i];
      const uint16_t c = voice->flags & 0x300;
      // Lower class wins, then lower priority, then lower envelope. For a request of priority 10,
      // a released voice of priority 12 is passed over while a held one of priority 10 can be
      // taken.
      const bool better =
          (c < bestClass && voice->priority <= priority) ||
          (c == bestClass && (voice->priority < bestPriority ||
                              (voice->priority == bestPriority && voice->envelope < bestEnvelope)));
      if (!better) continue;
      best = voice;
      bestClass = c;
      bestPriority = voice->priority;
      bestEnvelope = voice->envelope;
    }
  }
  // The key-off starts the fade that the new note will wait for.
  if (best != nullptr) KeyOffVoice(*best);
  return best;
}

// No key-off is needed here, because a waiting voice was already keyed off when it was first
// stolen. The strict comparison keeps the oldest among equal priorities on a core.
SynthVoice* StealWaiting(unsigned allowed, uint16_t priority) {
  Voices& v = TheVoices();
  SynthVoice* best = nullptr;
  for (unsigned core = 2; core-- > 0;) {
    if ((allowed & (1u << core)) == 0) continue;
    const VoiceList& waiting = v.waiting[core];
    for (size_t i = waiting.size(); i-- > 0;) {
      SynthVoice* voice = waiting[i];
      if (voice->priority > priority) continue;
      if (best == nullptr || voice->priority < best->priority) best = voice;
    }
  }
  return best;
}

// Steps 4-12 of a note-on for one sample; false when the port limit found no victim (the note-on
// ends).
bool StartSample(SynthPort& port, SynthChannel& channel, uint32_t split, uint32_t sample,
                 uint32_t vagInfo, uint8_t note, uint8_t velocity, uint8_t id) {
  Voices& v = TheVoices();
  // A port at its limit gives up one of its own voices at once, even if the cores have free ones.
  if (port.active_voices >= port.voice_limit) {
    SynthVoice* victim = PortVictim(port);
    if (victim == nullptr) return false;
    KeyOffVoice(*victim);
    SetVoiceRelease(victim->core, victim->index, 0xC021);
    FreeVoice(*victim);
  }
  // The sum is kept in 16 bits, so it does not wrap at 255.
  const uint16_t priority = static_cast<uint16_t>(port.priority + IopRead8(sample + 15));
  const uint8_t sampleFlags = IopRead8(sample + 41);
  const unsigned allowed = (sampleFlags & 0x30) == 0x10 ? 1 : (sampleFlags & 0x30) == 0x20 ? 2 : 3;
  unsigned core = ChooseCore(allowed);
  SynthVoice* voice = nullptr;
  bool stolen = false;
  if (!v.free[core].empty()) {
    // Freed voices enter at the front, so the back is the one that has been free longest and has
    // had the most time to fall silent.
    voice = v.free[core].back();
  } else if (v.pollEnvelopes) {
    // Further notes in this tick skip the scan and go straight to stealing.
    v.pollEnvelopes = false;
    if (PollForFreeVoices()) {
      // The scan may have changed which core has more free voices.
      core = ChooseCore(allowed);
      if (!v.free[core].empty()) voice = v.free[core].back();
    }
  }
  if (voice == nullptr) {
    voice = StealSounding(allowed, priority);
    if (voice == nullptr) voice = StealWaiting(allowed, priority);
    // Only this sample is lost; returning true lets NoteOn try the note's other samples.
    if (voice == nullptr) return true;
    stolen = true;
    // A stolen voice bypasses FreeVoice, so its old port's count and its list memberships are
    // undone by hand here.
    if (voice->port != nullptr && voice->port->active_voices > 0) --voice->port->active_voices;
    LeaveChannelList(*voice);
    Remove(*voice->list, voice);
    voice->list = nullptr;
    voice->flags = 0;
  }

  voice->flags = kKeyHeld | kStartPending;
  voice->port = &port;
  voice->channel = &channel;
  voice->program = channel.program;
  voice->split = split;
  voice->sample = sample;
  voice->vag_info = vagInfo;
  voice->sound_ram_base = channel.program_bank->sound_ram;
  voice->envelope = 0;
  voice->portamento_offset = 0;
  voice->priority = priority;
  voice->note = note;
  voice->id = id;
  voice->velocity = velocity;
  voice->note_pitch = static_cast<int16_t>(channel.note_pitch);
  voice->note_expression = channel.note_expression;
  voice->note_pan = channel.note_pan;
  // The first sample that gets a voice uses up the one-shot values; later samples of the same note
  // find them unset.
  channel.note_pitch = 0xFFFF;
  channel.note_expression = 0xFF;
  channel.note_pan = 0xFF;
  ++port.active_voices;
  PushFront(channel.held, *voice);
  voice->channel_list = &channel.held;

  // Values from 0x80 up mean that portamento is off or has no previous note to glide from.
  if (channel.portamento_note < 0x80 && channel.portamento_time != 0) {
    const int32_t d = channel.portamento_note - note;
    // The glide starts at the old note and runs to 0. From 60 to 64 the offset is -512; with a
    // time of 200 the step is (512 * 1066 / 200) >> 8 = 10, so it ends after 52 ticks. Equal notes
    // start at 0 and finish on the first update.
    voice->portamento_offset = d * 128;
    voice->flags |= d < 0 ? kPortamentoRising : kPortamentoFalling;
    voice->portamento_step = static_cast<uint16_t>(
        (static_cast<uint32_t>(std::abs(d * 128)) * 1066u / channel.portamento_time) >> 8);
  }

  const unsigned number = PortNumber(&port);
  if (stolen) {
    // The hardware voice is still fading from its old note, so UpdateVoices starts the new one
    // later.
    PushFront(v.waiting[voice->core], *voice);
    voice->list = &v.waiting[voice->core];
    StateByte(*voice) = static_cast<uint8_t>(0x90 | number);
  } else {
    StartVoice(*voice);
    MoveToCoreList(*voice, v.active[voice->core]);
    // The full byte is written because SetPhase in StartVoice keeps the previous port number.
    StateByte(*voice) = static_cast<uint8_t>(0xA0 | number);
  }
  return true;
}

}  // namespace

const uint16_t kSemitoneTable[12] = {32768, 34716, 36780, 38967, 41285, 43740,
                                     46340, 49096, 52015, 55108, 58385, 61857};

uint16_t FineTable(unsigned fine) {
  static const auto table = [] {
    struct Table {
      uint16_t values[128];
    } t{};
    // 1536 is 12 * 128, so each entry is a further 1/128 of a semitone.
    for (unsigned f = 0; f < 128; ++f) {
      t.values[f] = static_cast<uint16_t>(std::floor(32768.0 * std::exp2(f / 1536.0)));
    }
    return t;
  }();
  return table.values[fine & 127];
}

SynthVoice& Voice(unsigned core, unsigned index) {
  return TheVoices().voices[(core & 1) * kCoreVoices + index % kCoreVoices];
}

VoiceList& FreeList(unsigned core) { return TheVoices().free[core & 1]; }
VoiceList& ActiveList(unsigned core) { return TheVoices().active[core & 1]; }
VoiceList& WaitingList(unsigned core) { return TheVoices().waiting[core & 1]; }

void KeyOffVoice(SynthVoice& voice) {
  uint32_t& mask = TheVoices().keyOffMask[voice.core];
  mask |= 1u << voice.index;
  // The core's whole mask is sent, so voices keyed off earlier in the tick stay included in the
  // write.
  KeyOff(voice.core, mask);
}

void ReleaseVoice(SynthVoice& voice) {
  voice.flags &= ~(kKeyHeld | kSustainedByPedal);
  // A voice still waiting has not sounded its new note, so there is nothing to fade and it is
  // freed directly.
  if ((voice.flags & kStartPending) != 0) {
    FreeVoice(voice);
    return;
  }
  KeyOffVoice(voice);
  SynthChannel& channel = *voice.channel;
  PushFront(channel.released, voice);
  voice.channel_list = &channel.released;
  SetPhase(voice, 3);
}

void RecomputeVolume(SynthVoice& voice) {
  const uint32_t channelVolume = voice.channel == nullptr ? 0 : voice.channel->volume;
  // Expression and channel volume at 128 each multiply to 2^14, which leaves the base volume
  // unchanged. Only the stored value changes here; SendVolume passes it to the hardware.
  voice.volume =
      static_cast<uint16_t>((uint32_t{voice.base_volume} * voice.expression * channelVolume) >> 14);
}

void ApplyPan(SynthVoice& voice, int32_t offset) {
  // 64 is the centre with both sides full; away from it only the far side drops. At 33 the right
  // gain is 32 * 128 / 63 = 65, and at 1 or below it is 0.
  const int32_t u = voice.pan + offset;
  voice.gain_left = voice.gain_right = 128;
  if (u < 64) {
    voice.gain_right = static_cast<uint8_t>(u >= 2 ? (u - 1) * 128 / 63 : 0);
  } else if (u > 64) {
    voice.gain_left = static_cast<uint8_t>(u < 127 ? (127 - u) * 128 / 63 : 0);
  }
}

int32_t BendOffset(const SynthVoice& voice, int32_t bend) {
  // The split has separate ranges for upward and downward bends, in 1/128 semitone. A range of 256
  // with a bend of 4096 gives 128, one semitone up.
  const int32_t range = IopRead16(voice.split + (bend >= 0 ? 8 : 6));
  return bend * range / 8192;
}

std::vector<SynthVoice*> ChannelVoices(SynthChannel& channel) {
  // A snapshot, so callers may free or move voices while looping over it.
  std::vector<SynthVoice*> all;
  all.reserve(channel.held.size() + channel.sustained.size() + channel.released.size());
  all.insert(all.end(), channel.held.begin(), channel.held.end());
  all.insert(all.end(), channel.sustained.begin(), channel.sustained.end());
  all.insert(all.end(), channel.released.begin(), channel.released.end());
  return all;
}

// Call it once per voice in use: the port pointer stays set, so a second call would lower the
// port's count again.
void FreeVoice(SynthVoice& voice) {
  LeaveChannelList(voice);
  voice.flags = 0;
  if (voice.port != nullptr && voice.port->active_voices > 0) --voice.port->active_voices;
  MoveToCoreList(voice, TheVoices().free[voice.core]);
  SetPhase(voice, 0);
}

void NoteOn(SynthPort& port, SynthChannel& channel, uint8_t note, uint8_t velocity, uint8_t id) {
  const uint32_t program = channel.program;
  if (program == 0 || channel.program_bank == nullptr) return;
  const BankInfo& bank = *channel.program_bank;
  const uint32_t splits = IopRead8(program + 4);
  // The record's first word is the offset of its split block, counted from the record itself.
  const uint32_t block = program + IopRead32(program);
  for (uint32_t k = 0; k < splits; ++k) {
    const uint32_t split = block + 20 * k;
    // Splits may overlap, and every one whose key range holds the note is played.
    if (note < (IopRead8(split + 2) & 0x7F) || note > (IopRead8(split + 4) & 0x7F)) continue;
    const uint32_t setOffset = BankChunkOffset(bank.sset, IopRead16(split));
    if (setOffset == kAbsent) continue;
    const uint32_t set = bank.sset + setOffset;
    if (velocity < IopRead8(set + 1) || velocity > IopRead8(set + 2)) continue;
    const uint32_t count = IopRead8(set + 3);
    for (uint32_t n = 0; n < count; ++n) {
      const uint32_t sampleOffset = BankChunkOffset(bank.smpl, IopRead16(set + 4 + 2 * n));
      if (sampleOffset == kAbsent) continue;
      const uint32_t sample = bank.smpl + sampleOffset;
      if (velocity < (IopRead8(sample + 2) & 0x7F) || velocity > (IopRead8(sample + 4) & 0x7F)) {
        continue;
      }
      const uint32_t vagOffset = BankChunkOffset(bank.vagi, IopRead16(sample));
      if (vagOffset == kAbsent) continue;
      const uint32_t vagInfo = bank.vagi + vagOffset;
      if (IopRead32(vagInfo) == kAbsent) continue;
      // False means the port is at its limit with no voice to give up, so the rest of the note is
      // abandoned.
      if (!StartSample(port, channel, split, sample, vagInfo, note, velocity, id)) return;
    }
  }
}

// Runs at once for a free voice and from UpdateVoices for a stolen one, which therefore takes the
// channel's volume, pan and bend as they are when it finally starts.
void StartVoice(SynthVoice& voice) {
  const uint32_t s = voice.sample, l = voice.split, p = voice.program;
  const int32_t note = voice.note;
  // Four factors on a scale of 128 are reduced by 2^14: velocity 100 with the other three at 128
  // gives 12800.
  voice.base_volume = static_cast<uint16_t>(uint64_t{voice.velocity} * IopRead8(p + 6) *
                                            IopRead8(l + 16) * IopRead8(s + 16) / 16384);

  const int32_t keyPan = ((note - IopRead8(p + 11)) * Signed(IopRead8(p + 10)) +
                          (note - IopRead8(l + 15)) * Signed(IopRead8(l + 14))) /
                         12;
  // Three centred pans of 64 give 192 - 128 = 64, the centre again. The key-dependent part is
  // added before clamping.
  voice.pan = std::clamp(Magnitude(IopRead8(p + 7)) + Magnitude(IopRead8(l + 17)) +
                             Magnitude(IopRead8(s + 13)) + keyPan - 128,
                         0, 127);
  const SynthChannel& channel = *voice.channel;
  const int32_t offset =
      voice.note_pan < 0x80 ? std::max<int32_t>(voice.note_pan, 1) - 64 : channel.pan;
  voice.gain_left = voice.gain_right = 128;
  if (!Globals().SynthMono) ApplyPan(voice, offset);

  voice.expression = voice.note_expression == 0xFF ? channel.expression : voice.note_expression;
  RecomputeVolume(voice);
  // Forced, because the remembered output levels belong to the voice's previous note.
  SendVolume(voice, true);

  // A value no real offset reaches, so UpdateVoicePitch below cannot skip its work.
  voice.last_offset = 0x7FFFFFFF;
  const uint64_t rate = IopRead16(voice.vag_info + 4);
  // A rate of 48000 gives 65536, which is unity for the 16-bit shift in UpdateVoicePitch; 24000
  // gives 32768.
  voice.rate_factor = static_cast<uint32_t>((rate * 0x57619F10000ull) >> 42);
  const int32_t bend = voice.note_pitch >= 0 ? voice.note_pitch - 8192 : channel.bend;
  voice.bend_offset = BendOffset(voice, bend);
  UpdateVoicePitch(voice);

  SetVoiceAddress(voice.core, voice.index, voice.sound_ram_base + IopRead32(voice.vag_info));

  uint16_t e1 = IopRead16(s + 18), e2 = IopRead16(s + 20);
  const uint8_t n = voice.note;
  // Each call rewrites one bit field of its register and leaves the other bits, including bit 15,
  // alone.
  e1 = KeyFollow(e1, 8, 127, n, s + 22);
  e1 = KeyFollow(e1, 4, 15, n, s + 24);
  e2 = KeyFollow(e2, 6, 127, n, s + 26);
  e2 = KeyFollow(e2, 0, 31, n, s + 28);
  e1 = KeyFollow(e1, 0, 15, n, s + 30);
  SetVoiceEnvelope(voice.core, voice.index, e1, e2);

  if (UsingSpu2()) ps2host::iop::SdSetSwitch(static_cast<uint16_t>(0x1400 | voice.core), 0);
  const uint8_t flags = IopRead8(s + 41);
  SetVoiceMix(voice.core, voice.index, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
              (flags & 8) != 0);
  // Keyed on only after volume, pitch, address, envelope and mix are set, so the sound begins with
  // its own values.
  KeyOn(voice.core, voice.index);

  voice.start_grace = 3;
  // From here on ReleaseVoice keys the voice off instead of freeing it outright.
  voice.flags &= ~kStartPending;
  SetPhase(voice, 2);
}

void UpdateVoicePitch(SynthVoice& voice) {
  const int32_t o = voice.bend_offset + voice.portamento_offset;
  if (o == voice.last_offset) return;
  voice.last_offset = o;
  const uint32_t s = voice.sample, l = voice.split, p = voice.program;
  int32_t n = voice.note + Signed(IopRead8(p + 8)) + Signed(IopRead8(l + 18));
  int32_t f = Signed(IopRead8(p + 9)) + Signed(IopRead8(s + 12)) + Signed(IopRead8(l + 19)) + o;
  if (f < 0) {
    // Rounds down so the fine part ends in 0-127: -1 becomes one semitone less plus 127, and -128
    // becomes exactly one semitone less.
    const int32_t whole = (f - 127) / 128;  // floor(f / 128)
    n += whole;
    f -= whole * 128;
  }
  const int32_t semitones = n - IopRead8(s + 11) + f / 128;
  const int32_t fine = f % 128;
  const int32_t octave = semitones / 12;
  int32_t r = semitones % 12;
  int32_t shift = octave - 2;
  // The remainder of a negative distance is negative, so it moves up into 0-11 and the octave
  // drops by one: -1 becomes 11 in the octave below.
  if (r < 0) {
    r += 12;
    shift = octave - 3;
  }
  uint64_t pitch = 0x3FFF;
  // At the root m is 16384 and k is 2, giving 4096; an octave up k is 1, giving 8192. From 24
  // semitones up the shift is no longer negative and 0x3FFF stays.
  if (r < 12 && fine < 128 && shift < 0) {
    // Far below the root k passes 31: the shift is done in 64 bits, where the result is 0.
    const uint32_t k = static_cast<uint32_t>(-shift);
    const uint64_t m = (uint64_t{FineTable(static_cast<unsigned>(fine))} * kSemitoneTable[r]) >> 16;
    pitch = k >= 63 ? 0 : (m + (uint64_t{1} << (k - 1))) >> k;
  }
  SetVoicePitch(voice.core, voice.index, static_cast<uint16_t>((pitch * voice.rate_factor) >> 16));
}

void NoteOff(SynthChannel& channel, uint8_t note, uint8_t id) {
  // Remembers the released note as the next glide's start, even when no voice matches. The off
  // value 0xFF is above 0x80 and stays.
  if (channel.portamento_note <= 0x80) channel.portamento_note = note;
  for (size_t i = channel.held.size(); i-- > 0;) {
    SynthVoice& voice = *channel.held[i];
    if (voice.note != note || (id != 0xFF && voice.id != id)) continue;
    channel.held.erase(channel.held.begin() + static_cast<std::ptrdiff_t>(i));
    voice.channel_list = nullptr;
    voice.flags &= ~(kKeyHeld | kSustainedByPedal);
    // With the pedal down the voice only changes lists and keeps sounding until SetSustain
    // releases it.
    if (channel.sustain != 0) {
      voice.flags |= kSustainedByPedal;
      PushFront(channel.sustained, voice);
      voice.channel_list = &channel.sustained;
      continue;
    }
    ReleaseVoice(voice);
  }
}

// The pedal is ignored: held and sustained voices both go to release, while the channel's sustain
// value stays set. Voices already released go on fading.
void AllNotesOff(SynthChannel& channel) {
  for (VoiceList* list : {&channel.held, &channel.sustained}) {
    for (size_t i = list->size(); i-- > 0;) {
      SynthVoice& voice = *(*list)[i];
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
      voice.channel_list = nullptr;
      ReleaseVoice(voice);
    }
  }
}

int32_t SilencePort(uint32_t port) {
  if (port >= kSynthPorts) return -1;
  for (SynthChannel& channel : Port(port).channels) AllNotesOff(channel);
  return 0;
}

void ResetSynth() {
  // Resetting the ports empties the channel lists while voices still point at them, so the voice
  // reset has to follow.
  ResetSynthPorts();
  TheVoices().Reset();
  ClearVoiceMix();
  Globals().SynthMono = false;
}

void UpdateVoices() {
  Voices& v = TheVoices();
  // KeyOffVoice has already sent these bits, so the masks start empty for the next tick.
  v.keyOffMask[0] = v.keyOffMask[1] = 0;
  uint32_t waiting = 0, updated = 0;
  for (unsigned core = 0; core < 2; ++core) {
    VoiceList& list = v.waiting[core];
    for (size_t i = list.size(); i-- > 0;) {
      SynthVoice& voice = *list[i];
      // A stolen voice waits until its old sound has faded below 1000, then starts and joins the
      // active pass below in the same tick.
      if (GetVoiceEnvelope(core, voice.index) >= 1000) {
        ++waiting;
        continue;
      }
      StartVoice(voice);
      MoveToCoreList(voice, v.active[core]);
    }
  }
  for (unsigned core = 0; core < 2; ++core) {
    const uint32_t end = GetEndFlags(core);
    VoiceList& active = v.active[core];
    for (size_t i = active.size(); i-- > 0;) {
      SynthVoice& voice = *active[i];
      // Skipped when a note-on has already scanned in this tick, so the grace count does not run
      // down twice.
      if (v.pollEnvelopes) {
        uint32_t e = GetVoiceEnvelope(core, voice.index);
        const bool ended = (end & (1u << voice.index)) != 0;
        bool freed = false;
        if (IsSoundingClass(voice.flags)) {
          if (voice.start_grace > 0) {
            // With the end flag still set, three polls take the count from 3 to 0 and the fourth
            // can free the voice.
            voice.start_grace = ended ? voice.start_grace - 1 : 0;
            e = 0x7FFF;
          } else if (e == 0 && ended) {
            freed = true;
          }
        } else if (e == 0) {
          freed = true;
        }
        if (freed) {
          FreeVoice(voice);
          continue;
        }
        SetStatusEnvelope(voice, static_cast<uint16_t>(e));
      }
      if ((voice.flags & kPortamentoRising) != 0) {
        voice.portamento_offset += voice.portamento_step;
        // The step rarely lands on 0 exactly, so an overshoot is set to 0 and the glide ends.
        if (voice.portamento_offset >= 0) {
          voice.portamento_offset = 0;
          voice.flags &= ~kPortamentoRising;
        }
      } else if ((voice.flags & kPortamentoFalling) != 0) {
        voice.portamento_offset -= voice.portamento_step;
        if (voice.portamento_offset <= 0) {
          voice.portamento_offset = 0;
          voice.flags &= ~kPortamentoFalling;
        }
      }
      UpdateVoicePitch(voice);
      // Volume, pan and expression changes made by this tick's messages reach the hardware here.
      SendVolume(voice, false);
      ++updated;
    }
  }
  v.pollEnvelopes = true;
  // Voices started above count as updated, not waiting, and voices freed in this pass are in
  // neither count.
  SetStatusCount(0, waiting);
  SetStatusCount(4, updated);
}

}  // namespace ks2::sound::zq
