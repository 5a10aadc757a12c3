#pragma once

#include <cstdint>
#include <vector>

namespace ps2host {

// One decoded movie picture in 4:2:0 planes.
struct NativeVideoPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t lumaStride = 0;    // the coded width, a multiple of 16
  uint32_t chromaStride = 0;  // half of it
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;  // Cb
  std::vector<uint8_t> v;  // Cr
  uint64_t pts = 0;        // 90 kHz
  bool hasPts = false;
  uint32_t number = 0;  // the decoder's output count
  double pictureRate = 30000.0 / 1001.0;
  bool progressive = true;
  bool topFieldFirst = true;
};

// The picture shown in place of the game's frame. Publication and clearing happen on the EE
// thread; the display and the frame captures read a copy taken under the picture's mutex.
void PublishNativeVideoPicture(const NativeVideoPicture& picture);
void ClearNativeVideoPicture();
bool NativeVideoShowing();
uint64_t NativeVideoPicturesPublished();

// A copy of the current picture for the display, and whether its chroma is drawn nearest; false
// when none is shown.
bool CopyNativeVideoForShowing(NativeVideoPicture* copy, bool* nearest);

// The current picture as B, G, R, A pixels with alpha 255; false when none is shown.
bool NativeVideoPictureRgba(std::vector<uint32_t>* out, int* width, int* height);

// Limited-range BT.601 conversion, line by line. blueLow puts blue in the lowest byte.
void YuvToRgba(const NativeVideoPicture& picture, std::vector<uint32_t>& out, bool blueLow,
               uint8_t alpha, bool nearest);

// Fills dst with up to count 16x16 macroblocks of R, G, B, A pixels (alpha 0x80) in raster
// order, the layout of the IPU's colour-converted output; edges repeat the last line or column.
void WriteRgbaMacroblocks(const NativeVideoPicture& picture, uint32_t* dst, unsigned count,
                          bool nearest);

}  // namespace ps2host
