/*
 * Writes 16-bit stereo frames to a WAV file whose header is written twice. Open puts down a
 * 44-byte header that states no data, Append adds frames and counts them, and Close returns to the
 * start and rewrites the header from that count. Until Close the header therefore describes an
 * empty capture.
 */
#include "sound/wav_capture.h"

#include <bit>
#include <cstring>

namespace ps2host {

namespace {

static_assert(std::endian::native == std::endian::little, "WAV data is written as it lies");

void Put16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }

}  // namespace

bool WavCapture::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return false;
  frames_ = 0;
  saidFull_ = false;
  WriteHeader();
  std::fseek(file_, 0, SEEK_END);
  return true;
}

void WavCapture::Append(const int16_t* frames, unsigned count) {
  if (file_ == nullptr || count == 0) return;
  uint64_t take = count;
  if (frames_ + take > frameLimit_) {
    // Keeps the part that still fits: with a limit of 100 and 90 frames held, 20 more are cut to
    // 10 and later calls take 0.
    take = frameLimit_ - frames_;
    if (!saidFull_) {
      saidFull_ = true;
      std::fprintf(stderr,
                   "[audio] the WAV capture holds as much as a WAV file can state; the rest of "
                   "the sound is not captured\n");
    }
  }
  if (take == 0) return;
  std::fwrite(frames, 4, take, file_);
  frames_ += take;
}

void WavCapture::Close() {
  if (file_ == nullptr) return;
  std::fseek(file_, 0, SEEK_SET);
  WriteHeader();
  std::fseek(file_, 0, SEEK_END);
  std::fclose(file_);
  file_ = nullptr;
}

void WavCapture::WriteHeader() {
  // A frame is 4 bytes, and the default frame limit keeps this product within 32 bits.
  const uint32_t dataBytes = static_cast<uint32_t>(frames_ * 4);
  uint8_t header[44];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, 36 + dataBytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);
  Put16(header + 22, 2);
  Put32(header + 24, 48000);
  Put32(header + 28, 192000);
  Put16(header + 32, 4);
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, dataBytes);
  std::fwrite(header, 1, sizeof header, file_);
}

}  // namespace ps2host
