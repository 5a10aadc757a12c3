// The four MIDI sequence players: song selection, seeking, the per-tick event walk with tempo and
// loop markers, and the messages they queue into synthesizer ports 0 to 3.
#include <algorithm>
#include <cstring>

#include "sound/zq_driver.h"
#include "sound/zq_synth.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kTickMicroTicks = 533376;  // 4167 µs × 128
constexpr uint32_t kEventLimit = 1048576;
constexpr uint32_t kRamEnd = 0x200000;
constexpr uint8_t kNotSet = 0xFF;
// Controllers a player remembers, after slot 0 (controller 0) and slot 1 (the program).
constexpr uint8_t kRememberedControllers[] = {0, 0xFF, 1, 2, 5, 7, 10, 11, 64, 65};

SequencePort players[kSequencePlayers];

struct StaticDefaults {
  StaticDefaults() {
    for (unsigned p = 0; p < kSequencePlayers; ++p) {
      for (uint16_t& mask : players[p].output_mask) mask = static_cast<uint16_t>(1u << p);
    }
  }
} staticDefaults;

// One byte of a track; false past the end of IOP RAM (the byte reads as 0).
bool ReadByte(SequencePort& s, uint8_t* value) {
  if (s.position >= kRamEnd) {
    *value = 0;
    ++s.position;
    return false;
  }
  *value = IopRead8(s.position++);
  return true;
}

uint32_t ReadQuantity(SequencePort& s) {
  uint32_t value = 0;
  for (;;) {
    uint8_t byte = 0;
    if (!ReadByte(s, &byte)) return value << 7;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
}

uint32_t StepFor(uint32_t tempo, uint32_t resolution) {
  // A resolution of 0 counts as 1 here too, where the tempo event would divide by it.
  const uint32_t step = (tempo * 128 / std::max<uint32_t>(resolution, 1)) & 0xFFFFFF;
  return std::max<uint32_t>(step, 1);
}

void ClearMemory(SequencePort& s) {
  std::memset(s.memory, kNotSet, sizeof s.memory);
  std::memset(s.bend_memory, 0xFF, sizeof s.bend_memory);
}

void RewindState(SequencePort& s) {
  s.running_status = 0;
  s.no_delta = 0;
  s.nrpn = s.data_entry = kNotSet;
  s.next_time = 0;
  s.accumulator = 0;
  s.tick = 0;
  s.position = s.track_start;
  ClearMemory(s);
}

bool IsMono(unsigned player) {
  const DriverGlobals& g = Globals();
  return g.OutputMode == 0 || (g.SequenceState[player] & 0x10) != 0;
}

// Queues a message's bytes to every synthesizer queue of the channel's output mask with room.
void QueueMessage(const SequencePort& s, uint32_t message, unsigned length) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                            static_cast<uint8_t>(message >> 16)};
  const uint16_t mask = s.output_mask[message & 0xF];
  for (unsigned queue = 0; queue < kSequencePlayers; ++queue) {
    if ((mask & (1u << queue)) != 0) AppendPortQueue(queue, bytes, length);
  }
}

void SilenceSounding(unsigned player, bool throughSend) {
  SequencePort& s = players[player];
  const uint16_t sounding = s.sounding;
  for (unsigned channel = 0; channel < 16; ++channel) {
    if ((sounding & (1u << channel)) == 0) continue;
    for (const uint32_t message : {0x0040B0u | channel, 0x007BB0u | channel}) {
      if (throughSend) {
        SendSequenceMessage(player, message, 3, true);
      } else {
        QueueMessage(s, message, 3);
      }
    }
  }
  s.sounding = 0;
}

LoopPoint* FindLoop(SequencePort& s, uint8_t id) {
  for (LoopPoint& loop : s.loops) {
    if (loop.id == id) return &loop;
  }
  return nullptr;
}

void LoopMarker(SequencePort& s, uint8_t controller, uint8_t value, bool send) {
  if (controller == 99) {
    s.nrpn = value;
    s.data_entry = kNotSet;
  } else if (controller == 6) {
    s.data_entry = value;
    if (s.nrpn != 0) return;
    LoopPoint* loop = FindLoop(s, value);
    if (loop == nullptr) loop = FindLoop(s, kNotSet);
    if (loop == nullptr) return;
    *loop = LoopPoint{value, kNotSet, s.running_status, s.next_time, s.position};
  } else if (controller == 38 && send) {
    if (s.nrpn != 1 || s.data_entry == kNotSet) return;
    LoopPoint* loop = FindLoop(s, s.data_entry);
    if (loop == nullptr) return;
    if (loop->count == kNotSet) loop->count = value;
    if (value == 0 || loop->count != 0) {
      s.position = loop->position;
      s.next_time = s.tick = loop->time;
      s.running_status = loop->running_status;
      if (value != 0) --loop->count;
    } else {
      loop->count = kNotSet;
    }
  }
}

void Remember(SequencePort& s, uint8_t status, uint8_t data1, uint8_t data2) {
  const unsigned channel = status & 0xF;
  switch (status >> 4) {
    case 0xE:
      s.bend_memory[channel] = static_cast<uint16_t>((data2 << 8) | data1);
      break;
    case 0xC:
      s.memory[channel][1] = data1 & 0x7F;
      break;
    case 0xB:
      for (unsigned slot = 0; slot < 10; ++slot) {
        if (slot != 1 && kRememberedControllers[slot] == data1) {
          s.memory[channel][slot] = data2 & 0x7F;
        }
      }
      if (data1 == 32) s.output_mask[channel] = static_cast<uint16_t>(1u << (data2 & 0xF));
      break;
    default:
      break;
  }
}

}  // namespace

SequencePort& Sequencer(unsigned player) { return players[player % kSequencePlayers]; }

uint32_t SequenceFlags(unsigned player) { return Sequencer(player).flags; }

void ResetSequencers() {
  for (unsigned p = 0; p < kSequencePlayers; ++p) {
    SequencePort& s = players[p];
    s.song = -1;
    s.midi = 0;
    s.flags = 0;
    s.tick = 0;
    s.sounding = 0;
    for (uint16_t& mask : s.output_mask) mask = static_cast<uint16_t>(1u << p);
    EmptyPortQueue(p);
  }
}

int32_t RegisterSequence(uint32_t player, uint32_t address) {
  if (player >= kSequencePlayers) return -1;
  SequencePort& s = players[player];
  s.midi = 0;
  s.song = -1;
  s.flags = 0;
  s.tick = 0;
  s.sounding = 0;
  const uint32_t f = address & 0x1FFFFF;
  if (f == 0 || f > 0x1FFFF8) return -1;
  const uint32_t sequ = f + IopRead32(f + 8);
  if (!ChunkTagIs(f, "IECSsreV") || !ChunkTagIs(sequ, "IECSuqeS")) return -1;
  const uint32_t midiOffset = IopRead32(sequ + 20);
  if (midiOffset == 0xFFFFFFFF || !ChunkTagIs(f + midiOffset, "IECSidiM")) return -1;
  s.midi = f + midiOffset;
  s.flags = kSequenceRegistered;
  return 0;
}

int32_t SelectSong(uint32_t player, uint32_t song) {
  if (player >= kSequencePlayers) return -1;
  SequencePort& s = players[player];
  if ((s.flags & kSequencePlaying) != 0) SetSequenceActive(player, false);
  s.flags &= ~(kSequencePlaying | kSequenceEnded);
  s.song = -1;
  if ((s.flags & kSequenceRegistered) == 0 || s.midi == 0 || song > IopRead32(s.midi + 12)) {
    return -1;
  }
  for (LoopPoint& loop : s.loops) loop.id = loop.count = kNotSet;
  const uint32_t record = s.midi + IopRead32(s.midi + 16 + 4 * song);
  s.track_start = record + IopRead32(record);
  s.resolution = IopRead16(record + 4);
  s.tempo = 500000;
  RewindState(s);
  s.step = StepFor(s.tempo, s.resolution);
  s.next_time = ReadQuantity(s);
  s.song = static_cast<int32_t>(song);
  return 0;
}

int32_t SeekSequence(uint32_t player, uint32_t target) {
  if (player >= kSequencePlayers) return -1;
  SequencePort& s = players[player];
  if (target < s.tick) {
    RewindState(s);
    s.step = StepFor(s.tempo, s.resolution);
    s.next_time = ReadQuantity(s);
  }
  while (s.tick < target) {
    if ((s.flags & kSequenceEnded) != 0) return -1;
    if (s.next_time >= target) {
      s.tick = target;
      return 0;
    }
    s.tick = s.next_time;
    if (!RunSequenceEvents(player, false)) return s.tick == target ? 0 : -1;
    // A walk that ends without moving time on (a track looping on itself with no delta) would
    // be walked again for ever: such a track is malformed.
    if (s.next_time <= s.tick) return -1;
  }
  return 0;
}

namespace {

// Walks the events due at the current tick; stops when time moves on (true), at the track's end
// or a malformed event (false), or with *budget, counting events that leave time where it was,
// spent (true, *budget 0).
bool RunEvents(unsigned player, bool send, uint32_t* budget) {
  SequencePort& s = players[player % kSequencePlayers];
  if (s.tick < s.next_time) return true;
  for (; *budget > 0; --*budget) {
    // A track that runs off IOP RAM stops as a malformed one does; past the end it would read
    // zeros as running-status events with no delta, a million an event walk, every tick.
    if (s.position >= kRamEnd) return false;
    uint8_t status = 0, data1 = 0, data2 = 0;
    ReadByte(s, &status);
    if (status < 0x80) {
      if (s.running_status == 0) return false;
      data1 = status;
      status = s.running_status;
    } else if (status < 0xF0) {
      ReadByte(s, &data1);
    }
    if (status < 0xF0) {
      const uint8_t kind = status >> 4;
      const bool twoBytes = !(kind == 0x8 || kind == 0xC || kind == 0xD);
      if (twoBytes) ReadByte(s, &data2);
      s.running_status = status;
      Remember(s, status, data1, data2);
      if (kind == 0xB) LoopMarker(s, data1, data2, send);
      SendSequenceMessage(player, (uint32_t{data2} << 16) | (uint32_t{data1} << 8) | status,
                          twoBytes ? 3 : 2, send);
      s.no_delta = ((data1 | data2) & 0x80) != 0 ? 1 : 0;
    } else if (status == 0xF0 || status == 0xF7) {
      s.position += ReadQuantity(s);
    } else if (status == 0xFF) {
      uint8_t type = 0;
      ReadByte(s, &type);
      const uint32_t length = ReadQuantity(s);
      if (type == 0x2F) {
        s.flags |= kSequenceEnded;
        return false;
      }
      if (type == 0x51) {
        if (length != 3) return false;
        uint8_t t[3];
        for (uint8_t& byte : t) ReadByte(s, &byte);
        s.tempo = (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2];
        s.step = StepFor(s.tempo, s.resolution);
      } else {
        s.position += length;
      }
    } else {
      return false;
    }
    if (s.no_delta != 0) {
      s.no_delta = 0;
    } else {
      s.next_time += ReadQuantity(s);
    }
    if (s.tick < s.next_time) return true;
  }
  return true;
}

}  // namespace

bool RunSequenceEvents(unsigned player, bool send) {
  uint32_t budget = kEventLimit;
  return RunEvents(player, send, &budget);
}

void SendSequenceMessage(unsigned player, uint32_t message, unsigned length, bool send) {
  SequencePort& s = players[player % kSequencePlayers];
  if ((message & 0x7FF0) == 0x0AB0 && IsMono(player)) {
    message = (message & 0xFFFF) | (0x3Fu << 16);
  } else {
    message &= 0x7F7FFF;
    if (message == 0) return;
  }
  s.sounding |= static_cast<uint16_t>(1u << (message & 0xF));
  if (!send) return;
  QueueMessage(s, message, length);
}

int32_t SetSequenceActive(uint32_t player, bool on) {
  if (player >= kSequencePlayers) return -1;
  SequencePort& s = players[player];
  if (!on) {
    if ((s.flags & kSequencePlaying) != 0) {
      SilenceSounding(player, true);
      s.flags &= ~kSequencePlaying;
    }
    return 0;
  }
  if ((s.flags & kSequenceRegistered) == 0 || (s.flags & kSequenceEnded) != 0 || s.song < 0) {
    return -1;
  }
  const bool playing = (s.flags & kSequencePlaying) != 0;
  for (unsigned channel = 0; channel < 16; ++channel) {
    for (unsigned slot = 0; slot < 10; ++slot) {
      const uint8_t value = s.memory[channel][slot];
      if (value >= 0x80) continue;
      if (slot == 1) {
        SendSequenceMessage(player, (uint32_t{value} << 8) | 0xC0 | channel, 2, true);
        continue;
      }
      const uint8_t controller = kRememberedControllers[slot];
      if (controller == 7 && !playing) continue;
      SendSequenceMessage(
          player, (uint32_t{value} << 16) | (uint32_t{controller} << 8) | 0xB0 | channel, 3, true);
    }
    const uint16_t bend = s.bend_memory[channel];
    if ((bend & 0x8080) == 0) {
      SendSequenceMessage(player, (uint32_t{bend} << 8) | 0xE0 | channel, 3, true);
    }
  }
  s.flags |= kSequencePlaying;
  return 0;
}

void SequencerStep() {
  for (unsigned player = 0; player < kSequencePlayers; ++player) {
    SequencePort& s = players[player];
    if ((s.flags & kSequencePlaying) == 0) continue;
    uint32_t a = s.accumulator + kTickMicroTicks;
    // One budget for the whole driver tick: at a tempo of a few microseconds a beat one driver
    // tick is half a million sequence ticks, and a loop of no length would walk its limit at
    // every one of them. No song sends that many events in 4 ms; a track that does is malformed.
    uint32_t budget = kEventLimit;
    bool continues = RunEvents(player, true, &budget);
    while (continues && budget > 0) {
      if (a < s.step) {
        s.accumulator = a;
        break;
      }
      ++s.tick;
      a -= s.step;
      continues = RunEvents(player, true, &budget);
    }
    if (budget == 0) continues = false;
    if (continues) continue;
    s.flags &= ~kSequencePlaying;
    SilenceSounding(player, false);
    s.accumulator = 0;
  }
}

}  // namespace ks2::sound::zq
