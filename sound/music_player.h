#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sound/mp3_decoder.h"

namespace ps2host {

// The MP3 music test player: one track mixed over the game's sound, resampled to 48000 Hz,
// faded in over 480 frames after each open. One mutex guards it all.
class MusicPlayer final {
 public:
  static MusicPlayer& Instance();

  // Loads and starts the file; false (with a line on stderr) when it has no MP3 frames.
  bool Open(const std::string& path, double startSeconds, bool paused);
  // The same for bytes in memory; `name` stands for the file in messages.
  bool OpenBytes(std::vector<uint8_t> bytes, double startSeconds, bool paused,
                 const std::string& name);
  bool IsPlaying() const;
  // Adds the track to the 16-bit stereo frames in place.
  void MixInto(int16_t* frames, unsigned count);
  // One video frame of play time, for runs where nothing pulls the track along.
  void AdvanceVideoFrame();
  bool Finished() const;
  // Play position and length in source frames.
  double Position() const;
  double Total() const;

  // The per-frame step's call: without a running device or capture, advances the play time by
  // one video frame so that the track still ends.
  static void OnFrame();

 private:
  struct Track {
    bool playing = false;
    bool paused = false;
    std::unique_ptr<Mp3Decoder> decoder;  // holds the file and the read offset
    int channels = 2;
    int hz = 44100;
    std::vector<float> pcm;  // interleaved left, right, x 2^-15
    uint64_t readIndex = 0;
    double phase = 0;
    bool finished = false;
    double position = 0;
    double total = 0;
  };
  static bool DecodeFrame(Track& track);

  mutable std::mutex mutex_;
  Track track_;
  float gainTarget_ = 1.0f;
  float gain_ = 0.0f;
};

// Opens the file PS2HOST_MUSIC_TEST names, when it is set. Called once, by the first submit.
void StartMusicTest();

}  // namespace ps2host
