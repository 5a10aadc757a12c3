#pragma once

// The working data of one path of an in-between picture, shared by the per-packet pass and the
// passes that follow it. Internal to the blend.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gs/gs_recording.h"
#include "gs/picture_blend.h"

namespace ps2host::blend {

struct PathBlend {
  int path = 0;
  const std::vector<uint32_t>* previousWords = nullptr;
  // The current frame's words; when the blend runs in place these are also the output, and the
  // blended packets' own words are kept in saved.
  const std::vector<uint32_t>* currentWords = nullptr;
  std::vector<GifPacket> previousPackets;
  std::vector<GifPacket> currentPackets;
  // Per current packet.
  std::vector<int64_t> counterparts;
  std::vector<BlendOutcome> outcomes;
  std::vector<uint32_t> vertexCounts;
  std::vector<uint32_t> groups;
  // Where a blended packet's current words were saved (-1: not saved).
  std::vector<int64_t> savedAt;
  std::vector<uint32_t> saved;

  // The current frame's words of current packet c, from its tag on, as they were before blending.
  const uint32_t* Current(size_t c) const {
    return savedAt[c] >= 0 ? saved.data() + savedAt[c]
                           : currentWords->data() + currentPackets[c].start;
  }
  const uint32_t* Previous(size_t p) const {
    return previousWords->data() + previousPackets[p].start;
  }
};

// The smallest and largest X and Y of a packet's XYZ quadwords.
struct Box {
  double minX = 1e300;
  double minY = 1e300;
  double maxX = -1e300;
  double maxY = -1e300;

  double Width() const { return maxX - minX; }
  double Height() const { return maxY - minY; }
};

// The box of a PACKED packet whose words start at its tag; other packets keep the empty box.
Box PacketBox(const uint32_t* words, const GifPacket& packet);

// True when inner lies inside outer grown by outer's width to the left and right and by its
// height above and below.
bool InsideGrown(const Box& inner, const Box& outer);

// The squared distance of the two boxes' centres.
double CentreDistance(const Box& a, const Box& b);

// The packet at most 8 places from index (nearer places first, the lower side first) that is
// eligible and whose box holds box grown, nearest by centre; -1 when none.
template <typename Eligible, typename BoxOf>
int64_t NearestNeighbour(int64_t index, int64_t count, const Box& box, Eligible eligible,
                         BoxOf boxOf) {
  double best = 1e300;
  int64_t winner = -1;
  for (int64_t l = 1; l <= 8; ++l) {
    for (const int64_t n : {index - l, index + l}) {
      if (n < 0 || n >= count || !eligible(n)) continue;
      const Box neighbour = boxOf(n);
      if (!InsideGrown(box, neighbour)) continue;
      const double distance = CentreDistance(box, neighbour);
      if (distance < best) {
        best = distance;
        winner = n;
      }
    }
  }
  return winner;
}

// The least-squares affine map between two point sets around their means: to - mean =
// (a b; c e) (from - mean). When solve is false, or the spread is degenerate, the map is the
// identity, which leaves the mean shift alone.
struct AffineFit {
  double fromX = 0, fromY = 0, toX = 0, toY = 0;
  double a = 1, b = 0, c = 0, e = 1;
};
AffineFit FitAffine(const MotionPoint* from, const MotionPoint* to, size_t n, bool solve);

// The passes after the per-packet pass, in their order.
void SnapPass(PathBlend& path, std::vector<uint32_t>& out, BlendStats& stats, uint32_t snap);
void CarryPass(PathBlend& path, std::vector<uint32_t>& out, BlendStats& stats, float x,
               const BlendWindow& window);
void HidePass(const PathBlend& path, std::vector<uint32_t>& out, uint32_t mask);
void AddPass(PathBlend& path, GsRecording& out, BlendStats& stats, float x,
             const BlendWindow& window);

}  // namespace ps2host::blend
