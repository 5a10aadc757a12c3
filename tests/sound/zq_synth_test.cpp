// The synthesizer on the host mixer's register image: bank registration, the queue parser, the
// controllers, voice allocation and stealing, and what a voice is programmed with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/libsd_layer.h"
#include "sound/sd_route.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/zq_bank_builder.h"

namespace ks2::sound::zq {
namespace {

using testing::BankBuilder;
using testing::BankSpec;

constexpr uint32_t kHeader = 0x10000;
constexpr uint32_t kSoundRam = 0x5000;

struct SynthTest : ::testing::Test {
  void SetUp() override {
    testing::ResetNativeSound();
    ResetSynth();
    ResetSequencers();
  }
  void TearDown() override {
    ResetSynth();
    testing::ResetNativeSound();
  }

  uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }
  mixer::MixerVoice& Chip(unsigned core, unsigned voice) {
    return mixer::TheHostMixer().cores[core].voices[voice];
  }

  BankBuilder Load(const BankSpec& spec, uint32_t at = kHeader) {
    BankBuilder bank(spec);
    std::memcpy(Ram(at), bank.bytes.data(), bank.bytes.size());
    return bank;
  }
  // Loads the bank, registers it on the port's slot 0 and gives channel 0 program 0.
  BankBuilder Ready(const BankSpec& spec, unsigned port = 0) {
    BankBuilder bank = Load(spec);
    EXPECT_EQ(RegisterBank(port, kSoundRam, kHeader, 0), 0);
    Play(port, {0xC0, 0});
    return bank;
  }
  // Queues the bytes and runs a step. Voices the chip keyed on sound (envelope 0x1000) unless a
  // test set their level, so that released voices stay until a test lets them end.
  void Play(unsigned port, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(AppendPortQueue(port, bytes.data(), static_cast<uint32_t>(bytes.size())));
    SynthStep();
    for (unsigned c = 0; c < 2; ++c) {
      for (unsigned v = 0; v < 24; ++v) {
        if (Chip(c, v).phase != 0 && Chip(c, v).env == 0) Chip(c, v).env = 0x1000;
      }
    }
  }
  // Every voice's envelope as the chip would report it.
  void SetEnvelopes(int32_t level) {
    for (unsigned c = 0; c < 2; ++c) {
      for (unsigned v = 0; v < 24; ++v) Chip(c, v).env = level;
    }
  }
  SynthChannel& Channel(unsigned port, unsigned channel) { return Port(port).channels[channel]; }
  uint8_t State(unsigned core, unsigned voice) {
    return Globals().DriverStatus[8 + core * 24 + voice];
  }
  uint32_t StatusWord(unsigned offset) {
    uint32_t value;
    std::memcpy(&value, Globals().DriverStatus + offset, 4);
    return value;
  }

  ps2host::iop::testing::ScopedFreshVm freshVm;
};

TEST_F(SynthTest, RegisterBankChecksEveryTagAndLeavesBadSlotsEmpty) {
  const BankBuilder bank(testing::SimpleBank());
  const uint32_t tags[6] = {
      0, 16, bank.layout.prog, bank.layout.sset, bank.layout.smpl, bank.layout.vagi};
  for (unsigned wrong = 0; wrong < 6; ++wrong) {
    BankBuilder copy = bank;
    copy.bytes[tags[wrong] + 7] ^= 0x20;
    std::memcpy(Ram(kHeader), copy.bytes.data(), copy.bytes.size());
    Port(2).banks[3].prog = 1;
    EXPECT_EQ(RegisterBank(2, kSoundRam, kHeader, 3), -1) << wrong;
    EXPECT_EQ(Port(2).banks[3].prog, 0u) << wrong;
  }
  std::memcpy(Ram(kHeader), bank.bytes.data(), bank.bytes.size());
  ASSERT_EQ(RegisterBank(2, kSoundRam, kHeader, 3), 0);
  const BankInfo& slot = Port(2).banks[3];
  EXPECT_EQ(slot.head, kHeader + 16);
  EXPECT_EQ(slot.prog, kHeader + bank.layout.prog);
  EXPECT_EQ(slot.sset, kHeader + bank.layout.sset);
  EXPECT_EQ(slot.smpl, kHeader + bank.layout.smpl);
  EXPECT_EQ(slot.vagi, kHeader + bank.layout.vagi);
  EXPECT_EQ(slot.sound_ram, kSoundRam);
  // Sound RAM address 0 empties the slot and answers 0; ports and slots out of range fail.
  EXPECT_EQ(RegisterBank(2, 0, kHeader, 3), 0);
  EXPECT_EQ(Port(2).banks[3].prog, 0u);
  EXPECT_EQ(RegisterBank(16, kSoundRam, kHeader, 0), -1);
  EXPECT_EQ(RegisterBank(0, kSoundRam, kHeader, 8), -1);
  // A header whose chunk offset points past the last tag position fails.
  BankBuilder far = bank;
  far.Put32(36, 0x1FFFFF - kHeader);
  std::memcpy(Ram(kHeader), far.bytes.data(), far.bytes.size());
  EXPECT_EQ(RegisterBank(0, kSoundRam, kHeader, 0), -1);
}

TEST_F(SynthTest, ProgramChangeRefusesMissingProgramsAndOnesWithoutSplits) {
  BankSpec spec = testing::SimpleBank();
  spec.programs.push_back(std::nullopt);                // 1: a hole
  spec.programs.push_back(testing::BankProgram{});      // 2: no splits
  spec.programs.push_back(testing::BankProgram{{{}}});  // 3: playable
  Ready(spec);
  for (const uint8_t program : {1, 2, 4, 0x7F}) {
    Play(0, {0xC0, program, 0x90, 60, 100});
    EXPECT_EQ(Channel(0, 0).program, 0u) << int{program};
    EXPECT_EQ(Port(0).active_voices, 0) << int{program};
  }
  Play(0, {0xC0, 3, 0x90, 60, 100});
  EXPECT_NE(Channel(0, 0).program, 0u);
  EXPECT_EQ(Port(0).active_voices, 1);
  // Bank slot 9 does not exist.
  Play(0, {0xB0, 0, 9, 0xC0, 3});
  EXPECT_EQ(Channel(0, 0).program, 0u);
}

TEST_F(SynthTest, QueueParser) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::function<void(SynthTest&)> check;
  };
  const std::vector<Case> cases = {
      {"note-off carries only the note; its third byte is skipped",
       {0x90, 60, 100, 0x90, 62, 100, 0x80, 60, 64, 0xB0, 7, 64},
       [](SynthTest& t) {
         ASSERT_EQ(t.Channel(0, 0).held.size(), 1u);
         EXPECT_EQ(t.Channel(0, 0).held[0]->note, 62);
         EXPECT_EQ(t.Channel(0, 0).volume, 64);
       }},
      {"velocity 0 is a note-off",
       {0x90, 60, 100, 0x90, 60, 0},
       [](SynthTest& t) {
         EXPECT_TRUE(t.Channel(0, 0).held.empty());
         EXPECT_EQ(Port(0).active_voices, 0);  // released with its envelope at 0: freed
       }},
      {"no running status: data bytes where a status belongs are skipped",
       {0xB0, 7, 64, 100, 0x0B, 32},
       [](SynthTest& t) {
         EXPECT_EQ(t.Channel(0, 0).volume, 64);
         EXPECT_EQ(t.Channel(0, 0).expression, 128);
       }},
      {"system exclusive is skipped to its end",
       {0xF0, 0xB0, 7, 1, 0xF7, 0xB1, 7, 64},
       [](SynthTest& t) {
         EXPECT_EQ(t.Channel(0, 0).volume, 128);
         EXPECT_EQ(t.Channel(0, 1).volume, 64);
       }},
      {"other system bytes stand alone",
       {0xF1, 0xF8, 0xFE, 0xB2, 7, 64},
       [](SynthTest& t) { EXPECT_EQ(t.Channel(0, 2).volume, 64); }},
      {"F9 one-shot values wait for the next note",
       {0xF9, 0, 3, 100, 0, 0xF9, 1, 3, 20, 0, 0xF9, 2, 3, 5, 70},
       [](SynthTest& t) {
         EXPECT_EQ(t.Channel(0, 3).note_expression, 100);
         EXPECT_EQ(t.Channel(0, 3).note_pan, 20);
         EXPECT_EQ(t.Channel(0, 3).note_pitch, 70 * 128 + 5);
       }},
      {"F9 values are copied into the note and cleared",
       {0xC3, 0, 0xF9, 0, 3, 100, 0, 0xF9, 1, 3, 0, 0, 0x93, 60, 100},
       [](SynthTest& t) {
         const SynthVoice& v = *t.Channel(0, 3).held.at(0);
         EXPECT_EQ(v.expression, 100);
         EXPECT_EQ(v.gain_left, 128);  // note pan 0 counts as 1: u = 64 - 63
         EXPECT_EQ(v.gain_right, 0);
         EXPECT_EQ(t.Channel(0, 3).note_expression, 0xFF);
         EXPECT_EQ(t.Channel(0, 3).note_pan, 0xFF);
       }},
      {"FD sub 16 starts and stops a note by id",
       {0xFD, 16, 0, 60, 5, 100, 0, 0x90, 60, 100, 0xFD, 16, 0, 60, 5, 0, 0},
       [](SynthTest& t) {
         ASSERT_EQ(t.Channel(0, 0).held.size(), 1u);
         EXPECT_EQ(t.Channel(0, 0).held[0]->id, 0xFF);
       }},
      {"FD sub 0 sets the expression of matching voices",
       {0x90, 60, 100, 0x90, 62, 100, 0xFD, 0, 0, 62, 0x7F, 64, 0},
       [](SynthTest& t) {
         for (const SynthVoice* v : t.Channel(0, 0).held) {
           EXPECT_EQ(v->expression, v->note == 62 ? 64 : 128) << int{v->note};
         }
       }},
      {"FD with bit 4 of the channel byte matches every note",
       {0x90, 60, 100, 0x90, 62, 100, 0xFD, 0, 0x10, 0, 0x7F, 64, 0},
       [](SynthTest& t) {
         for (const SynthVoice* v : t.Channel(0, 0).held) EXPECT_EQ(v->expression, 64);
       }},
      {"a cut-off channel message drops the rest of the queue",
       {0xB0, 7, 64, 0xB0, 10},
       [](SynthTest& t) {
         EXPECT_EQ(t.Channel(0, 0).volume, 64);
         EXPECT_EQ(t.Channel(0, 0).pan, 0);
         EXPECT_EQ(Queue(0).fill, 0u);
       }},
      {"a cut-off F9 drops the rest",
       {0xF9, 0, 0, 50},
       [](SynthTest& t) { EXPECT_EQ(t.Channel(0, 0).note_expression, 0xFF); }},
      {"a cut-off FD drops the rest",
       {0x90, 60, 100, 0xFD, 16, 0, 60, 0xFF, 0},
       [](SynthTest& t) { EXPECT_EQ(t.Channel(0, 0).held.size(), 1u); }},
      {"pitch bend takes low then high",
       {0xE0, 0x00, 0x60},
       [](SynthTest& t) { EXPECT_EQ(t.Channel(0, 0).bend, 0x60 * 128 - 8192); }},
      {"aftertouch is ignored and keeps its length",
       {0xA0, 60, 0xB0, 0xD0, 7, 0xB0, 7, 64},
       [](SynthTest& t) { EXPECT_EQ(t.Channel(0, 0).volume, 64); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSynth();
    Ready(testing::SimpleBank());
    Play(0, {0xC1, 0, 0xC2, 0, 0xC3, 0});
    Play(0, c.bytes);
    c.check(*this);
  }
}

TEST_F(SynthTest, Controllers) {
  struct Case {
    uint8_t controller, value;
    std::function<void(const SynthChannel&)> check;
  };
  const Case cases[] = {
      {0, 5, [](const SynthChannel& c) { EXPECT_EQ(c.bank, 5); }},
      {5, 10, [](const SynthChannel& c) { EXPECT_EQ(c.portamento_time, 200); }},
      {7, 127, [](const SynthChannel& c) { EXPECT_EQ(c.volume, 128); }},
      {7, 64, [](const SynthChannel& c) { EXPECT_EQ(c.volume, 64); }},
      {7, 0, [](const SynthChannel& c) { EXPECT_EQ(c.volume, 0); }},
      {10, 0, [](const SynthChannel& c) { EXPECT_EQ(c.pan, -63); }},
      {10, 1, [](const SynthChannel& c) { EXPECT_EQ(c.pan, -63); }},
      {10, 64, [](const SynthChannel& c) { EXPECT_EQ(c.pan, 0); }},
      {10, 127, [](const SynthChannel& c) { EXPECT_EQ(c.pan, 63); }},
      {11, 127, [](const SynthChannel& c) { EXPECT_EQ(c.expression, 128); }},
      {11, 32, [](const SynthChannel& c) { EXPECT_EQ(c.expression, 32); }},
      {64, 100, [](const SynthChannel& c) { EXPECT_EQ(c.sustain, 100); }},
      {65, 1, [](const SynthChannel& c) { EXPECT_EQ(c.portamento_note, 0x80); }},
      {65, 0, [](const SynthChannel& c) { EXPECT_EQ(c.portamento_note, 0xFF); }},
      {98, 7, [](const SynthChannel& c) { EXPECT_EQ(c.nrpn_low, 7); }},
      {99, 3,
       [](const SynthChannel& c) {
         EXPECT_EQ(c.nrpn_high, 3);
         EXPECT_EQ(c.nrpn_low, 0xFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.controller} << " " << int{c.value});
    ResetSynth();
    Ready(testing::SimpleBank());
    Play(0, {0xB0, c.controller, c.value});
    c.check(Channel(0, 0));
  }
}

TEST_F(SynthTest, ControllersOnSoundingVoices) {
  Ready(testing::SimpleBank());
  // 7 and 11 rescale the voices, 10 moves their pans.
  Play(0, {0x90, 60, 100});
  SynthVoice& v = *Channel(0, 0).held.at(0);
  const uint16_t base = v.base_volume;
  EXPECT_EQ(v.volume, base);
  Play(0, {0xB0, 7, 64});
  EXPECT_EQ(v.volume, base * 64 >> 7);
  Play(0, {0xB0, 11, 64});
  EXPECT_EQ(v.expression, 64);
  EXPECT_EQ(v.volume, (base * 64 * 64) >> 14);
  Play(0, {0xB0, 10, 127});
  EXPECT_EQ(v.gain_left, 0);
  EXPECT_EQ(v.gain_right, 128);

  // 64: the pedal keeps released notes until it lifts.
  Play(0, {0xB0, 64, 127, 0x80, 60});
  EXPECT_EQ(Channel(0, 0).sustained.size(), 1u);
  EXPECT_EQ(v.flags & (kKeyHeld | kSustainedByPedal), kSustainedByPedal);
  Play(0, {0xB0, 64, 0});
  EXPECT_TRUE(Channel(0, 0).sustained.empty());
  EXPECT_EQ(Channel(0, 0).released.size(), 1u);
  EXPECT_EQ(State(v.core, v.index) & 0x70, 0x30);

  // 123: held and sustained voices are released; 120 frees every voice at once with the fast
  // release.
  Play(0, {0x90, 62, 100, 0x90, 64, 100});
  Play(0, {0xB0, 123, 0});
  EXPECT_TRUE(Channel(0, 0).held.empty());
  EXPECT_EQ(Channel(0, 0).released.size(), 3u);
  Play(0, {0x90, 65, 100});
  Play(0, {0xB0, 120, 0});
  EXPECT_TRUE(ChannelVoices(Channel(0, 0)).empty());
  EXPECT_EQ(Port(0).active_voices, 0);
  EXPECT_EQ(FreeList(0).size() + FreeList(1).size(), 48u);
  EXPECT_EQ(Chip(0, 0).adsr2, 0xC021u);

  // 121 resets what ResetPortChannels resets.
  Play(0, {0xB0, 7, 10, 0xB0, 11, 10, 0xB0, 10, 0, 0xB0, 64, 1, 0xB0, 65, 1, 0xE0, 0, 0});
  Play(0, {0xB0, 121, 0});
  const SynthChannel& c = Channel(0, 0);
  EXPECT_EQ(c.volume, 128);
  EXPECT_EQ(c.expression, 128);
  EXPECT_EQ(c.pan, 0);
  EXPECT_EQ(c.sustain, 0);
  EXPECT_EQ(c.portamento_note, 0xFF);
  EXPECT_EQ(c.bend, 0);
}

TEST_F(SynthTest, DataEntryChangesTheEffectAttributes) {
  Ready(testing::SimpleBank());
  ps2host::iop::SdEffectAttr attr;
  // 99 2 / 98 0x10 / 6 type: core 1's effect type, with its work area cleared.
  Play(0, {0xB0, 99, 2, 0xB0, 98, 0x10, 0xB0, 6, 3});
  GetEffectAttr(1, &attr);
  EXPECT_EQ(attr.mode, 3u);
  EXPECT_EQ(Channel(0, 0).nrpn_high, 0xFF);
  EXPECT_EQ(Channel(0, 0).nrpn_low, 0xFF);
  // 99 3 / 98 0x10 / 6 v: both depths of core 1 := v × 256; 98 0x11: their negation.
  Play(0, {0xB0, 99, 3, 0xB0, 98, 0x10, 0xB0, 6, 5});
  GetEffectAttr(1, &attr);
  EXPECT_EQ(attr.mode, 3u);
  EXPECT_EQ(attr.depthL, 5 * 256);
  EXPECT_EQ(attr.depthR, 5 * 256);
  Play(0, {0xB0, 99, 3, 0xB0, 98, 0x01, 0xB0, 6, 7});
  GetEffectAttr(0, &attr);
  EXPECT_EQ(attr.depthL, -7 * 256);
  EXPECT_EQ(attr.depthR, -7 * 256);
  GetEffectAttr(1, &attr);
  EXPECT_EQ(attr.depthL, 5 * 256);  // the other core is untouched
  // Delay on type 7: the mixer's echo registers follow it.
  Play(0, {0xB0, 99, 2, 0xB0, 98, 0x00, 0xB0, 6, 7});
  Play(0, {0xB0, 99, 3, 0xB0, 98, 0x02, 0xB0, 6, 20});
  const mixer::MixerCore& core0 = mixer::TheHostMixer().cores[0];
  EXPECT_EQ(static_cast<uint16_t>(core0.fx_regs[11]),
            static_cast<uint16_t>(20 * 32 + 32 - static_cast<uint16_t>(core0.fx_regs[1])));
  // Out of range: type 10 and above, nrpn_low 0x20 and above, data entry without an NRPN.
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>{0xB0, 99, 2, 0xB0, 98, 0x10, 0xB0, 6, 10},
        std::vector<uint8_t>{0xB0, 99, 3, 0xB0, 98, 0x20, 0xB0, 6, 9},
        std::vector<uint8_t>{0xB0, 6, 9}}) {
    Play(0, bytes);
    GetEffectAttr(1, &attr);
    EXPECT_EQ(attr.mode, 3u);
    EXPECT_EQ(attr.depthL, 5 * 256);
  }
}

// 48 voices held; the n-th note (from 0) gets core n % 2, voice n / 2. The port may hold more than
// 48, so that its own limit picks no victim.
void HoldAll(SynthTest& t, unsigned port = 0, uint8_t firstNote = 30) {
  Port(port).voice_limit = 64;
  for (unsigned n = 0; n < 48; ++n) t.Play(port, {0x90, static_cast<uint8_t>(firstNote + n), 100});
}

TEST_F(SynthTest, FortyEightHeldVoicesStealCoreOnesOldest) {
  Ready(testing::SimpleBank());
  HoldAll(*this);
  ASSERT_TRUE(FreeList(0).empty());
  ASSERT_TRUE(FreeList(1).empty());
  EXPECT_EQ(Voice(0, 0).note, 30);
  EXPECT_EQ(Voice(1, 0).note, 31);
  SetEnvelopes(2000);
  SynthStep();
  SynthStep();
  Play(0, {0x90, 100, 100});
  // Core 1's oldest (its voice 0) is taken and waits while its old envelope fades.
  const SynthVoice& v = Voice(1, 0);
  EXPECT_EQ(v.note, 100);
  EXPECT_EQ(v.list, &WaitingList(1));
  EXPECT_EQ(State(1, 0), 0x90);
  EXPECT_EQ(Chip(1, 0).phase, 4);  // keyed off
  EXPECT_EQ(StatusWord(0), 1u);
  EXPECT_EQ(Port(0).active_voices, 48);
  Chip(1, 0).env = 999;
  SynthStep();
  EXPECT_EQ(v.list, &ActiveList(1));
  EXPECT_EQ(State(1, 0) & 0x70, 0x20);
  EXPECT_EQ(StatusWord(0), 0u);
  EXPECT_EQ(StatusWord(4), 48u);
}

TEST_F(SynthTest, ReleasedVoicesAreStolenLowestEnvelopeFirst) {
  Ready(testing::SimpleBank());
  HoldAll(*this);
  SetEnvelopes(3000);
  Chip(0, 3).env = 1500;  // note 36
  Chip(1, 5).env = 1200;  // note 41
  Chip(0, 9).env = 1700;  // note 48
  Play(0, {0x80, 36, 0x80, 41, 0x80, 48});
  Play(0, {0x90, 100, 100});
  EXPECT_EQ(Voice(1, 5).note, 100);
  Play(0, {0x90, 101, 100});
  EXPECT_EQ(Voice(0, 3).note, 101);
  Play(0, {0x90, 102, 100});
  EXPECT_EQ(Voice(0, 9).note, 102);
  // No released voice left: a held one goes.
  Play(0, {0x90, 103, 100});
  EXPECT_EQ(Voice(1, 0).note, 103);
}

TEST_F(SynthTest, AHigherPriorityIsNeverStolen) {
  BankSpec spec = testing::SimpleBank();
  Ready(spec, 1);
  Port(1).priority = 10;
  HoldAll(*this, 1);
  SetEnvelopes(2000);
  Load(spec);
  ASSERT_EQ(RegisterBank(0, kSoundRam, kHeader, 0), 0);
  Play(0, {0xC0, 0, 0x90, 100, 100});
  EXPECT_EQ(Port(0).active_voices, 0);
  EXPECT_TRUE(WaitingList(0).empty());
  EXPECT_TRUE(WaitingList(1).empty());
  for (unsigned n = 0; n < 48; ++n) EXPECT_EQ(Voice(n % 2, n / 2).note, 30 + n);
}

TEST_F(SynthTest, ANoteOnTwoSamplesStartsTwoVoices) {
  BankSpec spec = testing::SimpleBank();
  spec.sets[0]->samples = {0, 1, 2};
  testing::BankSample loud;
  loud.velocityLow = 90;
  spec.samples.push_back(loud);
  testing::BankSample missing;
  missing.vagi = 1;  // a Vagi hole
  spec.samples.push_back(missing);
  spec.vagi.push_back(std::nullopt);
  Ready(spec);
  Play(0, {0x90, 60, 100});
  EXPECT_EQ(Channel(0, 0).held.size(), 2u);
  Play(0, {0x90, 61, 50});
  EXPECT_EQ(Channel(0, 0).held.size(), 3u);  // the second sample's velocity range leaves it out
}

TEST_F(SynthTest, PortLimitVictims) {
  Ready(testing::SimpleBank());
  Play(0, {0xC1, 0, 0xC2, 0});
  Port(0).voice_limit = 3;
  // Held only: the oldest voice of the last non-empty list (channel 2's held list).
  Play(0, {0x90, 40, 100, 0x91, 41, 100, 0x92, 42, 100, 0x92, 43, 100});
  EXPECT_EQ(Port(0).active_voices, 3);
  ASSERT_EQ(Channel(0, 2).held.size(), 1u);
  EXPECT_EQ(Channel(0, 2).held[0]->note, 43);
  // A released voice of the highest channel that has one goes first.
  SetEnvelopes(500);
  Play(0, {0x80, 40, 0x81, 41});
  Play(0, {0x92, 44, 100});
  EXPECT_EQ(Channel(0, 1).released.size(), 0u);
  EXPECT_EQ(Channel(0, 0).released.size(), 1u);
  Play(0, {0xB0, 64, 127, 0x90, 45, 100});  // channel 0's released voice goes
  EXPECT_EQ(Channel(0, 0).released.size(), 0u);
  // Channel 0's sustained list comes before channel 2's held list, so the held voice goes.
  Play(0, {0x80, 45, 0x92, 46, 100});
  EXPECT_EQ(Channel(0, 0).sustained.size(), 1u);
  ASSERT_EQ(Channel(0, 2).held.size(), 2u);
  EXPECT_EQ(Channel(0, 2).held[0]->note, 46);
  EXPECT_EQ(Channel(0, 2).held[1]->note, 44);
  // With a limit of 0 and nothing to take, the note is dropped.
  Port(0).voice_limit = 0;
  Play(0, {0xB0, 120, 0, 0xB2, 120, 0});
  Play(0, {0x93, 50, 100});
  EXPECT_TRUE(Channel(0, 3).held.empty());
}

TEST_F(SynthTest, PitchRegister) {
  struct Case {
    uint8_t root;
    uint16_t rate;
    uint8_t note;
    int8_t transpose;  // of the program and of the split each
    bool fullBendDown;
    uint16_t pitch;
  };
  const Case cases[] = {
      {60, 48000, 60, 0, false, 4096},                                  // the root at 48000 Hz
      {60, 48000, 72, 0, false, 8192},                                  // an octave up
      {60, 48000, 84, 0, false, 0x3FFF},                                // two octaves up
      {60, 48000, 48, 0, false, 2048},                                  // an octave down
      {60, 24000, 60, 0, false, 2048},                                  // half the rate
      {60, 48000, 67, 0, false, (((32768u * 49096u) >> 16) + 2) >> 2},  // a fifth up
      // Far below the root the shift passes 31 (34 here, 77 with the bend): the pitch is 0.
      {127, 48000, 0, -128, false, 0},
      {127, 48000, 0, -128, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.root} << " " << c.rate << " " << int{c.note} << " " << c.fullBendDown);
    ResetSynth();
    BankSpec spec = testing::SimpleBank(c.root, c.rate);
    spec.programs[0]->transpose = c.transpose;
    spec.programs[0]->splits[0].transpose = c.transpose;
    spec.programs[0]->splits[0].bendDown = 0xFFFF;
    Ready(spec);
    if (c.fullBendDown) Play(0, {0xE0, 0, 0});
    Play(0, {0x90, c.note, 100});
    const SynthVoice& v = *Channel(0, 0).held.at(0);
    EXPECT_EQ(Chip(v.core, v.index).pitch, c.pitch);
  }
}

TEST_F(SynthTest, BendAndPortamentoMoveThePitch) {
  BankSpec spec = testing::SimpleBank();
  spec.programs[0]->splits[0].bendUp = 12 * 128;
  spec.programs[0]->splits[0].bendDown = 2 * 128;
  Ready(spec);
  Play(0, {0x90, 60, 100});
  const SynthVoice& v = *Channel(0, 0).held.at(0);
  Play(0, {0xE0, 0x7F, 0x7F});  // full bend up: almost an octave
  EXPECT_EQ(v.bend_offset, 8191 * 12 * 128 / 8192);
  EXPECT_NEAR(Chip(v.core, v.index).pitch, 8192, 8);
  Play(0, {0xE0, 0, 0});  // full bend down: two semitones
  EXPECT_EQ(v.bend_offset, -2 * 128);
  EXPECT_NEAR(Chip(v.core, v.index).pitch, 4096 * std::pow(2.0, -2 / 12.0), 1);
  // Portamento from note 48 up to 60 over controller 5's time.
  Play(0, {0xE0, 0, 64, 0xB0, 5, 10, 0xB0, 65, 127, 0x80, 60, 0x90, 48, 100, 0x80, 48});
  Play(0, {0x90, 60, 100});
  const SynthVoice& glide = *Channel(0, 0).held.at(0);
  EXPECT_EQ(glide.portamento_offset, -12 * 128 + glide.portamento_step);
  EXPECT_EQ(glide.portamento_step, (12 * 128 * 1066 / 200) >> 8);
  EXPECT_EQ(glide.flags & kPortamentoRising, kPortamentoRising);
  for (int tick = 0; tick < 200 && (glide.flags & kPortamentoRising) != 0; ++tick) SynthStep();
  EXPECT_EQ(glide.portamento_offset, 0);
  EXPECT_EQ(Chip(glide.core, glide.index).pitch, 4096u);
}

TEST_F(SynthTest, PanLaw) {
  struct Case {
    int32_t pan, offset;
    uint8_t left, right;
  };
  const Case cases[] = {
      {64, 0, 128, 128}, {0, 0, 128, 0},    {1, 0, 128, 0},    {2, 0, 128, 2},
      {63, 0, 128, 125}, {65, 0, 125, 128}, {126, 0, 2, 128},  {127, 0, 0, 128},
      {64, 63, 0, 128},  {64, -63, 128, 0}, {100, 63, 0, 128},
  };
  for (const Case& c : cases) {
    SynthVoice v;
    v.pan = c.pan;
    ApplyPan(v, c.offset);
    EXPECT_EQ(v.gain_left, c.left) << c.pan << " " << c.offset;
    EXPECT_EQ(v.gain_right, c.right) << c.pan << " " << c.offset;
  }
}

TEST_F(SynthTest, VoiceSetUpFromTheRecords) {
  BankSpec spec = testing::SimpleBank();
  testing::BankProgram& program = *spec.programs[0];
  program.volume = 100;
  program.pan = 64;
  program.panAmount = 12;
  program.panCentre = 60;
  program.splits[0].volume = 90;
  program.splits[0].pan = 0xC0;  // -64 as a signed byte: counts as 64
  testing::BankSample& sample = *spec.samples[0];
  sample.volume = 80;
  sample.pan = 64;
  sample.adsr1 = 0x3F48;       // attack 0x3F, decay 4, sustain level 8
  sample.adsr2 = 0x8A4A;       // sustain rate 0x29, release 0x0A, bit 15 kept
  sample.followAmount[0] = 6;  // attack: +6 per semitone / 12 = half a step per semitone
  sample.followCentre[0] = 60;
  sample.followAmount[3] = -12;  // release
  sample.followCentre[3] = 60;
  sample.followAmount[4] = 1;  // sustain level: |t| < 12, no change
  sample.followCentre[4] = 60;
  sample.flags = 0x25;  // dry left, effect left, core 1 only
  spec.vagi[0]->offset = 0x800;
  Ready(spec);
  Port(0).volume = 0x20F;
  Play(0, {0x90, 70, 120});
  const SynthVoice& v = *Channel(0, 0).held.at(0);
  EXPECT_EQ(v.core, 1);
  EXPECT_EQ(v.base_volume, 120 * 100 * 90 * 80 / 16384);
  EXPECT_EQ(v.volume, v.base_volume);
  // pan 64 + 64 + 64 + (70 - 60) × 12 / 12 - 128 = 74.
  EXPECT_EQ(v.pan, 74);
  EXPECT_EQ(v.gain_left, (127 - 74) * 128 / 63);
  EXPECT_EQ(v.gain_right, 128);
  const uint32_t out = 0x20F * v.volume / 256;
  const mixer::MixerVoice& chip = Chip(1, v.index);
  EXPECT_EQ(chip.vol_l, std::min<uint32_t>(v.gain_left * out >> 7, 0x3FFF));
  EXPECT_EQ(chip.vol_r, std::min<uint32_t>(128 * out >> 7, 0x3FFF));
  EXPECT_EQ(chip.start_addr, kSoundRam + 0x800);
  // Attack 0x3F + 60 / 12 = 0x44; release 0x0A - 120 / 12 = 0; the rest as stored.
  EXPECT_EQ(chip.adsr1, 0x4448u);
  EXPECT_EQ(chip.adsr2, 0x8A40u);
  EXPECT_EQ(VoiceMixMask(1, 0), 1u << v.index);
  EXPECT_EQ(VoiceMixMask(1, 1), 0u);
  EXPECT_EQ(VoiceMixMask(1, 2), 1u << v.index);
  EXPECT_EQ(VoiceMixMask(1, 3), 0u);
  EXPECT_EQ(State(1, v.index), 0xA0);
  EXPECT_EQ(chip.phase, 1);  // keyed on
  // Mono output: both gains full.
  Globals().SynthMono = true;
  Play(0, {0x91, 70, 120, 0xC1, 0, 0x91, 70, 120});
  EXPECT_EQ(Channel(0, 1).held.at(0)->gain_left, 128);
  EXPECT_EQ(Channel(0, 1).held.at(0)->gain_right, 128);
}

TEST_F(SynthTest, VoicesEndWhenTheirEnvelopeDoes) {
  Ready(testing::SimpleBank());
  Play(0, {0x90, 60, 100});
  SynthVoice& v = *Channel(0, 0).held.at(0);
  // A held voice whose sample ended with its envelope at 0 is freed once its grace has passed.
  Chip(v.core, v.index).env = 0;
  SynthStep();
  EXPECT_EQ(v.list, &ActiveList(v.core));
  mixer::TheHostMixer().cores[v.core].endx |= 1u << v.index;
  for (int k = 0; k < 4; ++k) SynthStep();
  EXPECT_EQ(v.list, &FreeList(v.core));
  EXPECT_EQ(Port(0).active_voices, 0);
  EXPECT_EQ(State(v.core, v.index), 0x80);
  // A released voice goes when its envelope reaches 0; the status block shows its level till
  // then.
  Play(0, {0x90, 61, 100});
  SynthVoice& w = *Channel(0, 0).held.at(0);
  Chip(w.core, w.index).env = 0x1234;
  for (int k = 0; k < 4; ++k) SynthStep();
  uint16_t level;
  std::memcpy(&level, Globals().DriverStatus + 56 + 2 * (w.core * 24 + w.index), 2);
  EXPECT_EQ(level, 0x1234);
  Play(0, {0x80, 61});
  EXPECT_EQ(w.list, &ActiveList(w.core));
  Chip(w.core, w.index).env = 0;
  SynthStep();
  EXPECT_EQ(w.list, &FreeList(w.core));
}

// Zero crossings of the left channel over the frames give the tone's frequency.
double MeasuredFrequency(const std::vector<int16_t>& frames, size_t skip) {
  unsigned crossings = 0;
  size_t first = 0, last = 0;
  for (size_t f = skip + 1; f < frames.size() / 2; ++f) {
    if ((frames[2 * (f - 1)] < 0) == (frames[2 * f] < 0)) continue;
    if (crossings == 0) first = f;
    last = f;
    ++crossings;
  }
  if (crossings < 3) return 0;
  return (crossings - 1) / 2.0 * 48000.0 / static_cast<double>(last - first);
}

TEST_F(SynthTest, ANoteSoundsAtItsPitchThroughTheMixer) {
  // One looping ADPCM block: 14 samples up, 14 down, so the sample's period is 28 samples.
  uint8_t block[16] = {0x00, 0x07};
  for (unsigned k = 0; k < 14; ++k) block[2 + k] = k < 7 ? 0x77 : 0x99;
  std::memcpy(Ram(0x40000), block, sizeof block);
  ASSERT_EQ(VoiceTrans(0, 0, 0x40000, kSoundRam, 16), 16u);
  InitVoices();
  struct Case {
    uint16_t rate;
    uint8_t root, note;
  };
  for (const Case c :
       {Case{48000, 60, 60}, Case{48000, 60, 67}, Case{44100, 69, 62}, Case{22050, 50, 61}}) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << int{c.root} << " " << int{c.note});
    ResetSynth();
    mixer::HostAudioMixer& m = mixer::TheHostMixer();
    m.cores[0] = mixer::MixerCore{};
    m.cores[1] = mixer::MixerCore{};
    m.start_us = 0;
    m.frames_done = 0;
    InitVoices();
    BankSpec spec = testing::SimpleBank(c.root, c.rate);
    spec.samples[0]->flags = 0x23;  // dry, core 1
    Ready(spec);
    std::vector<int16_t> got;
    m.SetSink([&got](const short* f, unsigned n) { got.insert(got.end(), f, f + 2 * n); });
    m.Advance(1'000'000);
    Play(0, {0x90, c.note, 100});
    m.Advance(2'000'000);
    m.SetSink(nullptr);
    ASSERT_EQ(got.size(), 2u * 48000);
    const double expected = c.rate / 28.0 * std::pow(2.0, (c.note - c.root) / 12.0);
    EXPECT_NEAR(MeasuredFrequency(got, 2000), expected, expected * 0.003);
  }
}

TEST_F(SynthTest, OnTheSpu2PathTheVoiceIsProgrammedThroughLibsd) {
  SelectMixer(true);
  InitVoices();
  BankSpec spec = testing::SimpleBank();
  spec.samples[0]->flags = 0x15;  // dry left, effect left, core 0
  spec.vagi[0]->offset = 0x100;
  Ready(spec);
  Play(0, {0x90, 72, 100});
  const SynthVoice& v = *Channel(0, 0).held.at(0);
  ASSERT_EQ(v.core, 0);
  const uint16_t entry = static_cast<uint16_t>(v.index * 2);
  EXPECT_EQ(ps2host::iop::SdGetParam(0x200 | entry), 8192u);
  EXPECT_EQ(ps2host::iop::SdGetAddr(0x2040 | entry), kSoundRam + 0x100);
  EXPECT_EQ(ps2host::iop::SdGetParam(0x300 | entry), 0x000Fu);
  EXPECT_EQ(ps2host::iop::SdGetSwitch(0x1800) & (1u << v.index), 1u << v.index);  // dry left
  EXPECT_EQ(ps2host::iop::SdGetSwitch(0x1A00) & (1u << v.index), 0u);             // dry right
  SelectMixer(false);
}

TEST_F(SynthTest, SilencePortReleasesEveryChannel) {
  Ready(testing::SimpleBank());
  Play(0, {0xC5, 0, 0x90, 60, 100, 0x95, 60, 100, 0xB5, 64, 127, 0x85, 60});
  EXPECT_EQ(SilencePort(16), -1);
  EXPECT_EQ(SilencePort(0), 0);
  EXPECT_TRUE(Channel(0, 0).held.empty());
  EXPECT_TRUE(Channel(0, 5).sustained.empty());
  EXPECT_EQ(Channel(0, 0).released.size() + Channel(0, 5).released.size(), 2u);
}

}  // namespace
}  // namespace ks2::sound::zq
