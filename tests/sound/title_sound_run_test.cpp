// The test title's sound range end to end: ks2 runs the disc in virtual time with the audio
// capture, and the capture holds the note the title plays through the MIDI upload at its pitch,
// then the song's notes at the times mido's tempo map gives them, then the frame loop's disc
// stream at its tone's frequency for its whole length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/sound/sound_test_support.h"
#include "tests/support/test_bytes.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr double kRate = 48000;
// The driver's tick in IOP time, and the song time its players count a tick.
constexpr double kTickSeconds = 0.004194671;
constexpr double kSongSecondsPerTick = 0.004167;
// NTSC's field rate, the guest's blanks.
constexpr double kFramesPerSecond = 60000.0 / 1001.0;
// The energy envelope's window.
constexpr unsigned kWindow = 48;

// The left channel of a 16-bit stereo WAV file, from its "data" chunk.
std::vector<int16_t> LeftChannel(const std::string& path) {
  const std::vector<uint8_t> file = testing::ReadFileBytes(path);
  std::vector<int16_t> left;
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t size = 0;
    std::memcpy(&size, &file[at + 4], 4);
    if (std::memcmp(&file[at], "data", 4) == 0) {
      for (size_t f = at + 8; f + 4 <= at + 8 + size && f + 4 <= file.size(); f += 4) {
        int16_t sample = 0;
        std::memcpy(&sample, &file[f], 2);
        left.push_back(sample);
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return left;
}

// Where the mean level of a 1 ms window rises from silence, in seconds.
std::vector<double> Onsets(const std::vector<int16_t>& left) {
  std::vector<double> onsets;
  bool quiet = true;
  for (size_t w = 0; (w + 1) * kWindow <= left.size(); ++w) {
    double level = 0;
    for (size_t f = w * kWindow; f < (w + 1) * kWindow; ++f) level += std::abs(left[f]);
    level /= kWindow;
    if (quiet && level > 2000) onsets.push_back(w * kWindow / kRate);
    if (level > 2000) quiet = false;
    if (level < 200) quiet = true;
  }
  return onsets;
}

// Where the mean level of 1 ms windows falls back to silence from `from`, in seconds.
double Offset(const std::vector<int16_t>& left, double from) {
  for (size_t w = static_cast<size_t>(from * kRate) / kWindow; (w + 1) * kWindow <= left.size();
       ++w) {
    double level = 0;
    for (size_t f = w * kWindow; f < (w + 1) * kWindow; ++f) level += std::abs(left[f]);
    if (level / kWindow < 200) return w * kWindow / kRate;
  }
  return static_cast<double>(left.size()) / kRate;
}

// The frequency of the rising zero crossings from `from` for `seconds`, each crossing placed
// between its two samples.
double Frequency(const std::vector<int16_t>& left, double from, double seconds) {
  const size_t first = static_cast<size_t>(from * kRate);
  const size_t last = std::min(left.size(), static_cast<size_t>((from + seconds) * kRate));
  double firstCrossing = -1, lastCrossing = -1;
  unsigned crossings = 0;
  for (size_t f = first + 1; f < last; ++f) {
    if (left[f - 1] < 0 && left[f] >= 0) {
      const double at =
          static_cast<double>(f - 1) + static_cast<double>(-left[f - 1]) / (left[f] - left[f - 1]);
      if (firstCrossing < 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / (lastCrossing - firstCrossing);
}

// mido's times of the song's note-ons (velocity above 0).
std::vector<double> NoteOnTimes(const std::string& path) {
  std::vector<double> times;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    double seconds = 0;
    char hex[16] = {};
    if (std::sscanf(line.c_str(), "event %lf %15s", &seconds, hex) == 2 && hex[0] == '9' &&
        std::string(hex + 4) != "00") {
      times.push_back(seconds);
    }
  }
  return times;
}

TEST(TitleSoundRunTest, TheCaptureHoldsTheNoteTheSongAtMidosTimesAndTheDiscStream) {
  const std::string ks2 = testing::kBuild + "/ks2";
  const std::string disc = testing::kBuild + "/testtitle/ks2test.iso";
  if (!fs::exists(ks2) || !fs::exists(disc)) GTEST_SKIP() << "ks2 or the disc not built";
  const fs::path folder = fs::path(::testing::TempDir()) / "title_sound_run";
  fs::remove_all(folder);
  fs::create_directories(folder / "memcard");
  const std::string wav = (folder / "capture.wav").string();
  const testing::ToolRun run =
      testing::RunTool({ks2, "--disc", disc, "--virtual-time", "--timeout", "60", "--memcard",
                        (folder / "memcard").string(), "--audio-wav", wav});
  // The sound range's own checks passed with the rest.
  ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
  const std::vector<int16_t> left = LeftChannel(wav);
  ASSERT_FALSE(left.empty());

  const std::vector<double> song = NoteOnTimes(testing::kBuild + "/testtitle/sound/title_song.txt");
  ASSERT_EQ(song.size(), 4u);
  const std::vector<double> onsets = Onsets(left);
  // The note, the song's notes, then the frame loop's disc stream.
  ASSERT_EQ(onsets.size(), 2 + song.size()) << ::testing::PrintToString(onsets);

  // The uploaded note: 57 on a sample of root 60 whose 28-sample loop plays at 48000 Hz.
  const double pitch = kRate / 28 * std::pow(2.0, -3.0 / 12);
  EXPECT_NEAR(Frequency(left, onsets[0] + 0.02, 0.2), pitch, pitch * 0.003);
  EXPECT_GT(onsets[1] - onsets[0], 0.25);  // the note ends before the song starts

  // The song's notes from its first: the players count kSongSecondsPerTick of song a tick of
  // kTickSeconds, so the sound runs that much slower than mido's seconds.
  const double stretch = kTickSeconds / kSongSecondsPerTick;
  for (size_t i = 1; i < song.size(); ++i) {
    // Within a driver tick, and the window the level is measured over.
    EXPECT_NEAR(onsets[1 + i] - onsets[1], (song[i] - song[0]) * stretch,
                kTickSeconds + kWindow / kRate)
        << i;
  }

  // The disc stream: STREAM.STR's 1000 Hz tone, started by the frame loop once the song has
  // ended and before its first frame (host frame 162), played once to the end of its 72192
  // frames (within the window and the ring's last half, 2048 frames, which the driver zeroes).
  const double stream = onsets.back();
  EXPECT_GT(stream, onsets[song.size()] + 0.1);
  EXPECT_LT(stream, 162 / kFramesPerSecond);
  EXPECT_NEAR(Frequency(left, stream + 0.02, 1.0), 1000.0, 1000.0 * 0.003);
  EXPECT_NEAR(Offset(left, stream + 0.1) - stream, 72192 / kRate, (2048 + kWindow) / kRate);
}

}  // namespace
}  // namespace ps2host
