#pragma once

#include <cstdint>
#include <vector>

namespace ks2::sound::zq {

// The native driver's synthesizer: 16 ports playing MIDI-like messages against sound banks read in
// place from IOP RAM, on the 48 voices of the two sound cores. EE thread only; no locks.

inline constexpr unsigned kSynthPorts = 16;
inline constexpr unsigned kSynthChannels = 16;
inline constexpr unsigned kBankSlots = 8;
inline constexpr unsigned kSynthVoices = 48;
inline constexpr unsigned kCoreVoices = 24;
inline constexpr uint32_t kPortQueueBytes = 1024;
inline constexpr uint8_t kDefaultVoiceLimit = 48;

// One bank slot: the chunk addresses of a registered header and its samples' sound RAM address.
// All zero is an empty slot.
struct BankInfo {
  uint32_t head = 0;
  uint32_t prog = 0;
  uint32_t sset = 0;
  uint32_t smpl = 0;
  uint32_t vagi = 0;
  uint32_t sound_ram = 0;
};

struct SynthPort;
struct SynthChannel;
struct SynthVoice;

// Newest first: entries go in at the front, scans run from the back (the oldest).
using VoiceList = std::vector<SynthVoice*>;

// Voice flags.
inline constexpr uint16_t kPortamentoRising = 0x2;
inline constexpr uint16_t kPortamentoFalling = 0x4;
inline constexpr uint16_t kStartPending = 0x8;
inline constexpr uint16_t kSustainedByPedal = 0x100;
inline constexpr uint16_t kKeyHeld = 0x200;

struct SynthVoice {
  uint8_t core = 0;
  uint8_t index = 0;
  VoiceList* list = nullptr;          // the core's free, active or waiting list
  VoiceList* channel_list = nullptr;  // held, sustained or released, or null
  SynthPort* port = nullptr;
  SynthChannel* channel = nullptr;
  uint32_t program = 0;  // IOP addresses of the records that started the voice
  uint32_t split = 0;
  uint32_t sample = 0;
  uint32_t vag_info = 0;
  uint32_t sound_ram_base = 0;
  uint16_t flags = 0;
  uint16_t envelope = 0;  // as last read by a note-on's scan
  uint16_t priority = 0;
  uint16_t base_volume = 0;
  uint16_t volume = 0;
  uint16_t out_left = 0;
  uint16_t out_right = 0;
  int16_t note_pitch = -1;
  uint8_t note_expression = 0xFF;
  uint8_t note_pan = 0xFF;
  int32_t pan = 64;
  int32_t bend_offset = 0;  // 1/128 semitone
  int32_t portamento_offset = 0;
  int32_t last_offset = 0x7FFFFFFF;
  uint16_t portamento_step = 0;
  uint32_t rate_factor = 0;
  uint8_t note = 0;
  uint8_t id = 0xFF;
  uint8_t velocity = 0;
  uint8_t expression = 128;
  uint8_t start_grace = 0;
  uint8_t gain_left = 128;
  uint8_t gain_right = 128;
};

struct SynthChannel {
  VoiceList held;
  VoiceList sustained;
  VoiceList released;
  uint32_t program = 0;  // IOP address of the program record, 0 none
  BankInfo* program_bank = nullptr;
  uint16_t portamento_time = 0;
  int16_t bend = 0;
  uint16_t note_pitch = 0xFFFF;  // one-shot values for the next note
  uint8_t note_expression = 0xFF;
  uint8_t note_pan = 0xFF;
  uint8_t bank = 0;
  uint8_t volume = 128;
  uint8_t expression = 128;
  int8_t pan = 0;
  uint8_t sustain = 0;
  uint8_t portamento_note = 0xFF;  // 0xFF off, 0x80 on with no previous note
  uint8_t nrpn_high = 0xFF;
  uint8_t nrpn_low = 0xFF;
};

struct SynthPort {
  uint8_t priority = 0;
  uint8_t voice_limit = kDefaultVoiceLimit;
  uint8_t active_voices = 0;
  uint16_t volume = 256;  // 256 = unity
  BankInfo banks[kBankSlots];
  SynthChannel channels[kSynthChannels];
};

struct MidiQueue {
  uint32_t fill = 0;
  uint8_t bytes[kPortQueueBytes] = {};
};

SynthPort& Port(unsigned port);
MidiQueue& Queue(unsigned port);
SynthVoice& Voice(unsigned core, unsigned index);
uint32_t PortQueueFree(unsigned port);
// Appends all the bytes or none.
bool AppendPortQueue(unsigned port, const uint8_t* bytes, uint32_t count);
void EmptyPortQueue(unsigned port);

// The core lists (free, active, waiting) and the key-off mask of a core.
VoiceList& FreeList(unsigned core);
VoiceList& ActiveList(unsigned core);
VoiceList& WaitingList(unsigned core);

// True when the 8 bytes at the IOP address equal the tag.
bool ChunkTagIs(uint32_t address, const char* tag);
int32_t RegisterBank(uint32_t port, uint32_t soundRamAddress, uint32_t headerAddress,
                     uint32_t bank);
void ResetSynth();
int32_t ResetPortChannels(uint32_t port);
int32_t SilencePort(uint32_t port);
// One driver tick of the synthesizer: every queue in port order, then the voices.
void SynthStep();

void ControlChange(SynthChannel& channel, uint8_t controller, uint8_t value);
void PitchBend(SynthChannel& channel, uint8_t high, uint8_t low);
void SetSustain(SynthChannel& channel, uint8_t value);

void NoteOn(SynthPort& port, SynthChannel& channel, uint8_t note, uint8_t velocity, uint8_t id);
void NoteOff(SynthChannel& channel, uint8_t note, uint8_t id);
void AllNotesOff(SynthChannel& channel);
void FreeVoice(SynthVoice& voice);
void StartVoice(SynthVoice& voice);
void UpdateVoicePitch(SynthVoice& voice);
// The voice half of SynthStep.
void UpdateVoices();

// Voice-level helpers shared by the message half.
void KeyOffVoice(SynthVoice& voice);
// A voice just taken out of its channel list with its held and pedal flags cleared: freed when it
// has not started, else keyed off into the front of the released list.
void ReleaseVoice(SynthVoice& voice);
void ResetSynthPorts();
void RecomputeVolume(SynthVoice& voice);
void ApplyPan(SynthVoice& voice, int32_t offset);
int32_t BendOffset(const SynthVoice& voice, int32_t bend);
// The voices of a channel's three lists, in list order.
std::vector<SynthVoice*> ChannelVoices(SynthChannel& channel);

// The pitch tables: 2^(s/12) and 2^(f/1536) in 1.15 fixed point.
extern const uint16_t kSemitoneTable[12];
uint16_t FineTable(unsigned fine);

// Sequence players: flags bit 0 registered, bit 1 playing, bit 2 ended.
inline constexpr unsigned kSequencePlayers = 4;
inline constexpr uint32_t kSequenceRegistered = 1;
inline constexpr uint32_t kSequencePlaying = 2;
inline constexpr uint32_t kSequenceEnded = 4;

struct LoopPoint {
  uint8_t id = 0xFF;
  uint8_t count = 0xFF;
  uint8_t running_status = 0;
  uint32_t time = 0;
  uint32_t position = 0;
};

struct SequencePort {
  uint32_t midi = 0;
  int32_t song = -1;
  uint32_t flags = 0;
  uint32_t tick = 0;
  uint16_t output_mask[16] = {};
  uint32_t track_start = 0;
  uint32_t position = 0;
  uint32_t next_time = 0;
  uint32_t accumulator = 0;  // 1/128 microsecond-ticks owed to the player
  uint32_t step = 1;
  uint32_t resolution = 0;
  uint32_t tempo = 500000;
  uint8_t running_status = 0;
  uint8_t no_delta = 0;
  uint8_t nrpn = 0xFF;
  uint8_t data_entry = 0xFF;
  uint16_t sounding = 0;
  uint8_t memory[16][10] = {};
  uint16_t bend_memory[16] = {};
  LoopPoint loops[8];
};

SequencePort& Sequencer(unsigned player);
void ResetSequencers();
int32_t RegisterSequence(uint32_t player, uint32_t address);
int32_t SelectSong(uint32_t player, uint32_t song);
int32_t SeekSequence(uint32_t player, uint32_t target);
int32_t SetSequenceActive(uint32_t player, bool on);
uint32_t SequenceFlags(unsigned player);
bool RunSequenceEvents(unsigned player, bool send);
void SendSequenceMessage(unsigned player, uint32_t message, unsigned length, bool send);
void SequencerStep();

// IOP RAM reads of the synthesizer and the players: addresses masked to 21 bits, a read that would
// pass the end of the 2 MB gives 0.
uint8_t IopRead8(uint32_t address);
uint16_t IopRead16(uint32_t address);
uint32_t IopRead32(uint32_t address);
// The offset stored at index i of a bank chunk, or 0xFFFFFFFF when it is absent.
uint32_t BankChunkOffset(uint32_t chunk, uint32_t i);

}  // namespace ks2::sound::zq
