/*
 * Keeps the latest movie picture in one mutex-guarded slot and converts 4:2:0 planes to 32-bit
 * pixels. Publishing copies a picture into the slot before raising an atomic flag, while clearing
 * lowers the flag before emptying the slot. Readers test the flag, copy the slot under the mutex
 * and convert their own copy, so the lock is not held during conversion. The macroblock writer
 * does not use the slot: it converts the picture it is given and reorders the pixels into 16x16
 * blocks.
 */
#include "video/native_video_picture.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ps2host {
namespace {

struct PictureSlot {
  std::mutex mutex;
  NativeVideoPicture current;
  // Atomic so that callers can poll it without taking the mutex.
  std::atomic<bool> showing{false};
  std::atomic<uint64_t> published{0};
};

PictureSlot& Slot() {
  static PictureSlot slot;
  return slot;
}

// Built before main so that no reader pays for the first use.
[[maybe_unused]] PictureSlot& kSlotAtStart = Slot();

// Stricter than HasSizeAndPlanes: a picture one pixel wide or high can be converted but not
// published.
bool Drawable(const NativeVideoPicture& p) {
  return p.width > 1 && p.height > 1 && !p.y.empty() && !p.u.empty() && !p.v.empty();
}

bool HasSizeAndPlanes(const NativeVideoPicture& p) {
  return p.width != 0 && p.height != 0 && !p.y.empty() && !p.u.empty() && !p.v.empty();
}

// A copy of the current picture, or false when none is to be shown.
bool CopyCurrent(NativeVideoPicture* copy) {
  PictureSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  // The flag is tested again under the lock because a clear may have come after the caller's own
  // test.
  if (!slot.showing.load(std::memory_order_acquire) || slot.current.width <= 1 ||
      slot.current.height <= 1) {
    return false;
  }
  *copy = slot.current;
  return true;
}

bool NearestWanted() {
  const char* value = std::getenv("PS2HOST_NATIVE_VIDEO_NEAREST");
  return value != nullptr && (std::strcmp(value, "1") == 0 || std::strcmp(value, "on") == 0);
}

struct LumaTable {
  int32_t values[256];
  LumaTable() {
    // Values are at twice the output scale, leaving one bit for rounding: 235 gives (219 * 149) >>
    // 6 = 509, and (509 + 1) >> 1 = 255. Inputs below 16 become 0.
    for (int y = 0; y < 256; ++y) values[y] = std::max(0, ((y - 16) * 149) >> 6);
  }
};

inline uint32_t Clamp255(int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Lower sample index and weight of the upper one (in quarters) along one axis.
inline void BilinearTap(int index, int count, int chromaCount, int* low, int* high, int* weight) {
  *low = std::max(0, (index - 1) >> 1);
  *high = std::min(*low + 1, chromaCount - 1);
  // Chroma sample c lies between luma samples 2c and 2c + 1. With 8 luma and 4 chroma samples,
  // index 1 takes 3/4 of sample 0 and 1/4 of sample 1, index 2 the reverse, while indexes 0 and 7
  // take samples 0 and 3 alone.
  if (index == 0 || index == count - 1) {
    *weight = 0;
  } else {
    *weight = (index & 1) ? 1 : 3;
  }
}

}  // namespace

void PublishNativeVideoPicture(const NativeVideoPicture& picture) {
  // A refused picture leaves the previous one showing and the count unchanged.
  if (!Drawable(picture)) return;
  PictureSlot& slot = Slot();
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.current = picture;
  }
  slot.published.fetch_add(1, std::memory_order_relaxed);
  slot.showing.store(true, std::memory_order_release);
}

void ClearNativeVideoPicture() {
  PictureSlot& slot = Slot();
  // Lowered before waiting for the mutex, so pollers see the change even while a reader is still
  // copying.
  slot.showing.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.current = NativeVideoPicture{};
}

bool NativeVideoShowing() { return Slot().showing.load(std::memory_order_acquire); }

uint64_t NativeVideoPicturesPublished() { return Slot().published.load(std::memory_order_relaxed); }

bool CopyNativeVideoForShowing(NativeVideoPicture* copy, bool* nearest) {
  if (!NativeVideoShowing()) return false;
  if (!CopyCurrent(copy)) return false;
  *nearest = NearestWanted();
  return true;
}

bool NativeVideoPictureRgba(std::vector<uint32_t>* out, int* width, int* height) {
  if (out == nullptr || width == nullptr || height == nullptr || !NativeVideoShowing()) {
    return false;
  }
  NativeVideoPicture copy;
  if (!CopyCurrent(&copy)) return false;
  YuvToRgba(copy, *out, true, 255, NearestWanted());
  *width = static_cast<int>(copy.width);
  *height = static_cast<int>(copy.height);
  // The conversion leaves the output empty when the planes are too short; width and height have
  // been written by then.
  return !out->empty();
}

void YuvToRgba(const NativeVideoPicture& p, std::vector<uint32_t>& out, bool blueLow, uint8_t alpha,
               bool nearest) {
  if (!HasSizeAndPlanes(p)) {
    out.clear();
    return;
  }
  static const LumaTable luma;
  const int width = static_cast<int>(p.width);
  const int height = static_cast<int>(p.height);
  const int chromaColumns = static_cast<int>((p.width + 1) / 2);
  const int chromaLines = static_cast<int>((p.height + 1) / 2);
  // Planes shorter than their strides promise are read only where they hold samples.
  const size_t lumaStride = p.lumaStride != 0 ? p.lumaStride : p.width;
  const size_t chromaStride = p.chromaStride != 0 ? p.chromaStride : (p.width + 1) / 2;
  // The last line needs only its visible samples, not a full stride: width 8, stride 16 and height
  // 2 need 16 + 8 = 24 bytes.
  if (lumaStride * (height - 1) + width > p.y.size() ||
      chromaStride * (chromaLines - 1) + chromaColumns > std::min(p.u.size(), p.v.size())) {
    out.clear();
    return;
  }
  out.resize(static_cast<size_t>(width) * height);
  const uint32_t a = static_cast<uint32_t>(alpha) << 24;
  for (int r = 0; r < height; ++r) {
    const uint8_t* yLine = p.y.data() + lumaStride * r;
    int l0 = r / 2;
    int l1 = l0;
    int wl1 = 0;
    if (!nearest) BilinearTap(r, height, chromaLines, &l0, &l1, &wl1);
    const uint8_t* u0 = p.u.data() + chromaStride * l0;
    const uint8_t* u1 = p.u.data() + chromaStride * l1;
    const uint8_t* v0 = p.v.data() + chromaStride * l0;
    const uint8_t* v1 = p.v.data() + chromaStride * l1;
    uint32_t* dst = out.data() + static_cast<size_t>(width) * r;
    for (int x = 0; x < width; ++x) {
      int cb;
      int cr;
      if (nearest) {
        cb = u0[x / 2];
        cr = v0[x / 2];
      } else {
        int c0;
        int c1;
        int wc1;
        BilinearTap(x, width, chromaColumns, &c0, &c1, &wc1);
        const int wl0 = 4 - wl1;
        const int wc0 = 4 - wc1;
        // The four weights add up to 16, so adding 8 and shifting by 4 rounds to nearest. With wl1
        // = 1 and wc1 = 3 they are 3, 9, 1 and 3.
        cb = (u0[c0] * wl0 * wc0 + u0[c1] * wl0 * wc1 + u1[c0] * wl1 * wc0 + u1[c1] * wl1 * wc1 +
              8) >>
             4;
        cr = (v0[c0] * wl0 * wc0 + v0[c1] * wl0 * wc1 + v1[c0] * wl1 * wc0 + v1[c1] * wl1 * wc1 +
              8) >>
             4;
      }
      const int y = luma.values[yLine[x]];
      const int db = cb - 128;
      const int dr = cr - 128;
      // The chroma factors are also at twice scale, in 64ths; adding 1 and halving rounds the sum.
      // Luma 126 with both chroma samples at 128 gives (256 + 1) >> 1 = 128 in each channel.
      const uint32_t red = Clamp255((y + ((dr * 204) >> 6) + 1) >> 1);
      const uint32_t green = Clamp255((y + ((db * -50) >> 6) + ((dr * -104) >> 6) + 1) >> 1);
      const uint32_t blue = Clamp255((y + ((db * 258) >> 6) + 1) >> 1);
      dst[x] = a | green << 8 | (blueLow ? (red << 16 | blue) : (blue << 16 | red));
    }
  }
}

void WriteRgbaMacroblocks(const NativeVideoPicture& p, uint32_t* dst, unsigned count,
                          bool nearest) {
  if (dst == nullptr || count == 0 || p.width == 0 || p.height == 0) return;
  std::vector<uint32_t> pixels;
  YuvToRgba(p, pixels, false, 128, nearest);
  if (pixels.empty()) return;
  const unsigned perRow = (p.width + 15) / 16;
  // Blocks beyond the picture are not written, so that part of dst keeps its contents. A 20x16
  // picture has 2 blocks.
  count = std::min(count, perRow * ((p.height + 15) / 16));
  for (unsigned k = 0; k < count; ++k) {
    const unsigned column = k % perRow;
    const unsigned row = k / perRow;
    // Each block takes 256 consecutive pixels, so dst must have room for 256 times the clamped
    // count.
    uint32_t* block = dst + 256 * static_cast<size_t>(k);
    for (unsigned i = 0; i < 16; ++i) {
      // Without the clamps, a size that is not a multiple of 16 would read past the pixels; at
      // width 20, columns 20 to 31 repeat column 19.
      const unsigned line = std::min(16 * row + i, p.height - 1);
      for (unsigned j = 0; j < 16; ++j) {
        block[16 * i + j] =
            pixels[static_cast<size_t>(line) * p.width + std::min(16 * column + j, p.width - 1)];
      }
    }
  }
}

}  // namespace ps2host
