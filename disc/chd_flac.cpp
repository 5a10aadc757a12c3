/*
 * Decodes a bare run of FLAC frames by handing libFLAC a joined stream: a generated 42-byte
 * header, then the caller's bytes. One FlacSource on the stack carries the state through the
 * callbacks: reading advances position, writing fills out and advances framesDone, and a refused
 * block or a stream error raises overrun. DecodeChdFlac drives the decoder until framesDone
 * reaches frameCount, then turns the decoder's position in the joined stream back into a count of
 * the caller's bytes.
 */
#include "disc/chd_flac.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <FLAC/stream_decoder.h>

namespace ps2host {
namespace {

constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kChannels = 2;
// 4 bytes of marker, 4 of metadata block header and 34 of STREAMINFO. Stream positions below this
// value lie in the header.
constexpr size_t kHeaderSize = 42;

// The stream the decoder reads: a made-up STREAMINFO header followed by the hunk's bytes.
struct FlacSource {
  uint8_t header[kHeaderSize];
  const uint8_t* data;
  size_t dataLength;
  size_t position = 0;  // in the joined stream
  int16_t* out;
  size_t frameCount;
  size_t framesDone = 0;
  bool swapBytes;
  // Raised for a block of the wrong format or size and also for any stream error, so it serves as
  // the general failure flag.
  bool overrun = false;
};

void BuildHeader(uint32_t blockSize, uint8_t* header) {
  static constexpr uint8_t kTemplate[kHeaderSize] = {
      'f',  'L',  'a',  'C',                           // stream marker
      0x80, 0x00, 0x00, 0x22,                          // last metadata block: STREAMINFO, 34 bytes
      0x00, 0x00, 0x00, 0x00,                          // minimum and maximum block size
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00,              // frame sizes unknown
      0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00,  // 44100 Hz, 2 channels, 16 bits
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no MD5
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(header, kTemplate, kHeaderSize);
  // Minimum and maximum are equal because the block size is fixed. Both are big-endian: 588 is
  // 0x024C, which gives 02 4C twice.
  header[0x08] = header[0x0A] = static_cast<uint8_t>(blockSize >> 8);
  header[0x09] = header[0x0B] = static_cast<uint8_t>(blockSize);
  // The 20-bit rate spans two and a half bytes: 44100 is 0x0AC44, so 0A, C4 and a high nibble of
  // 4. The channel count minus one sits above the last bit of the third byte, which makes it 0x42.
  header[0x12] = static_cast<uint8_t>(kSampleRate >> 12);
  header[0x13] = static_cast<uint8_t>(kSampleRate >> 4);
  header[0x14] = static_cast<uint8_t>((kSampleRate << 4) | ((kChannels - 1) << 1));
}

FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                           size_t* bytes, void* client) {
  auto* source = static_cast<FlacSource*>(client);
  const size_t wanted = *bytes;
  size_t done = 0;
  // One request can straddle the join: asked for 100 bytes at position 0, the first pass copies
  // the 42 header bytes and the second up to 58 bytes of data.
  while (done < wanted && source->position < kHeaderSize + source->dataLength) {
    const bool inHeader = source->position < kHeaderSize;
    const uint8_t* from = inHeader ? source->header + source->position
                                   : source->data + (source->position - kHeaderSize);
    const size_t available = inHeader ? kHeaderSize - source->position
                                      : kHeaderSize + source->dataLength - source->position;
    const size_t step = std::min(wanted - done, available);
    std::memcpy(buffer + done, from, step);
    done += step;
    source->position += step;
  }
  *bytes = done;
  return done == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                   : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC reads ahead, so it subtracts its unconsumed bytes from this offset to find the decode
// position. Without this callback the final position query would fail.
FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                           void* client) {
  *offset = static_cast<const FlacSource*>(client)->position;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* client) {
  auto* source = static_cast<FlacSource*>(client);
  const uint32_t blockSize = frame->header.blocksize;
  // Checked before anything is written, so a block that would run past out is refused whole: with
  // 1000 of 1176 frames done, a block of 588 aborts.
  if (frame->header.channels != kChannels || frame->header.bits_per_sample != 16 ||
      source->framesDone + blockSize > source->frameCount) {
    source->overrun = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  int16_t* out = source->out + source->framesDone * kChannels;
  for (uint32_t i = 0; i < blockSize; ++i) {
    for (uint32_t channel = 0; channel < kChannels; ++channel) {
      // libFLAC delivers one array of 32-bit values per channel; the low 16 bits are kept and the
      // two channels alternate in out. Swapping turns 0x1234 into 0x3412.
      auto value = static_cast<uint16_t>(buffer[channel][i]);
      if (source->swapBytes) value = static_cast<uint16_t>((value << 8) | (value >> 8));
      std::memcpy(out++, &value, sizeof(value));
    }
  }
  source->framesDone += blockSize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<FlacSource*>(client)->overrun = true;
}

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

}  // namespace

long DecodeChdFlac(const uint8_t* src, size_t srcLength, uint32_t blockSize, int16_t* out,
                   size_t frameCount, bool swapBytes) {
  if (blockSize < 16 || blockSize > 65535) return -1;
  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
  if (!decoder) return -1;
  FlacSource source{};
  BuildHeader(blockSize, source.header);
  source.data = src;
  source.dataLength = srcLength;
  source.out = out;
  source.frameCount = frameCount;
  source.swapBytes = swapBytes;
  if (FLAC__stream_decoder_init_stream(decoder.get(), ReadCallback, nullptr, TellCallback, nullptr,
                                       nullptr, WriteCallback, nullptr, ErrorCallback,
                                       &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return -1;
  }
  while (source.framesDone < frameCount) {
    if (!FLAC__stream_decoder_process_single(decoder.get()) || source.overrun) return -1;
    // At end of stream process_single still reports success, so without this test a stream short
    // of frames would loop forever.
    if (FLAC__stream_decoder_get_state(decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) {
      return -1;
    }
  }
  FLAC__uint64 position = 0;
  // Asked before finish, which resets the decoder.
  if (!FLAC__stream_decoder_get_decode_position(decoder.get(), &position)) return -1;
  FLAC__stream_decoder_finish(decoder.get());
  if (position < kHeaderSize) return -1;
  // A position of 1042 means that 1000 of the caller's bytes were used; input after the last
  // decoded frame is not counted.
  return static_cast<long>(position - kHeaderSize);
}

}  // namespace ps2host
