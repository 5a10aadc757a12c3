#pragma once

#include <cstdint>

#include "video/mpeg2_bit_reader.h"
#include "video/mpeg2_decoder.h"

namespace ps2host {

// The references a slice predicts from, chosen by the picture layer.
struct Mpeg2References {
  const Mpeg2Frame* forward;
  const Mpeg2Frame* backward;
};

// Decodes macroblocks from just after a slice start code (0x01 to 0xAF) until the slice ends or
// its data is damaged; what the slice does not reach keeps what the frame store held.
void DecodeSlice(Mpeg2Decoder& decoder, Mpeg2BitReader& reader, uint32_t sliceCode,
                 Mpeg2Frame& target, const Mpeg2References& references);

// One motion vector component; an invalid motion code keeps the predictor and reads no more.
int DecodeMotionComponent(Mpeg2BitReader& reader, int32_t& predictor, uint32_t fCode, bool fullPel,
                          unsigned shift);

// Dual-prime differential: 0 for bit 0, +1 for 10, -1 for 11.
int DecodeDualPrimeVector(Mpeg2BitReader& reader);

// The integer separable inverse DCT, in place, outputs clamped to -256..255.
void Mpeg2Idct(int32_t block[64]);

// One plane's rectangle of w x h samples at (x, y) in the target's structure, from the reference
// displaced by (vx, vy) half samples. Each plane is addressed as lines of a frame or of one field
// (parity 0 top, 1 bottom; -1 the whole frame); reference positions outside clamp to the edge.
struct Mpeg2PlaneView {
  uint8_t* data;
  int stride;  // bytes per frame line
  int width;
  int height;  // frame lines
};
void PredictBlock(const Mpeg2PlaneView& reference, int referenceParity,
                  const Mpeg2PlaneView& target, int targetParity, int x, int y, int w, int h,
                  int vx, int vy, bool average);

}  // namespace ps2host
