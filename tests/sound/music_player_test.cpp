// The MP3 test player against tracks and decodes that ffmpeg made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound/audio_output.h"
#include "sound/mp3_decoder.h"
#include "sound/music_player.h"
#include "tests/platform/scoped_environment.h"
#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kSoundFixtures;
using testing::NumberAfter;
using testing::RunTool;
using testing::ToolRun;

// Opens MP3 fixtures in the player and compares the 16-bit stereo frames it mixes with independent
// results: ffmpeg's decode, ffprobe's packet count, sox's frequency estimate, or a second player
// on the same track. MixInto both adds the track to the caller's frames and moves the track on, so
// repeated calls continue where the last one ended and a comparison needs a player of its own. The
// last two tests use the shared MusicPlayer::Instance(), because the frame clock and the audio
// capture act on that one.
std::string Track(const char* name) { return kSoundFixtures + name; }

// The track mixed into `count` silent frames (or frames of `base`).
std::vector<int16_t> Mixed(MusicPlayer& player, unsigned count, int16_t base = 0) {
  // Samples are interleaved left and right, hence two per frame. Mixing in blocks of 1000, with a
  // shorter last one, makes the track carry its position from call to call.
  std::vector<int16_t> frames(2 * count, base);
  for (unsigned at = 0; at < count; at += 1000) {
    player.MixInto(frames.data() + 2 * at, std::min(1000u, count - at));
  }
  return frames;
}

// How many packets ffprobe finds: every frame has 1152 samples in these files.
long long FfprobePackets(const std::string& path) {
  const ToolRun run = RunTool({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "a",
                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
  // With -1 a failed ffprobe run shows up as a negative expected total, not as a file without
  // packets.
  return run.exitCode == 0 ? std::atoll(run.output.c_str()) : -1;
}

TEST(MusicPlayerTest, OpensTaggedTracksAtBothRates) {
  const struct {
    const char* name;
    int hz;
  } cases[] = {{"stereo48.mp3", 48000},
               {"mono48.mp3", 48000},
               {"stereo44.mp3", 44100},
               {"mono44.mp3", 44100},
               {"footer48.mp3", 48000}};
  for (const auto& c : cases) {
    MusicPlayer player;
    ASSERT_TRUE(player.Open(Track(c.name), 0, false)) << c.name;
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_EQ(player.Total(), 1152.0 * FfprobePackets(Track(c.name))) << c.name;
    // The source position moves by the rate ratio per output frame.
    Mixed(player, 4800);
    // 4800 output frames use 4800 source frames at 48000 Hz, but 4410 at 44100 Hz.
    EXPECT_NEAR(player.Position(), 4800 * (c.hz / 48000.0), 1e-6) << c.name;
  }
}

TEST(MusicPlayerTest, ATagWithAFooterIsSkippedWhole) {
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(Track("footer48.mp3"));
  // 10 bytes of header, 4096 of tag body and 10 of footer.
  EXPECT_EQ(Id3v2End(bytes), 4116u);
  // Nine bytes cannot hold the 10-byte header, so no tag is reported. In the next check the tag
  // claims more than the 100 bytes given, and its end is cut to the data's end.
  EXPECT_EQ(Id3v2End(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9)), 0u);
  EXPECT_EQ(Id3v2End(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)), 100u);
  // The footer-tagged file plays exactly as the stream without any tag.
  MusicPlayer tagged, plain;
  ASSERT_TRUE(tagged.Open(Track("footer48.mp3"), 0, false));
  ASSERT_TRUE(plain.Open(Track("untagged48.mp3"), 0, false));
  EXPECT_EQ(Mixed(tagged, 20000), Mixed(plain, 20000));
}

TEST(MusicPlayerTest, A48kTrackMixesAsFfmpegDecodesIt) {
  MusicPlayer player;
  ASSERT_TRUE(player.Open(Track("stereo48.mp3"), 0, false));
  // 99000 frames cover the 96000 of the reference plus the largest lag tried, 2304, so the indexes
  // below stay inside mixed.
  const std::vector<int16_t> mixed = Mixed(player, 99000);
  std::vector<float> reference(testing::ReadFileBytes(Track("stereo48.f32")).size() / 4);
  {
    const std::vector<uint8_t> bytes = testing::ReadFileBytes(Track("stereo48.f32"));
    std::memcpy(reference.data(), bytes.data(), bytes.size());
  }
  ASSERT_EQ(reference.size(), 2u * 96000);
  // ffmpeg trims the encoder's delay that the untrimmed decode keeps: find that offset.
  const auto difference = [&](size_t lag, size_t frames) {
    double sum = 0;
    for (size_t i = 0; i < frames; ++i) {
      sum += std::fabs(mixed[2 * (i + lag)] - reference[2 * i] * 32767.0);
    }
    return sum;
  };
  size_t lag = 0;
  // The search spans two MP3 frames of 1152 samples, and the strict comparison keeps the smallest
  // lag on a tie.
  for (size_t candidate = 1; candidate <= 2304; ++candidate) {
    if (difference(candidate, 4000) < difference(lag, 4000)) lag = candidate;
  }
  EXPECT_EQ(lag, 1105u);  // LAME's 576 plus the decoder's 529
  int worst = 0;
  for (size_t i = 0; i < 96000; ++i) {
    for (int c = 0; c < 2; ++c) {
      const long expected = std::lround(reference[2 * i + c] * 32767.0);
      worst = std::max(worst, static_cast<int>(std::labs(mixed[2 * (i + lag) + c] - expected)));
    }
  }
  EXPECT_LE(worst, 1);
}

TEST(MusicPlayerTest, A44kToneKeepsItsFrequencyAndAMonoTrackBothSides) {
  MusicPlayer player;
  ASSERT_TRUE(player.Open(Track("mono44.mp3"), 0, false));
  const std::vector<int16_t> mixed = Mixed(player, 72000);
  for (size_t i = 0; i < 72000; ++i) ASSERT_EQ(mixed[2 * i], mixed[2 * i + 1]) << i;
  const std::string raw = (fs::path(::testing::TempDir()) / "tone44.raw").string();
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(mixed.data()),
             static_cast<std::streamsize>(mixed.size() * 2));
  const ToolRun report =
      RunTool({"sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-r", "48000", "-c", "2",
               raw, "-n", "remix", "1", "trim", "0.2", "1.2", "stat"});
  ASSERT_EQ(report.exitCode, 0) << report.output;
  // Without resampling, a 1000 Hz tone from a 44100 Hz file would come out near 1088 Hz, far
  // outside the 5 Hz allowed.
  EXPECT_NEAR(NumberAfter(report.output, "Rough   frequency:"), 1000, 5) << report.output;
}

TEST(MusicPlayerTest, AStartOffsetSkipsWholeFramesAndFadesIn) {
  MusicPlayer full, later;
  ASSERT_TRUE(full.Open(Track("stereo48.mp3"), 0, false));
  ASSERT_TRUE(later.Open(Track("stereo48.mp3"), 1.0, false));
  // 41 frames are 47232 samples; a 42nd would end at 48384, past the 48000 of one second.
  constexpr size_t kSkipped = 41 * 1152;  // the whole frames within the first second
  EXPECT_EQ(later.Position(), static_cast<double>(kSkipped));
  const std::vector<int16_t> whole = Mixed(full, 60000);
  const std::vector<int16_t> tail = Mixed(later, 10000);
  for (size_t i = 0; i < 10000; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int heard = tail[2 * i + c];
      const int fullGain = whole[2 * (kSkipped + i) + c];
      // The fade lasts 480 frames, 10 ms at 48000 Hz. After it the samples must be identical, so a
      // skipped start may not change what the decoder gives for the later frames.
      if (i >= 480) {
        ASSERT_EQ(heard, fullGain) << i;
      } else {
        // The gain climbs by 1/480 per frame from silence.
        ASSERT_NEAR(heard, fullGain * static_cast<double>(i + 1) / 480.0, 1.01) << i;
      }
    }
  }
}

TEST(MusicPlayerTest, TheMixClampsAndAPausedTrackAddsNothing) {
  MusicPlayer quiet, loud;
  // Both players start at 1.0 so that both get the same fade-in, and sample i of one is exactly
  // the track's share in sample i of the other.
  ASSERT_TRUE(quiet.Open(Track("stereo48.mp3"), 1.0, false));
  ASSERT_TRUE(loud.Open(Track("stereo48.mp3"), 1.0, false));
  const std::vector<int16_t> track = Mixed(quiet, 5000);
  const std::vector<int16_t> onTop = Mixed(loud, 5000, 30000);
  int clamped = 0;
  for (size_t i = 0; i < track.size(); ++i) {
    ASSERT_EQ(onTop[i], std::clamp(30000 + track[i], -32768, 32767)) << i;
    clamped += 30000 + track[i] > 32767;
  }
  // Proves that the clamp was exercised: a track sample of 3000 on top of 30000 has to give 32767,
  // not 33000.
  EXPECT_GT(clamped, 100);

  MusicPlayer paused;
  ASSERT_TRUE(paused.Open(Track("stereo48.mp3"), 0, true));
  EXPECT_TRUE(paused.IsPlaying());
  const std::vector<int16_t> untouched = Mixed(paused, 3000, 1234);
  EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](int16_t s) { return s == 1234; }));
}

TEST(MusicPlayerTest, CutAndDamagedFilesEndTheTrackThere) {
  MusicPlayer full;
  ASSERT_TRUE(full.Open(Track("stereo48.mp3"), 0, false));
  const std::vector<int16_t> whole = Mixed(full, 100000);
  for (const char* name : {"cut48.mp3", "damaged48.mp3"}) {
    MusicPlayer player;
    ASSERT_TRUE(player.Open(Track(name), 0, false)) << name;
    // Total is already short right after Open, before anything was mixed.
    EXPECT_LT(player.Total(), 0.6 * full.Total()) << name;
    std::vector<int16_t> frames(2 * 100000, 0);
    unsigned played = 0;
    while (player.IsPlaying() && played < 100000) {
      // One frame per call makes played the exact length, not one rounded up to a block.
      player.MixInto(frames.data() + 2 * played, 1);
      ++played;
    }
    EXPECT_TRUE(player.Finished()) << name;
    // Every frame before the damage was heard, and they sound as in the whole file.
    EXPECT_NEAR(played, player.Total(), 2) << name;
    // The last 2304 frames, two MP3 frames' worth, are left out of the comparison. Adding to i,
    // not subtracting from played, keeps the unsigned bound from wrapping when played is small.
    for (unsigned i = 0; i + 2304 < played; ++i) {
      ASSERT_EQ(frames[2 * i], whole[2 * i]) << name << " frame " << i;
    }
  }
}

TEST(MusicPlayerTest, FilesWithoutFramesLeaveThePlayerEmpty) {
  const std::string jpeg = Track("picture.mp3");
  for (const std::string& path : {Track("empty.mp3"), jpeg, Track("no_such_file.mp3")}) {
    MusicPlayer player;
    // A good track is opened first, so the failed Open below must also drop what the player held.
    ASSERT_TRUE(player.Open(Track("stereo48.mp3"), 0, false));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(player.Open(path, 0, false));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[music] " + path + ": no MP3 frames to play\n");
    EXPECT_FALSE(player.IsPlaying());
    const std::vector<int16_t> frames = Mixed(player, 1000, -77);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](int16_t s) { return s == -77; }));
  }
}

TEST(MusicPlayerTest, WithoutDeviceOrCaptureTheFrameClockEndsTheTrack) {
  // OnFrame is static and moves the shared player, so a local one would not advance here. The
  // limit of 10000 keeps a clock that stands still from hanging the test.
  MusicPlayer& player = MusicPlayer::Instance();
  ASSERT_TRUE(player.Open(Track("long44.mp3"), 0, false));
  int frames = 0;
  while (player.IsPlaying() && frames < 10000) {
    MusicPlayer::OnFrame();
    ++frames;
  }
  EXPECT_NEAR(frames, 3597, 3);
}

TEST(MusicPlayerTest, TheMusicTestIsMixedIntoTheCapture) {
  const std::string wav = (fs::path(::testing::TempDir()) / "music_capture.wav").string();
  ScopedEnvironment music("PS2HOST_MUSIC_TEST", Track("stereo48.mp3").c_str());
  ASSERT_TRUE(StartAudioCapture(wav));
  std::vector<int16_t> game(2 * 800);
  // A sawtooth from -1000 to 960, so the capture has to hold the sum of game and track, not the
  // track alone.
  for (size_t i = 0; i < game.size(); ++i) game[i] = static_cast<int16_t>((i % 50) * 40 - 1000);
  const std::vector<int16_t> original = game;
  for (int block = 0; block < 20; ++block) SubmitAudio(game.data(), 800);
  EXPECT_EQ(game, original);  // the caller's frames stay as they were
  // With a capture open the frame clock stays still: the ring is what moves the track.
  const double position = MusicPlayer::Instance().Position();
  MusicPlayer::OnFrame();
  EXPECT_EQ(MusicPlayer::Instance().Position(), position);
  StopAudio();

  MusicPlayer alone;
  ASSERT_TRUE(alone.Open(Track("stereo48.mp3"), 0, false));
  std::vector<int16_t> expected;
  // The same 20 blocks of 800 frames, mixed by a separate player from the start of the track, give
  // the expected capture.
  for (int block = 0; block < 20; ++block) {
    std::vector<int16_t> copy = original;
    alone.MixInto(copy.data(), 800);
    expected.insert(expected.end(), copy.begin(), copy.end());
  }
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(wav);
  // 44 bytes of WAV header and 16000 frames of 4 bytes: 64044 bytes.
  ASSERT_EQ(bytes.size(), 44 + expected.size() * 2);
  EXPECT_EQ(std::memcmp(bytes.data() + 44, expected.data(), expected.size() * 2), 0);
}

}  // namespace
}  // namespace ps2host
