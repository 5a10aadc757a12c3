// Video elementary-stream bytes through the MPEG-2 decoder: fed in pieces whose sizes come from
// the input's first byte, then flushed. Every picture that comes out has planes of its size.
#include <cstddef>
#include <cstdint>

#include "video/mpeg2_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] * 16u;
  ++data;
  --size;
  ps2host::Mpeg2Decoder decoder;
  ps2host::NativeVideoPicture picture;
  auto check = [&] {
    const size_t codedHeight = (picture.height + 15) & ~15u;
    if (picture.y.size() != static_cast<size_t>(picture.lumaStride) * codedHeight) {
      __builtin_trap();
    }
  };
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    decoder.Feed(data + at, n, at, (at & 1) != 0);
    for (int k = 0; k < 64 && decoder.DecodePicture(picture, false); ++k) check();
  }
  for (int k = 0; k < 64 && decoder.DecodePicture(picture, true); ++k) check();
  return 0;
}
