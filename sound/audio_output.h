#pragma once

#include <atomic>
#include <string>

namespace ps2host {

// The host audio output. Made on first use; the switch to real time sets its real-time flag.
class AudioOutput {
 public:
  static AudioOutput& Instance();
  std::atomic<bool> realTime{false};
};

// Opens the sound device and starts the "audio" thread; false when no device could be opened.
bool StartAudio();

// Opens the WAV capture file (48000 Hz, 2 channels, 16 bits); false when it cannot be written.
bool StartAudioCapture(const std::string& path);

// Stops and joins the audio thread, then completes and closes the capture file.
void StopAudio();

}  // namespace ps2host

namespace ps2host::iop {

// Hands the sound sink to the game's sound path, so its sound reaches the output and capture.
void EnableAudioSink();

}  // namespace ps2host::iop
