// The synthesizer and the sequence players as the game reaches them through the driver's server:
// sample upload, bank registration, pan centring, MIDI uploads, songs and the status block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "iop/sif_host_servers.h"
#include "iop/vm.h"
#include "sound/host_mixer.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"
#include "tests/iop/iop_test_support.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/sound_test_support.h"
#include "tests/sound/zq_bank_builder.h"
#include "tests/support/test_bytes.h"

namespace ks2::sound::zq {
namespace {

using testing::BankBuilder;
using testing::BankSpec;

constexpr uint32_t kHeader = 0x30000;
constexpr uint32_t kSong = 0x40000;
constexpr uint32_t kSample = 0x50000;
constexpr uint32_t kSoundRam = 0x6000;

struct DriverSynthTest : ::testing::Test {
  void SetUp() override {
    testing::ResetNativeSound();
    Install();
    server = ps2host::iop::FindHostServer(kZqiopsndServerId);
    ASSERT_NE(server, nullptr);
    ASSERT_GE(Call(0x10), 0);
  }
  void TearDown() override {
    ResetSynth();
    ResetSequencers();
    testing::ResetNativeSound();
  }
  int32_t Call(uint32_t procedure, const std::vector<uint32_t>& words = {}) {
    std::vector<uint8_t> request(words.size() * 4);
    if (!words.empty()) std::memcpy(request.data(), words.data(), request.size());
    const std::vector<uint8_t> reply = (*server)(procedure, request);
    int32_t result = 0;
    std::memcpy(&result, reply.data(), 4);
    return result;
  }
  std::vector<uint8_t> Status() { return (*server)(0x81020, {}); }
  uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }
  void Upload(const std::vector<uint8_t>& records) {
    const uint32_t base = Globals().CommandBuffer;
    const uint32_t count = static_cast<uint32_t>(records.size());
    std::memcpy(Ram(base), &count, 4);
    std::memcpy(Ram(base + 4), records.data(), records.size());
    ASSERT_EQ(Call(0x1080), 0);
  }

  ScopedEnvironment spu2{"KS2_SOUND_SPU2", nullptr};
  ScopedEnvironment check{"KS2_SOUND_SELFCHECK", nullptr};
  ps2host::iop::testing::ScopedFreshVm freshVm;
  const ps2host::iop::HostServer* server = nullptr;
};

TEST_F(DriverSynthTest, PanCentringTouchesExactlyTheNamedBytes) {
  BankSpec spec;
  testing::BankProgram two;
  two.splits = {testing::BankSplit{0}, testing::BankSplit{1}, testing::BankSplit{7}};
  spec.programs = {two, std::nullopt, testing::BankProgram{}, testing::BankProgram{{{1}}}};
  spec.sets = {testing::BankSet{0, 127, {0, 2}}, testing::BankSet{0, 127, {1, 9}}};
  spec.samples = {testing::BankSample{}, testing::BankSample{}, testing::BankSample{},
                  testing::BankSample{}};
  spec.vagi = {testing::BankVagi{}};
  const BankBuilder bank(spec);
  const uint32_t source = 0x60000, destination = kHeader;
  std::memcpy(Ram(source), bank.bytes.data(), bank.bytes.size());
  const uint32_t size = static_cast<uint32_t>(bank.bytes.size());
  ASSERT_EQ(Call(0x1070, {0, destination, source, size}), 0);

  const testing::BankLayout& l = bank.layout;
  std::set<uint32_t> expected;
  for (const unsigned p : {0u, 3u}) {
    expected.insert(l.programAt[p] + 7);
    expected.insert(l.programAt[p] + 10);
  }
  for (const std::vector<uint32_t>& splits : l.splitAt) {
    for (const uint32_t split : splits) expected.insert(split + 17);
  }
  // Samples 0, 2 and 1 through the two sets; sample 3 is in none and index 9 is past the chunk.
  for (const unsigned s : {0u, 1u, 2u}) expected.insert(l.sampleAt[s] + 13);
  std::set<uint32_t> changed;
  for (uint32_t at = 0; at < size; ++at) {
    if (Ram(destination)[at] != bank.bytes[at]) {
      changed.insert(at);
      EXPECT_EQ(Ram(destination)[at],
                at == l.programAt[0] + 10 || at == l.programAt[3] + 10 ? 0 : 0x3F)
          << at;
    }
  }
  // Bytes already at the value they get do not show as changed: the key-follow pans are 0.
  for (const unsigned p : {0u, 3u}) expected.erase(l.programAt[p] + 10);
  EXPECT_EQ(changed, expected);
  // A size below the program table's reach centres only the first programs.
  std::memcpy(Ram(destination), bank.bytes.data(), bank.bytes.size());
  ASSERT_EQ(Call(0x1070, {0, destination, source, 4}), 0);
  EXPECT_EQ(Ram(destination)[l.programAt[0] + 7], 0x3F);
  EXPECT_EQ(Ram(destination)[l.programAt[3] + 7], 64);
}

TEST_F(DriverSynthTest, ANoteUploadedAsMidiSoundsAndShowsInTheStatus) {
  uint8_t block[16] = {0x00, 0x07};
  std::memset(block + 2, 0x77, 14);
  std::memcpy(Ram(kSample), block, 16);
  EXPECT_EQ(Call(0x1000, {0, 0, kSample, kSoundRam, 16}), 0);
  const BankBuilder bank(testing::SimpleBank());
  std::memcpy(Ram(kHeader), bank.bytes.data(), bank.bytes.size());
  ASSERT_EQ(Call(0x1010, {0, 3, kSoundRam, kHeader, 0}), 0);
  Upload({0xFF, 3, 5, 0xC0, 0, 0x90, 60, 100});
  EXPECT_EQ(Globals().TickState, 1u);
  Tick();
  std::vector<uint8_t> status = Status();
  ASSERT_EQ(status.size(), 160u);
  EXPECT_EQ(status[8], 0xA3);  // core 0 voice 0: assigned, sounding, port 3
  EXPECT_EQ(status[4], 1);     // one voice updated
  EXPECT_EQ(mixer::TheHostMixer().cores[0].voices[0].start_addr, kSoundRam);
  EXPECT_EQ(mixer::TheHostMixer().cores[0].voices[0].pitch, 4096u);
  // The note ends: its voice is freed once the envelope has fallen.
  Upload({0xFF, 3, 3, 0x90, 60, 0});
  mixer::TheHostMixer().cores[0].voices[0].env = 0;
  Tick();
  status = Status();
  EXPECT_EQ(status[8], 0x83);  // assigned once, now free
  EXPECT_EQ(status[4], 0);
  EXPECT_EQ(Call(0x1030, {0, 3}), 0);
}

TEST_F(DriverSynthTest, ASongPlaysToItsEndAndRepeatsAsAsked) {
  const std::vector<uint8_t> song =
      ps2host::testing::ReadFileBytes(ps2host::testing::kSoundFixtures + "songs.seq");
  ASSERT_FALSE(song.empty());
  std::memcpy(Ram(kSong), song.data(), song.size());
  EXPECT_EQ(Call(0x2000, {0, 1, 0x1FFFF0}), 1);  // nothing there
  ASSERT_EQ(Call(0x2000, {0, 1, kSong}), 0);
  EXPECT_EQ(Globals().SequenceState[1], 0x01);
  EXPECT_EQ(Call(0x2010, {0, 1}), 0);
  // Song 0 ends at 5.718 s (its last note at 5.701 s and 10 ticks at 812345 µs a beat): the
  // 1373rd driver tick reaches it.
  for (const uint32_t repeat : {1u, 2u}) {
    SCOPED_TRACE(repeat);
    ASSERT_EQ(Call(0x2030, {0, 1, repeat}), 0);
    EXPECT_EQ(Call(0x2010, {0, 1}), 1);
    unsigned ticks = 0;
    while (Call(0x2010, {0, 1}) == 1 && ticks < 10000) {
      Tick();
      ++ticks;
    }
    EXPECT_NEAR(ticks, 1373.0 * repeat, 1.0 * repeat);
    EXPECT_EQ(Globals().SequenceState[1] & 0xF, 1);
  }
  // Stop and pause answer through the player's state.
  ASSERT_EQ(Call(0x2030, {0, 1, 0}), 0);
  for (int k = 0; k < 100; ++k) Tick();
  EXPECT_EQ(Call(0x2050, {0, 1}), 0);
  EXPECT_EQ(Globals().SequenceState[1] & 0xF, 3);
  EXPECT_EQ(SequenceFlags(1) & kSequencePlaying, 0u);
  EXPECT_EQ(Call(0x2060, {0, 1}), 0);
  EXPECT_EQ(SequenceFlags(1) & kSequencePlaying, kSequencePlaying);
  EXPECT_EQ(Call(0x2040, {0, 1}), 0);
  EXPECT_EQ(Call(0x2010, {0, 1}), 0);
  EXPECT_EQ(Sequencer(1).tick, 0u);
}

// Times at which the left channel's level rises from silence, in 1 ms windows.
std::vector<double> Onsets(const std::vector<int16_t>& frames) {
  std::vector<double> onsets;
  bool quiet = true;
  for (size_t w = 0; (w + 1) * 48 <= frames.size() / 2; ++w) {
    double level = 0;
    for (size_t f = w * 48; f < (w + 1) * 48; ++f) level += std::abs(frames[2 * f]);
    level /= 48;
    if (quiet && level > 2000) onsets.push_back(w / 1000.0);
    if (level > 2000) quiet = false;
    if (level < 200) quiet = true;
  }
  return onsets;
}

TEST_F(DriverSynthTest, ASongsNotesSoundAtMidosTimes) {
  // A looping square wave of 28 samples, loud, with the fastest attack and release.
  uint8_t block[16] = {0x00, 0x07};
  for (unsigned k = 0; k < 14; ++k) block[2 + k] = k < 7 ? 0x77 : 0x99;
  std::memcpy(Ram(kSample), block, 16);
  ASSERT_EQ(Call(0x1000, {0, 0, kSample, kSoundRam, 16}), 0);
  BankSpec spec = testing::SimpleBank();
  spec.samples[0]->flags = 0x23;  // dry, core 1
  const BankBuilder bank(spec);
  std::memcpy(Ram(kHeader), bank.bytes.data(), bank.bytes.size());
  ASSERT_EQ(Call(0x2070, {0, 0, kSoundRam, kHeader, 0, 1}), 0);
  const std::vector<uint8_t> song =
      ps2host::testing::ReadFileBytes(ps2host::testing::kSoundFixtures + "songs.seq");
  ASSERT_FALSE(song.empty());
  std::memcpy(Ram(kSong), song.data(), song.size());
  ASSERT_EQ(Call(0x2000, {0, 0, kSong}), 0);
  ASSERT_EQ(SelectSong(0, 8), 0);  // the onset song; the driver always starts song 0
  ASSERT_EQ(Call(0x2030, {0, 0, 1}), 0);

  // The mixer's own clock from here, apart from the IOP time the server calls bring it to.
  mixer::HostAudioMixer& m = mixer::TheHostMixer();
  m.start_us = 0;
  m.frames_done = 0;
  std::vector<int16_t> frames;
  m.SetSink([&frames](const short* f, unsigned n) { frames.insert(frames.end(), f, f + 2 * n); });
  m.Advance(1'000'000);
  // As the sound side runs: mixed up to each tick's due time, then the tick.
  for (unsigned k = 1; k <= 800 && (Globals().SequenceState[0] & 0x0E) != 0; ++k) {
    m.Advance(1'000'000 + static_cast<uint64_t>(k * 4194.671));
    Tick();
  }
  m.Advance(1'000'000 + static_cast<uint64_t>(801 * 4194.671));
  m.SetSink(nullptr);
  EXPECT_EQ(Call(0x2010, {0, 0}), 0);

  // mido's times of the note-ons (velocity above 0).
  std::vector<double> expected;
  std::ifstream in(ps2host::testing::kSoundFixtures + "songs.txt");
  std::string line;
  bool inSong = false;
  while (std::getline(in, line)) {
    if (line.rfind("song ", 0) == 0) inSong = line.rfind("song 8 ", 0) == 0;
    double seconds = 0;
    char hex[16] = {};
    if (inSong && std::sscanf(line.c_str(), "event %lf %15s", &seconds, hex) == 2 &&
        hex[0] == '9' && std::string(hex + 4) != "00") {
      expected.push_back(seconds);
    }
  }
  ASSERT_EQ(expected.size(), 6u);
  const std::vector<double> onsets = Onsets(frames);
  ASSERT_EQ(onsets.size(), expected.size());
  // The players count 4167 µs of song a driver tick, and a tick is 4194.671 µs of IOP time: the
  // sound runs that much slower than mido's seconds.
  const double stretch = 4194.671 / 4167.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Within a driver tick, and the 1 ms window the level is measured over.
    EXPECT_NEAR(onsets[i], expected[i] * stretch, 0.0041947 + 0.001) << i;
  }
}

}  // namespace
}  // namespace ks2::sound::zq
