// The two lookup tables of the SMAA passes, made by our own code from their geometric meaning:
// the area under the reconstructed edge for each pattern of crossing edges and pair of distances,
// and the end distance of each pair of bilinearly fetched edges in a search step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ps2gpu {

constexpr uint32_t kSmaaAreaWidth = 160;
constexpr uint32_t kSmaaAreaHeight = 560;
constexpr uint32_t kSmaaSearchWidth = 64;
constexpr uint32_t kSmaaSearchHeight = 16;
constexpr size_t kSmaaAreaBytes = kSmaaAreaWidth * kSmaaAreaHeight * 2;
constexpr size_t kSmaaSearchBytes = kSmaaSearchWidth * kSmaaSearchHeight;

// Orthogonal areas fill the left 80 x 80 of each 80-row block: a 5 x 5 grid of patterns, the
// crossing edges at the left end choosing the column and at the right end the row, each encoded
// as 4 x (0.25 up + 0.75 down) so 0 none, 1 up, 3 down, 4 both. Inside a pattern, texel (i, j)
// holds the areas for left distance i*i and right distance j*j (the passes index by square roots).
constexpr uint32_t kSmaaPatternSize = 16;

// The area of one pixel's column under the edge line reconstructed for the crossing edges at its
// two ends (codes as above) and its distances to them: [0] on the pixel's own side of the edge,
// [1] on the far side. Exact, before rounding to bytes.
void SmaaOrthogonalArea(int leftCode, int rightCode, double left, double right, double area[2]);

// Diagonal areas fill x 80..159 of the first 80 rows: a 4 x 4 grid of 20 x 20 patterns for a
// staircase of single steps along the "/" diagonal through the pixel's top-left corner. The
// column comes from the lower-left end, the row from the upper-right end, each coded 1 when the
// staircase goes on flatter there, 2 when steeper, 0 or 3 when neither tells; inside a pattern,
// texel (i, j) holds the areas for i pixels of the run towards the lower left and j towards the
// upper right. The "\" diagonal through the top-right corner reads the same table mirrored.
constexpr uint32_t kSmaaDiagonalSize = 20;
constexpr uint32_t kSmaaDiagonalX = 80;

// The area of the pixel beyond the reconstructed diagonal line ([0]) and of its upper neighbour
// on the pixel's side of it ([1]), for the end codes and distances above.
void SmaaDiagonalArea(int lowerCode, int upperCode, int lower, int upper, double area[2]);

// 160 x 560 RG8 rows, top first: the orthogonal and diagonal blocks for no subsample offset are
// filled; the blocks for other subsample offsets (rows 80 on) stay zero.
const std::vector<uint8_t>& SmaaAreaTable();

// The value a search step's bilinear fetch of two edge pixels leads to: a search ends at the
// fetched pair; `rightward` says which way. Numerators over 32 of the edge and crossing channels;
// returns how many of the pair's pixels the edge still covers past the last full step (0..2), or
// -1 for a numerator no set of edges gives.
int SmaaSearchEnd(bool rightward, int edgeNumerator, int crossingNumerator);

// 64 x 16 R8: column = 32 x rightward + min(crossing numerator, 31), row = the edge numerator less
// 17, clamped to 0..15; each byte is 127 x the end value (zero where no edges give the index).
const std::vector<uint8_t>& SmaaSearchTable();

}  // namespace ps2gpu
