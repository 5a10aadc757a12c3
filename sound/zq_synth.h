#pragma once

#include <cstdint>

namespace ks2::sound::zq {

// The synthesizer's ports and the sequence players as the driver's servers and tick see them.

inline constexpr unsigned kSynthPorts = 16;
inline constexpr unsigned kSequencePlayers = 4;
inline constexpr uint32_t kPortQueueBytes = 1024;

struct SynthPort {
  uint8_t priority = 0;
  uint8_t voice_limit = 0;
  uint16_t volume = 0;
  uint8_t queue[kPortQueueBytes] = {};  // MIDI bytes waiting to be played
  uint32_t queued = 0;
};

SynthPort& Port(unsigned port);
uint32_t PortQueueFree(unsigned port);
void AppendPortQueue(unsigned port, const uint8_t* bytes, uint32_t count);
void EmptyPortQueue(unsigned port);

int RegisterBank(unsigned port, uint32_t soundAddress, uint32_t headerAddress, uint32_t bank);
void SilencePort(unsigned port);
void ResetSynth();
void ResetPortChannels(unsigned port);
void SynthStep();

// Sequence flags: bit 0 playing, bit 1 the song ended.
inline constexpr uint32_t kSequencePlaying = 1;
inline constexpr uint32_t kSequenceEnded = 2;

int RegisterSequence(unsigned player, uint32_t address);
int SelectSong(unsigned player, uint32_t song);
int SeekSequence(unsigned player, uint32_t position);
int SetSequenceActive(unsigned player, bool active);
uint32_t SequenceFlags(unsigned player);
void ResetSequencers();
void SequencerStep();

// The status block's synthesizer part: waiting and updated voice counts, voice states and
// envelope levels (152 bytes).
void FillDriverStatus(uint8_t* status);

}  // namespace ks2::sound::zq
