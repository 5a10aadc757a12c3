#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host {

// Decodes the headerless FLAC streams of CHD hunks: 16-bit stereo at 44100 Hz with a fixed block
// size, the stream header being supplied here. Writes sampleCount interleaved 16-bit samples per
// channel pair into out (byte-swapped when asked) and returns the number of compressed bytes the
// frames used, or -1 on failure.
long DecodeChdFlac(const uint8_t* src, size_t srcLength, uint32_t blockSize, int16_t* out,
                   size_t frameCount, bool swapBytes);

}  // namespace ps2host
