#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ps2host {

// For one buffer in GS local memory, the pixel stored in each 32-bit word: entry w is 0 when no
// pixel of the buffer lies in word w, else (y << 16 | x) + 1. Where several pixels share a word
// (16-, 8- and 4-bit formats) the entry names the last one in row-major order. Rebuilding visits
// every pixel and rewrites 4 MB, so a table answers the same buffer again without work.
class WordPixelTable {
 public:
  static constexpr size_t kEntries = 1u << 20;  // one per word of the 4 MB local memory

  // base: the buffer's first block (FBP x 32 for a frame or depth buffer); fbw in 64-pixel units.
  const uint32_t* Update(uint32_t base, uint32_t fbw, uint32_t psm, uint32_t width,
                         uint32_t height);
  const uint32_t* Entries() const { return entries_.get(); }

 private:
  uint32_t base_ = 0xFFFFFFFFu;
  uint32_t fbw_ = 0;
  uint32_t psm_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::unique_ptr<uint32_t[]> entries_;
};

// Orders fixed-size keys field by field from the last field to the first.
template <size_t N>
struct LastFieldFirstLess {
  bool operator()(const std::array<uint32_t, N>& a, const std::array<uint32_t, N>& b) const {
    for (size_t i = N; i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i];
    }
    return false;
  }
};

// A cache of final answers; inserting a key it already holds keeps the old answer.
template <size_t N, typename Answer>
class AnswerCache {
 public:
  using Key = std::array<uint32_t, N>;

  const Answer* Find(const Key& key) const {
    const auto it = answers_.find(key);
    return it == answers_.end() ? nullptr : &it->second;
  }
  void Insert(const Key& key, Answer answer) { answers_.emplace(key, std::move(answer)); }
  void Clear() { answers_.clear(); }
  size_t Size() const { return answers_.size(); }

 private:
  std::map<Key, Answer, LastFieldFirstLess<N>> answers_;
};

// Draw routing's answers on whether a draw's texels land in a target's pixels.
using TexelCoverageCache = AnswerCache<14, uint8_t>;

// One rectangle of a depth-buffer view: first column, first row, end column, end row, and the
// column and row offsets between texel and pixel.
struct ZViewRectangle {
  int32_t firstColumn = 0;
  int32_t firstRow = 0;
  int32_t endColumn = 0;
  int32_t endRow = 0;
  int32_t columnOffset = 0;
  int32_t rowOffset = 0;
};

struct ZViewAnswer {
  uint8_t hasView = 0;
  std::vector<ZViewRectangle> rectangles;
};

// Key, in field order: end row, end column, first row, first column of the draw's clipped
// rectangle, texture PSM, texture buffer width (64-pixel units), texture base page, the target's
// height << 16 | width, the target's FBW, the target's FBP.
using ZViewCache = AnswerCache<10, ZViewAnswer>;

}  // namespace ps2host
