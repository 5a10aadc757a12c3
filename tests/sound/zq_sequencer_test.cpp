// The sequence players on songs written by mido: the bytes each driver tick queues against mido's
// own tempo map, loops, seeking, pause and resume, mono pans and malformed tracks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "iop/vm.h"
#include "sound/zq_driver.h"
#include "sound/zq_synth.h"
#include "tests/iop/iop_test_support.h"
#include "tests/sound/sound_test_reset.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kFile = 0x20000;
constexpr double kDriverTickSeconds = 0.004167;

struct Expected {
  double seconds;
  std::vector<uint8_t> bytes;
};

struct Queued {
  unsigned tick;
  unsigned queue;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The event lists of songs.txt, by song.
std::vector<std::vector<Expected>> ReadTimes() {
  std::vector<std::vector<Expected>> songs;
  std::ifstream in(ps2host::testing::kSoundFixtures + "songs.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "song") {
      songs.emplace_back();
    } else if (kind == "event" && !songs.empty()) {
      Expected e;
      std::string hex;
      words >> e.seconds >> hex;
      e.bytes = Hex(hex);
      songs.back().push_back(e);
    }
  }
  return songs;
}

struct SequencerTest : ::testing::Test {
  void SetUp() override {
    testing::ResetNativeSound();
    ResetSynth();
    ResetSequencers();
    Globals().OutputMode = 1;
    file = ps2host::testing::ReadFileBytes(ps2host::testing::kSoundFixtures + "songs.seq");
    ASSERT_FALSE(file.empty());
    std::memcpy(Ram(kFile), file.data(), file.size());
  }
  void TearDown() override {
    ResetSequencers();
    testing::ResetNativeSound();
  }

  uint8_t* Ram(uint32_t address) { return ps2host::iop::TheVm().ram + address; }

  // A file of one song at a resolution of 96 whose track, given here, follows at +80.
  void PlaceOneSong(const uint8_t* track, size_t size) {
    static constexpr uint8_t kHeader[] = {
        0x49, 0x45, 0x43, 0x53, 0x73, 0x72, 0x65, 0x56, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x49, 0x45, 0x43, 0x53, 0x75, 0x71, 0x65, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x49, 0x45, 0x43, 0x53, 0x69, 0x64, 0x69, 0x4D, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
        0x00, 0x60, 0x00, 0x00, 0x00};
    std::memset(Ram(kFile), 0, 0x1000);
    std::memcpy(Ram(kFile), kHeader, sizeof kHeader);
    std::memcpy(Ram(kFile + sizeof kHeader), track, size);
  }

  void Start(unsigned player, uint32_t song) {
    ASSERT_EQ(RegisterSequence(player, kFile), 0);
    ASSERT_EQ(SelectSong(player, song), 0);
    ASSERT_EQ(SeekSequence(player, 0), 0);
    ASSERT_EQ(SetSequenceActive(player, true), 0);
  }

  // The messages of every queue, taken out; channel messages are 2 or 3 bytes by their status.
  void Drain(unsigned tick) {
    for (unsigned q = 0; q < 4; ++q) {
      const MidiQueue& queue = Queue(q);
      for (uint32_t at = 0; at < queue.fill;) {
        const uint8_t kind = queue.bytes[at] >> 4;
        const uint32_t length = kind == 0x8 || kind == 0xC || kind == 0xD ? 2 : 3;
        queued.push_back(
            {tick, q, std::vector<uint8_t>(queue.bytes + at, queue.bytes + at + length)});
        at += length;
      }
      EmptyPortQueue(q);
    }
  }
  void Step(unsigned ticks) {
    for (unsigned k = 0; k < ticks; ++k) {
      SequencerStep();
      Drain(++ticks_);
    }
  }
  std::vector<Queued> On(unsigned queue) const {
    std::vector<Queued> out;
    for (const Queued& q : queued) {
      if (q.queue == queue) out.push_back(q);
    }
    return out;
  }
  std::vector<unsigned> TicksOf(unsigned queue, const std::vector<uint8_t>& bytes) const {
    std::vector<unsigned> ticks;
    for (const Queued& q : On(queue)) {
      if (q.bytes == bytes) ticks.push_back(q.tick);
    }
    return ticks;
  }

  ps2host::iop::testing::ScopedFreshVm freshVm;
  std::vector<uint8_t> file;
  std::vector<Queued> queued;
  unsigned ticks_ = 0;
};

TEST_F(SequencerTest, EveryMessageComesAtTheTickMidosTempoMapGives) {
  const std::vector<std::vector<Expected>> times = ReadTimes();
  ASSERT_GE(times.size(), 9u);
  for (const uint32_t song : {0u, 1u, 8u}) {
    SCOPED_TRACE(::testing::Message() << "song " << song);
    ResetSequencers();
    queued.clear();
    ticks_ = 0;
    // The four players play the song at once, each into its own queue.
    for (unsigned player = 0; player < 4; ++player) Start(player, song);
    Step(2000);
    for (unsigned player = 0; player < 4; ++player) {
      SCOPED_TRACE(::testing::Message() << "player " << player);
      const std::vector<Queued> got = On(player);
      const std::vector<Expected>& want = times[song];
      // After the song: pedal up and all notes off for the two channels that sounded.
      ASSERT_GE(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
        const double driverTicks = want[i].seconds / kDriverTickSeconds;
        EXPECT_GE(got[i].tick + 1e-6, driverTicks) << i;
        EXPECT_LE(got[i].tick, driverTicks + 1.0 + 1e-6) << i;
      }
      const uint32_t flags = SequenceFlags(player);
      EXPECT_EQ(flags & (kSequencePlaying | kSequenceEnded), kSequenceEnded);
    }
  }
}

TEST_F(SequencerTest, FourTicksADriverTickAt480AndTheDefaultTempo) {
  Start(0, 0);
  // 533376 / 133333 per driver tick: 4 ticks and 44 carried each time.
  EXPECT_EQ(Sequencer(0).step, 500000u * 128 / 480);
  const struct {
    unsigned steps;
    uint32_t tick, accumulator;
  } after[] = {{1, 4, 44}, {2, 8, 88}, {3, 12, 132}, {50, 200, 2200}};
  unsigned done = 0;
  for (const auto& a : after) {
    for (; done < a.steps; ++done) SequencerStep();
    EXPECT_EQ(Sequencer(0).tick, a.tick) << a.steps;
    EXPECT_EQ(Sequencer(0).accumulator, a.accumulator) << a.steps;
  }
}

const std::vector<uint8_t> kLoopNote = {0x90, 60, 100};
const std::vector<uint8_t> kAfterLoop = {0x90, 72, 100};

TEST_F(SequencerTest, ALoopEndOfTwoPlaysItsSectionThreeTimes) {
  Start(0, 2);
  Step(1000);
  const std::vector<unsigned> loop = TicksOf(0, kLoopNote);
  ASSERT_EQ(loop.size(), 3u);
  // The section is 96 ticks at 96 a quarter note and 500000 µs: half a second.
  for (size_t i = 1; i < loop.size(); ++i) {
    EXPECT_NEAR(loop[i] - loop[i - 1], 0.5 / kDriverTickSeconds, 1.0);
  }
  const std::vector<unsigned> after = TicksOf(0, kAfterLoop);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NEAR(after[0] - loop[2], 0.5 / kDriverTickSeconds, 1.0);
  EXPECT_EQ(SequenceFlags(0) & kSequenceEnded, kSequenceEnded);
}

TEST_F(SequencerTest, ALoopEndOfZeroLoopsForever) {
  Start(1, 3);
  Step(4000);  // about 16.7 s: 33 passes of the half-second section
  EXPECT_GE(TicksOf(1, kLoopNote).size(), 33u);
  EXPECT_TRUE(TicksOf(1, kAfterLoop).empty());
  EXPECT_EQ(SequenceFlags(1) & (kSequencePlaying | kSequenceEnded), kSequencePlaying);
}

TEST_F(SequencerTest, SeekingTakesNoLoopAndQueuesNothing) {
  ASSERT_EQ(RegisterSequence(0, kFile), 0);
  ASSERT_EQ(SelectSong(0, 2), 0);
  EXPECT_EQ(SeekSequence(0, 150), 0);  // past the loop end at 120
  EXPECT_EQ(Sequencer(0).tick, 150u);
  EXPECT_EQ(Queue(0).fill, 0u);
  ASSERT_EQ(SetSequenceActive(0, true), 0);
  Step(200);
  EXPECT_TRUE(TicksOf(0, kLoopNote).empty());
  const std::vector<Queued> got = On(0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 72, 0}));
  // Seeking back rewinds; seeking past the end fails.
  EXPECT_EQ(SeekSequence(0, 10), -1);  // the song has ended
  ASSERT_EQ(SelectSong(0, 2), 0);
  EXPECT_EQ(SeekSequence(0, 100), 0);
  EXPECT_EQ(SeekSequence(0, 30), 0);
  EXPECT_EQ(Sequencer(0).tick, 30u);
  EXPECT_EQ(SeekSequence(0, 5000), -1);
}

TEST_F(SequencerTest, PauseAndResumeResendTheChannelState) {
  Start(0, 0);
  Step(100);  // past the pedal at 0.257 s
  queued.clear();
  ASSERT_EQ(SetSequenceActive(0, false), 0);
  Drain(0);
  const std::vector<std::vector<uint8_t>> silenced = {
      {0xB0, 64, 0}, {0xB0, 123, 0}, {0xB1, 64, 0}, {0xB1, 123, 0}};
  ASSERT_EQ(queued.size(), silenced.size());
  for (size_t i = 0; i < silenced.size(); ++i) EXPECT_EQ(queued[i].bytes, silenced[i]) << i;
  EXPECT_EQ(SequenceFlags(0) & kSequencePlaying, 0u);

  // Resumed from pause: the volume is not sent.
  queued.clear();
  ASSERT_EQ(SetSequenceActive(0, true), 0);
  Drain(0);
  const std::vector<std::vector<uint8_t>> resumed = {
      {0xB0, 0, 1},    {0xC0, 3},    {0xB0, 10, 20}, {0xB0, 11, 90},
      {0xB0, 64, 127}, {0xB1, 0, 0}, {0xC1, 5}};
  ASSERT_EQ(queued.size(), resumed.size());
  for (size_t i = 0; i < resumed.size(); ++i) EXPECT_EQ(queued[i].bytes, resumed[i]) << i;
  // Sent again while playing, the volume is among them.
  queued.clear();
  ASSERT_EQ(SetSequenceActive(0, true), 0);
  Drain(0);
  ASSERT_EQ(queued.size(), resumed.size() + 1);
  EXPECT_EQ(queued[2].bytes, (std::vector<uint8_t>{0xB0, 7, 100}));
}

TEST_F(SequencerTest, MonoOutputCentresEveryPan) {
  const std::vector<std::vector<uint8_t>> stereo = {{0xB0, 10, 0}, {0xB0, 10, 64}, {0xB3, 10, 127}};
  const std::vector<std::vector<uint8_t>> mono = {
      {0xB0, 10, 0x3F}, {0xB0, 10, 0x3F}, {0xB3, 10, 0x3F}};
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    ResetSequencers();
    queued.clear();
    Globals().OutputMode = mode == 0 ? 0 : 1;
    Globals().SequenceState[0] = mode == 2 ? 0x10 : 0;
    Start(0, 4);
    Step(200);
    std::vector<std::vector<uint8_t>> pans;
    for (const Queued& q : queued) {
      if (q.bytes.size() == 3 && (q.bytes[0] & 0xF0) == 0xB0 && q.bytes[1] == 10) {
        pans.push_back(q.bytes);
      }
    }
    EXPECT_EQ(pans, mode == 1 ? stereo : mono);
  }
}

TEST_F(SequencerTest, MalformedTracksStopWithoutTheEndedFlag) {
  for (const uint32_t song : {5u, 6u, 7u}) {
    SCOPED_TRACE(song);
    ResetSequencers();
    queued.clear();
    Start(0, song);
    Step(50);
    EXPECT_EQ(SequenceFlags(0) & (kSequencePlaying | kSequenceEnded), 0u);
    const std::vector<Queued> got = On(0);
    if (song == 7) {
      EXPECT_TRUE(got.empty());  // a data byte first: nothing was ever sent
      continue;
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{0x90, 0x30, 0x64}));
    EXPECT_EQ(got[1].bytes, (std::vector<uint8_t>{0xB0, 64, 0}));
    EXPECT_EQ(got[2].bytes, (std::vector<uint8_t>{0xB0, 123, 0}));
  }
}

// A song at the top of IOP RAM whose track, after a note and a tempo, runs off the end: it stops
// as a malformed track does, at once, instead of walking zeros as events every tick.
TEST_F(SequencerTest, ATrackRunningOffIopRamStops) {
  constexpr uint32_t kTop = 0x1FF000;
  const uint8_t image[] = {
      0x49, 0x45, 0x43, 0x53, 0x73, 0x72, 0x65, 0x56, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x49, 0x45, 0x43, 0x53, 0x75, 0x71, 0x65, 0x53, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x43, 0x53, 0x69, 0x64, 0x69, 0x4D, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00,
      0x00, 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x05, 0x2F, 0x00, 0xFF, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memset(Ram(kTop), 0, 0x200000 - kTop);
  std::memcpy(Ram(kTop), image, sizeof image);
  ASSERT_EQ(RegisterSequence(0, kTop), 0);
  ASSERT_EQ(SelectSong(0, 0), 0);
  ASSERT_EQ(SetSequenceActive(0, true), 0);
  Step(2);
  EXPECT_EQ(SequenceFlags(0) & (kSequencePlaying | kSequenceEnded), 0u);
}

// A system-exclusive length that wraps the track's position back to its start, with no delta:
// the walk never moves time on, and a seek refuses the track instead of walking it for ever.
TEST_F(SequencerTest, ASeekThroughATrackLoopingOnItselfWithoutTimeFails) {
  // The track at +80: delta 0, then F0 with a length of 2^32 - 7, back to the delta.
  const uint8_t track[] = {0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x79};
  PlaceOneSong(track, sizeof track);
  ASSERT_EQ(RegisterSequence(0, kFile), 0);
  ASSERT_EQ(SelectSong(0, 0), 0);
  EXPECT_EQ(SeekSequence(0, 10), -1);
}

// The same loop of no time played, after a tempo of 1 µs a beat: one driver tick is then 533376
// sequence ticks, each of which would walk the loop to the event limit again. The player stops
// the track as malformed within the tick.
TEST_F(SequencerTest, PlayingATrackLoopingOnItselfAtTheFastestTempoStopsIt) {
  // Delta 0, tempo 1; delta 0, then F0 with a length that wraps back to that second delta.
  const uint8_t track[] = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x01,
                           0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x79};
  PlaceOneSong(track, sizeof track);
  Start(0, 0);
  Step(1);
  EXPECT_EQ(SequenceFlags(0) & (kSequencePlaying | kSequenceEnded), 0u);
}

TEST_F(SequencerTest, RegisterAndSelectRefuseWhatIsNotThere) {
  EXPECT_EQ(RegisterSequence(4, kFile), -1);
  EXPECT_EQ(RegisterSequence(0, 0), -1);
  EXPECT_EQ(RegisterSequence(0, 0x1FFFFC), -1);
  for (const uint32_t tagAt : {0u, 16u, 48u}) {
    std::vector<uint8_t> bad = file;
    bad[tagAt] ^= 1;
    std::memcpy(Ram(kFile), bad.data(), bad.size());
    EXPECT_EQ(RegisterSequence(0, kFile), -1) << tagAt;
    EXPECT_EQ(SequenceFlags(0), 0u);
  }
  std::vector<uint8_t> noMidi = file;
  std::memset(noMidi.data() + 36, 0xFF, 4);
  std::memcpy(Ram(kFile), noMidi.data(), noMidi.size());
  EXPECT_EQ(RegisterSequence(0, kFile), -1);
  std::memcpy(Ram(kFile), file.data(), file.size());
  ASSERT_EQ(RegisterSequence(0, kFile), 0);
  EXPECT_EQ(SequenceFlags(0), kSequenceRegistered);
  EXPECT_EQ(SelectSong(0, 9), -1);  // the highest song index is 8
  EXPECT_EQ(Sequencer(0).song, -1);
  EXPECT_EQ(SetSequenceActive(0, true), -1);  // no song
  EXPECT_EQ(SelectSong(0, 8), 0);
  EXPECT_EQ(SelectSong(4, 0), -1);
  EXPECT_EQ(SeekSequence(4, 0), -1);
  EXPECT_EQ(SetSequenceActive(4, true), -1);
}

TEST_F(SequencerTest, AResolutionOfZeroCountsAsOneAtTempoEventsToo) {
  // Song 0's record: its offset from the Midi chunk (at 48) is in the song table at 64.
  uint32_t record = 0;
  std::memcpy(&record, file.data() + 64, 4);
  std::memset(Ram(kFile + 48 + record + 4), 0, 2);
  ASSERT_EQ(RegisterSequence(0, kFile), 0);
  ASSERT_EQ(SelectSong(0, 0), 0);
  EXPECT_EQ(Sequencer(0).step, 64000000u & 0xFFFFFF);
  // Through the tempo events at ticks 911 and 1742 (300000 and 812345 µs a beat), which divide by
  // the resolution.
  EXPECT_EQ(SeekSequence(0, 3000), 0);
  EXPECT_EQ(Sequencer(0).tempo, 812345u);
  EXPECT_EQ(Sequencer(0).step, (812345u * 128) & 0xFFFFFF);
}

TEST_F(SequencerTest, ControllerThirtyTwoRoutesAChannelToAnotherQueue) {
  // The pan song sends channel 3 to queue 2 with controller 32; channel 0 stays on queue 0.
  Start(0, 4);
  Step(200);
  ASSERT_FALSE(TicksOf(2, {0xB3, 32, 2}).empty());
  for (const Queued& q : queued) {
    EXPECT_EQ(q.queue, (q.bytes[0] & 0xF) == 3 ? 2u : 0u);
  }
  EXPECT_EQ(Sequencer(0).output_mask[3], 1u << 2);
}

}  // namespace
}  // namespace ks2::sound::zq
