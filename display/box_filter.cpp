#include "display/box_filter.h"

#include <algorithm>

namespace ps2gpu {
namespace {

// One target column or row: the source cells it covers and their weights, in 1/size units of the
// source (so the weights of one target sum to the source size).
struct Span {
  uint32_t first = 0;
  std::vector<uint32_t> weights;
};

std::vector<Span> Spans(uint32_t source, uint32_t target) {
  std::vector<Span> spans(target);
  // Positions in units of 1/target of a source cell: target cell t covers [t*source, (t+1)*source).
  for (uint32_t t = 0; t < target; ++t) {
    const uint64_t start = uint64_t{t} * source;
    const uint64_t end = start + source;
    Span& span = spans[t];
    span.first = static_cast<uint32_t>(start / target);
    for (uint64_t cell = span.first; cell * target < end && cell < source; ++cell) {
      const uint64_t from = std::max(start, cell * target);
      const uint64_t to = std::min(end, (cell + 1) * target);
      span.weights.push_back(static_cast<uint32_t>(to - from));
    }
  }
  return spans;
}

}  // namespace

std::vector<uint32_t> BoxFilterPicture(const uint32_t* pixels, uint32_t sourceWidth,
                                       uint32_t sourceHeight, uint32_t width, uint32_t height) {
  std::vector<uint32_t> out(size_t{width} * height);
  if (pixels == nullptr || sourceWidth == 0 || sourceHeight == 0 || out.empty()) return out;
  const std::vector<Span> columns = Spans(sourceWidth, width);
  const std::vector<Span> rows = Spans(sourceHeight, height);
  const uint64_t total = uint64_t{sourceWidth} * sourceHeight;
  for (uint32_t y = 0; y < height; ++y) {
    const Span& row = rows[y];
    for (uint32_t x = 0; x < width; ++x) {
      const Span& column = columns[x];
      uint64_t sums[4] = {};
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint32_t* line = pixels + size_t{row.first + j} * sourceWidth + column.first;
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const uint64_t weight = uint64_t{row.weights[j]} * column.weights[i];
          const uint32_t p = line[i];
          for (int c = 0; c < 4; ++c) sums[c] += weight * ((p >> (c * 8)) & 0xFF);
        }
      }
      uint32_t value = 0;
      for (int c = 0; c < 4; ++c) {
        value |= static_cast<uint32_t>((sums[c] + total / 2) / total) << (c * 8);
      }
      out[size_t{y} * width + x] = value;
    }
  }
  return out;
}

}  // namespace ps2gpu
