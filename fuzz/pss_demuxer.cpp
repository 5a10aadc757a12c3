// Program-stream bytes through the PSS demultiplexer, in pieces whose sizes come from the input's
// first byte, with its video going on into the MPEG-2 decoder. Every payload handed out lies inside
// the bytes the demultiplexer holds, and the counters add up to what the sinks got.
#include <cstddef>
#include <cstdint>

#include "video/mpeg2_decoder.h"
#include "video/pss_demuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] * 8u;
  ++data;
  --size;
  ps2host::PssDemuxer demuxer;
  ps2host::Mpeg2Decoder decoder;
  uint64_t video = 0;
  uint64_t privates = 0;
  const auto inside = [&](const uint8_t* bytes, size_t length) {
    const uint8_t* const begin = demuxer.buffer.data();
    const uint8_t* const end = begin + demuxer.buffer.size();
    if (bytes < begin || bytes + length > end) __builtin_trap();
  };
  demuxer.videoSink = [&](const uint8_t* bytes, size_t length, uint64_t pts, bool hasPts) {
    inside(bytes, length);
    if (pts >> 33 != 0) __builtin_trap();
    video += length;
    decoder.Feed(bytes, length, pts, hasPts);
  };
  demuxer.privateSink = [&](uint8_t, const uint8_t* bytes, size_t length, uint64_t pts, bool) {
    inside(bytes, length);
    if (length == 0 || pts >> 33 != 0) __builtin_trap();
    privates += length;
  };
  ps2host::NativeVideoPicture picture;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    demuxer.Append(data + at, n);
    demuxer.Parse();
    if (demuxer.position > demuxer.buffer.size()) __builtin_trap();
    for (int k = 0; k < 8 && decoder.DecodePicture(picture, false); ++k) {
    }
  }
  if (video != demuxer.videoBytes || privates != demuxer.privateBytes) __builtin_trap();
  return 0;
}
