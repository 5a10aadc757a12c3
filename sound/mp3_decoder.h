#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace ps2host {

// Where the MP3 stream of a file begins: past an ID3v2 tag (and its footer) at the start, else 0.
uint64_t Id3v2End(const std::vector<uint8_t>& file);

// MP3 frames of a file held in memory, decoded one at a time to 16-bit samples. Gapless
// trimming is off: a frame gives all its samples. A fault in the stream ends it there; there is
// no resynchronisation over damaged bytes.
class Mp3Decoder final {
 public:
  struct Frame {
    std::vector<int16_t> samples;  // interleaved, `channels` per sample frame
    int channels = 0;
    int hz = 0;
  };
  struct Count {
    uint64_t samples = 0;                // sum over the frames
    int hz = 0;                          // rate of the last frame
    std::vector<uint32_t> frameSamples;  // samples of each frame, in order
  };

  // The stream is file[start..]; the file is kept by the decoder.
  Mp3Decoder(std::vector<uint8_t> file, uint64_t start);
  ~Mp3Decoder();
  Mp3Decoder(const Mp3Decoder&) = delete;
  Mp3Decoder& operator=(const Mp3Decoder&) = delete;

  // Parses the whole stream (on a handle of its own) without producing samples.
  Count CountFrames() const;
  // The next frame that has samples; false at the end of the stream or at a fault.
  bool DecodeFrame(Frame* frame);
  // The next byte of the file that the decoder will read.
  uint64_t Offset() const;
  uint64_t FileSize() const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace ps2host
