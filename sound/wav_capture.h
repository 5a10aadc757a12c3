#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ps2host {

// A capture of the sound output as a 48000 Hz, 2-channel, 16-bit PCM WAV file. The sizes in the
// header are 32-bit, so the capture stops growing at the largest data size they can state.
class WavCapture final {
 public:
  // (2^32 - 1 - 36) / 4: the RIFF size (36 + data bytes) still fits in 32 bits.
  static constexpr uint64_t kLargestFrameCount = (0xFFFFFFFFull - 36) / 4;

  explicit WavCapture(uint64_t frameLimit = kLargestFrameCount) : frameLimit_(frameLimit) {}
  ~WavCapture() { Close(); }
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Makes the file with an empty data chunk; false when it cannot be made. An open capture is
  // closed first.
  bool Open(const std::string& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Appends interleaved left/right frames as they stand; write errors are ignored.
  void Append(const int16_t* frames, unsigned count);
  // Writes the final sizes into the header and closes the file.
  void Close();
  uint64_t Frames() const { return frames_; }

 private:
  void WriteHeader();

  std::FILE* file_ = nullptr;
  uint64_t frames_ = 0;
  uint64_t frameLimit_;
  bool saidFull_ = false;
};

}  // namespace ps2host
