// The SMAA lookup tables, computed once on first use. The areas come from the edge line that the
// crossing edges at its two ends imply: a crossing on one end only bends the line from half a
// pixel on that side to the far end (L), opposite crossings give one straight line from side to
// side (Z), and equal crossings bend both ends back to the middle (U). An end with crossings on
// both sides does not tell which way the line goes and counts as none.

#include "display/smaa_tables.h"

#include <algorithm>
#include <cmath>

namespace ps2gpu {

namespace {

// Height of the reconstructed line at an end, in pixels towards the pixel's own side.
double EndHeight(int code) {
  if (code == 1) return -0.5;
  if (code == 3) return 0.5;
  return 0.0;
}

// Adds the positive and negative parts of the integral of a straight piece over [a, b].
void AddPiece(double a, double fa, double b, double fb, double area[2]) {
  if (b <= a) return;
  if ((fa >= 0) == (fb >= 0) || fa == 0 || fb == 0) {
    const double mean = (fa + fb) / 2;
    (mean >= 0 ? area[0] : area[1]) += std::fabs(mean) * (b - a);
    return;
  }
  const double root = a + (b - a) * fa / (fa - fb);
  AddPiece(a, fa, root, 0.0, area);
  AddPiece(root, 0.0, b, fb, area);
}

// The four flags a search step's fetch mixes, from a numerator over 32: the near pixel of the
// pair on the edge's row weighs 21, the far one 7, and the same two on the row beyond 3 and 1.
// False for a numerator that no flags give.
bool SplitNumerator(int numerator, bool flags[4]) {
  static constexpr int kWeights[4] = {21, 7, 3, 1};
  for (int bits = 0; bits < 16; ++bits) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += (bits >> i & 1) != 0 ? kWeights[i] : 0;
    if (sum == numerator) {
      for (int i = 0; i < 4; ++i) flags[i] = (bits >> i & 1) != 0;
      return true;
    }
  }
  return false;
}

}  // namespace

void SmaaOrthogonalArea(int leftCode, int rightCode, double left, double right, double area[2]) {
  area[0] = area[1] = 0;
  const double h1 = EndHeight(leftCode);
  const double h2 = EndHeight(rightCode);
  const double length = left + right + 1;
  const double a = left;
  const double b = left + 1;
  if (h1 == 0 && h2 == 0) return;
  if (h1 == h2) {
    // U: down to the edge at the middle and back.
    const double middle = length / 2;
    const auto f = [&](double t) { return h1 * std::fabs(2 * t / length - 1); };
    AddPiece(a, f(a), std::min(b, middle), f(std::min(b, middle)), area);
    AddPiece(std::max(a, middle), f(std::max(a, middle)), b, f(b), area);
    return;
  }
  const auto f = [&](double t) { return h1 + (h2 - h1) * t / length; };
  AddPiece(a, f(a), b, f(b), area);
}

void SmaaDiagonalArea(int lowerCode, int upperCode, int lower, int upper, double area[2]) {
  // The run's single steps put their edge midpoints on one 45-degree line; an end where the
  // staircase goes on flatter or steeper moves the line there by half a step across it.
  const auto height = [](int code, double flatter) {
    return code == 1 ? flatter : code == 2 ? -flatter : 0.0;
  };
  const double h1 = height(lowerCode, -0.5);
  const double h2 = height(upperCode, 0.5);
  const double length = lower + upper + 1;
  // Heights towards the pixel's side of the line at position t along the run (0..length).
  const auto h = [&](double t) {
    t = std::clamp(t, 0.0, length);
    if (h1 != 0 && h1 == h2) return h1 * std::fabs(2 * t / length - 1);
    return h1 + (h2 - h1) * t / length;
  };
  // In the pixel's own frame, a = u + v runs across the line (0.5 on it without a bend) and
  // b = u - v along it; du dv = da db / 2.
  constexpr int kSteps = 512;
  area[0] = area[1] = 0;
  for (int k = 0; k < kSteps; ++k) {
    // The pixel: b in -1..1, a from |b| to 2 - |b|; beyond the line is a below 0.5 + h.
    const double b = -1 + (k + 0.5) * 2.0 / kSteps;
    const double line = 0.5 + h(lower + (b + 1) / 2);
    const double beyond = std::clamp(line - std::fabs(b), 0.0, 2 - 2 * std::fabs(b));
    area[0] += beyond * (2.0 / kSteps) / 2;
    // Its upper neighbour: b in 0..2, a within 1 - |b - 1| of 0; on the pixel's side is a
    // above the line.
    const double b2 = (k + 0.5) * 2.0 / kSteps;
    const double half = 1 - std::fabs(b2 - 1);
    const double line2 = 0.5 + h(lower + (b2 + 1) / 2);
    const double inside = std::clamp(half - std::max(line2, -half), 0.0, 2 * half);
    area[1] += inside * (2.0 / kSteps) / 2;
  }
}

const std::vector<uint8_t>& SmaaAreaTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> bytes(kSmaaAreaBytes, 0);
    for (int leftCode = 0; leftCode < 5; ++leftCode) {
      for (int rightCode = 0; rightCode < 5; ++rightCode) {
        // No mix of the two flags gives code 2: its row and column stay zero.
        if (leftCode == 2 || rightCode == 2) continue;
        for (uint32_t j = 0; j < kSmaaPatternSize; ++j) {
          for (uint32_t i = 0; i < kSmaaPatternSize; ++i) {
            double area[2];
            SmaaOrthogonalArea(leftCode, rightCode, static_cast<double>(i * i),
                               static_cast<double>(j * j), area);
            const size_t x = leftCode * kSmaaPatternSize + i;
            const size_t y = rightCode * kSmaaPatternSize + j;
            for (int c = 0; c < 2; ++c) {
              bytes[(y * kSmaaAreaWidth + x) * 2 + c] =
                  static_cast<uint8_t>(std::lround(std::clamp(area[c], 0.0, 1.0) * 255));
            }
          }
        }
      }
    }
    for (int lowerCode = 0; lowerCode < 4; ++lowerCode) {
      for (int upperCode = 0; upperCode < 4; ++upperCode) {
        for (uint32_t j = 0; j < kSmaaDiagonalSize; ++j) {
          for (uint32_t i = 0; i < kSmaaDiagonalSize; ++i) {
            double area[2];
            SmaaDiagonalArea(lowerCode, upperCode, static_cast<int>(i), static_cast<int>(j), area);
            const size_t x = kSmaaDiagonalX + lowerCode * kSmaaDiagonalSize + i;
            const size_t y = upperCode * kSmaaDiagonalSize + j;
            for (int c = 0; c < 2; ++c) {
              bytes[(y * kSmaaAreaWidth + x) * 2 + c] =
                  static_cast<uint8_t>(std::lround(std::clamp(area[c], 0.0, 1.0) * 255));
            }
          }
        }
      }
    }
    return bytes;
  }();
  return table;
}

int SmaaSearchEnd(bool rightward, int edgeNumerator, int crossingNumerator) {
  bool edge[4];
  bool crossing[4];
  if (!SplitNumerator(edgeNumerator, edge) || !SplitNumerator(crossingNumerator, crossing)) {
    return -1;
  }
  // A crossing on either row at a pixel's boundary towards the start ends the edge there.
  const bool crossNear = crossing[0] || crossing[2];
  const bool crossFar = crossing[1] || crossing[3];
  if (!edge[0]) return 0;
  if (rightward) {
    if (crossNear) return 0;
    return crossFar || !edge[1] ? 1 : 2;
  }
  // Leftward the near pixel's own boundary is on its far side, so it is covered either way.
  if (crossNear || !edge[1]) return 1;
  return 2;
}

const std::vector<uint8_t>& SmaaSearchTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> bytes(kSmaaSearchBytes, 0);
    for (uint32_t row = 0; row < kSmaaSearchHeight; ++row) {
      for (uint32_t column = 0; column < kSmaaSearchWidth; ++column) {
        // Row 0 gathers every numerator up to 17, none of which has the near pixel's edge.
        const int edge = row == 0 ? 0 : static_cast<int>(row) + 17;
        const int end = SmaaSearchEnd(column >= 32, edge, static_cast<int>(column % 32));
        bytes[row * kSmaaSearchWidth + column] = static_cast<uint8_t>(end > 0 ? end * 127 : 0);
      }
    }
    return bytes;
  }();
  return table;
}

}  // namespace ps2gpu
