// The passes that settle what the per-packet blend left undecided: groups that blend poorly go
// back to the current frame, unmatched packets move with a blended neighbour, and the packets a
// mask selects collapse to a point.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gs/blend_path.h"
#include "gs/picture_blend.h"

namespace ps2host {
namespace {

// The matched points of one fit, kept per thread so that their capacity is reused;
// CarryPacketMotion clears both lists before filling them.
struct CarryScratch {
  std::vector<MotionPoint> source;
  std::vector<MotionPoint> target;
};

CarryScratch& Scratch() {
  thread_local CarryScratch scratch;
  return scratch;
}

// Clamping comes first so that the result fits in 16 bits and can be ORed into a word without
// touching its upper half.
uint32_t RoundCoordinate(double value) {
  if (value > 65535.0) return 65535;
  if (value < 0.0) return 0;
  return static_cast<uint32_t>(std::round(value));
}

}  // namespace

namespace blend {

Box PacketBox(const uint32_t* words, const GifPacket& packet) {
  Box box;
  if (packet.Flg() != 0) return box;
  const uint32_t nreg = packet.Nreg();
  const uint32_t quadwords = packet.Nloop() * nreg;
  for (uint32_t q = 0; q < quadwords; ++q) {
    if (!IsXyzDescriptor(packet.Descriptor(q % nreg))) continue;
    // The tag takes the first four words, so quadword q starts at word 4 + 4q. With three
    // descriptors, quadword 7 is descriptor 1 of loop 2, counting from 0.
    const uint32_t* quadword = words + 4 + 4 * q;
    const double x = quadword[0] & 0xFFFF, y = quadword[1] & 0xFFFF;
    box.minX = std::min(box.minX, x);
    box.maxX = std::max(box.maxX, x);
    box.minY = std::min(box.minY, y);
    box.maxY = std::max(box.maxY, y);
  }
  return box;
}

// An outer X range of 100 to 200 admits inner ranges within 0 to 300, limits included. An empty
// outer box has a width of -2e300, which pushes its limits past each other, so it admits nothing.
bool InsideGrown(const Box& inner, const Box& outer) {
  const double width = outer.Width(), height = outer.Height();
  return !(outer.minX - width > inner.minX) && !(inner.maxX > outer.maxX + width) &&
         !(outer.minY - height > inner.minY) && !(inner.maxY > outer.maxY + height);
}

double CentreDistance(const Box& a, const Box& b) {
  const double dx = (a.minX + a.maxX - b.minX - b.maxX) / 2;
  const double dy = (a.minY + a.maxY - b.minY - b.maxY) / 2;
  return dx * dx + dy * dy;
}

// The first sweep weighs each group by vertices and the second judges packets against the finished
// sums, so marking one packet Snapped does not change the verdict on the rest of its group.
void SnapPass(PathBlend& path, std::vector<uint32_t>& out, BlendStats& stats, uint32_t snap) {
  if (snap == 0) return;
  const size_t count = path.currentPackets.size();
  if (count == 0) return;
  // The last packet's group sizes both tallies, so no earlier packet may have a higher group
  // number.
  const uint32_t groups = path.groups[count - 1] + 1;
  std::vector<uint64_t> total(groups, 0), settled(groups, 0);
  for (size_t c = 0; c < count; ++c) {
    total[path.groups[c]] += path.vertexCounts[c];
    if (path.outcomes[c] == BlendOutcome::Blended || path.outcomes[c] == BlendOutcome::Still) {
      settled[path.groups[c]] += path.vertexCounts[c];
    }
  }
  for (size_t c = 0; c < count; ++c) {
    const uint32_t v = path.vertexCounts[c];
    const uint32_t g = path.groups[c];
    // With snap 70 and a group of 10 vertices, 7 settled ones give 700 >= 700 and keep the blend,
    // while 6 give 600 and lose it. Packets without vertices keep their outcome.
    if (v == 0 || settled[g] * 100 >= uint64_t{snap} * total[g]) continue;
    if (path.outcomes[c] == BlendOutcome::Blended) {
      const GifPacket& packet = path.currentPackets[c];
      // Current() must return the words from before the blend. When out is also the current
      // frame's storage, that depends on the copy recorded in savedAt.
      std::memcpy(out.data() + packet.start, path.Current(c), size_t{packet.size} * 4);
      stats.blended -= v;
    }
    stats.snapped += v;
    // Still and unblended packets of a poor group are marked too, which keeps the later CarryPass
    // from moving them.
    path.outcomes[c] = BlendOutcome::Snapped;
  }
}

// Boxes are measured on the current frame's own words, not on out, so a neighbour that has already
// been blended does not shift the search. A carried packet is not Blended, so its motion is never
// handed on to another packet.
void CarryPass(PathBlend& path, std::vector<uint32_t>& out, BlendStats& stats, float x,
               const BlendWindow& window) {
  const int64_t count = static_cast<int64_t>(path.currentPackets.size());
  for (int64_t j = 0; j < count; ++j) {
    if (path.outcomes[j] != BlendOutcome::Unblended) continue;
    const Box box = PacketBox(path.Current(j), path.currentPackets[j]);
    const int64_t winner = NearestNeighbour(
        j, count, box,
        [&](int64_t n) {
          return path.outcomes[n] == BlendOutcome::Blended && path.groups[n] == path.groups[j];
        },
        [&](int64_t n) { return PacketBox(path.Current(n), path.currentPackets[n]); });
    if (winner < 0) continue;
    const GifPacket& victim = path.currentPackets[j];
    // The fit maps current positions to previous ones: x = 0 puts the victim where that motion
    // would have had it before, and x = 1 leaves it in place. The winner's counterpart is used as
    // an index unchecked, so a Blended packet must have one.
    if (CarryPacketMotion(path.Previous(static_cast<size_t>(path.counterparts[winner])),
                          path.Current(winner), path.currentPackets[winner],
                          out.data() + victim.start, victim, x, window)) {
      path.outcomes[j] = BlendOutcome::Carried;
      // This counts packets, whereas blended and snapped count vertices.
      ++stats.carried;
    }
  }
}

void HidePass(const PathBlend& path, std::vector<uint32_t>& out, uint32_t mask) {
  for (size_t c = 0; c < path.currentPackets.size(); ++c) {
    if ((static_cast<uint32_t>(path.outcomes[c]) & mask) == 0) continue;
    const GifPacket& packet = path.currentPackets[c];
    if (packet.Flg() != 0) continue;
    const uint32_t nreg = packet.Nreg();
    const uint32_t quadwords = packet.Nloop() * nreg;
    uint32_t* first = nullptr;
    for (uint32_t q = 0; q < quadwords; ++q) {
      if (!IsXyzDescriptor(packet.Descriptor(q % nreg))) continue;
      uint32_t* quadword = out.data() + packet.start + 4 + 4 * q;
      if (first == nullptr) {
        first = quadword;
        continue;
      }
      // Only X and Y are overwritten. Words 2 and 3 and the packet's length stay, so nothing that
      // refers to positions in the stream has to change.
      quadword[0] = first[0];
      quadword[1] = first[1];
    }
  }
}

}  // namespace blend

// Fits a map from source to target over the reference's vertices, then moves the victim along it.
// Both pointers start at a tag and must share the reference's layout. A reference without vertices
// gives false.
bool CarryPacketMotion(const uint32_t* target, const uint32_t* source, const GifPacket& reference,
                       uint32_t* victim, const GifPacket& victimPacket, float t,
                       const BlendWindow& window) {
  CarryScratch& scratch = Scratch();
  scratch.source.clear();
  scratch.target.clear();
  if (reference.Flg() == 0) {
    const uint32_t nreg = reference.Nreg();
    const uint32_t quadwords = reference.Nloop() * nreg;
    for (uint32_t q = 0; q < quadwords; ++q) {
      if (!IsXyzDescriptor(reference.Descriptor(q % nreg))) continue;
      const uint32_t* s = source + 4 + 4 * q;
      const uint32_t* d = target + 4 + 4 * q;
      scratch.source.push_back(
          {static_cast<double>(s[0] & 0xFFFF), static_cast<double>(s[1] & 0xFFFF)});
      scratch.target.push_back(
          {static_cast<double>(d[0] & 0xFFFF), static_cast<double>(d[1] & 0xFFFF)});
    }
  }
  const size_t n = scratch.source.size();
  if (n == 0) return false;
  // Three points are the fewest that can fix an affine map; one or two give only the mean shift.
  const blend::AffineFit fit =
      blend::FitAffine(scratch.source.data(), scratch.target.data(), n, n >= 3);
  // A victim with nothing to move still succeeds, and CarryPass then marks it Carried with its
  // words unchanged.
  if (victimPacket.Flg() != 0) return true;
  const uint32_t nreg = victimPacket.Nreg();
  const uint32_t quadwords = victimPacket.Nloop() * nreg;
  if (quadwords == 0) return true;
  // Coordinates have four fraction bits, so a jump of 32 pixels allows 512 units on each axis.
  const double limit = double{window.jump} * 16.0;
  const auto predict = [&](const uint32_t* quadword, double& px, double& py) {
    const double dx = static_cast<double>(quadword[0] & 0xFFFF) - fit.fromX;
    const double dy = static_cast<double>(quadword[1] & 0xFFFF) - fit.fromY;
    px = fit.toX + fit.a * dx + fit.b * dy;
    py = fit.toY + fit.c * dx + fit.e * dy;
  };
  // Every vertex is checked before any moves, so that a refused victim stays whole.
  for (uint32_t q = 0; q < quadwords; ++q) {
    if (!IsXyzDescriptor(victimPacket.Descriptor(q % nreg))) continue;
    const uint32_t* quadword = victim + 4 + 4 * q;
    double px, py;
    predict(quadword, px, py);
    if (std::fabs(px - (quadword[0] & 0xFFFF)) > limit ||
        std::fabs(py - (quadword[1] & 0xFFFF)) > limit) {
      return false;
    }
  }
  const double weight = t;
  for (uint32_t q = 0; q < quadwords; ++q) {
    if (!IsXyzDescriptor(victimPacket.Descriptor(q % nreg))) continue;
    uint32_t* quadword = victim + 4 + 4 * q;
    double px, py;
    predict(quadword, px, py);
    const double x = quadword[0] & 0xFFFF, y = quadword[1] & 0xFFFF;
    // The weight is the share of the old position that remains: from 1000 with a prediction of
    // 1100, a weight of 0.25 gives 1100 - 100 * 0.25 = 1075.
    quadword[0] = (quadword[0] & ~0xFFFFu) | RoundCoordinate(px + (x - px) * weight);
    quadword[1] = (quadword[1] & ~0xFFFFu) | RoundCoordinate(py + (y - py) * weight);
  }
  return true;
}

}  // namespace ps2host
