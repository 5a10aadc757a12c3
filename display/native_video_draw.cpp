/*
 * Draws from its own copy of the movie picture. The planes go to the display first, and the
 * conversion to RGBA on the CPU runs only when ShowVideoFrame refuses them.
 */
#include "display/native_video_draw.h"

#include <cstdint>
#include <vector>

#include "video/native_video_picture.h"

namespace ps2host {

bool DrawNativeVideo(ps2gpu::Display& display) {
  NativeVideoPicture copy;
  bool nearest = false;
  if (!CopyNativeVideoForShowing(&copy, &nearest)) return false;
  if (display.ShowVideoFrame(copy.y.data(), copy.lumaStride, copy.u.data(), copy.v.data(),
                             copy.chromaStride, copy.width, copy.height, nearest)) {
    return true;
  }
  std::vector<uint32_t> pixels;
  YuvToRgba(copy, pixels, true, 255, nearest);
  // A conversion that yields no pixels counts as no picture.
  if (pixels.empty()) return false;
  // B, G, R, A bytes in memory order.
  return display.ShowPicture(reinterpret_cast<const uint8_t*>(pixels.data()), copy.width,
                             copy.height);
}

}  // namespace ps2host
