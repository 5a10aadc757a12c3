#pragma once

#include "video/native_video_picture.h"

namespace ks2::testing {

// A movie picture on screen: 16 × 16 mid grey, as the native decoder would publish it.
inline void PublishGreyVideoPicture() {
  ps2host::NativeVideoPicture picture;
  picture.width = picture.height = 16;
  picture.lumaStride = 16;
  picture.chromaStride = 8;
  picture.y.assign(256, 0x80);
  picture.u.assign(64, 0x80);
  picture.v.assign(64, 0x80);
  ps2host::PublishNativeVideoPicture(picture);
}

}  // namespace ks2::testing
