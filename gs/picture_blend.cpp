/*
 * Builds the GIF words of a picture between two recorded frames. BlendPictures takes the three
 * paths in turn: it splits both frames into packets, pairs them by key, and sends pairs with
 * vertices through the stillness, jump and motion tests before BlendPacket writes the moved
 * vertices. Whatever is not written keeps the current frame's words, because out starts as a copy
 * of current or is current itself. The packet loop records its results in one PathBlend, which the
 * snap, carry, hide and add passes then receive in that order.
 */
#include "gs/picture_blend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "gs/blend_knobs.h"
#include "gs/blend_path.h"
#include "gs/packet_matching.h"

namespace ps2host {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using Point = MotionPoint;

// Kept per thread so that their capacity carries from call to call.
struct BlendScratch {
  // The blend position in 1/256 steps, from 0 (previous) to 256 (current).
  int32_t weight = 0;
  std::vector<Point> previousPoints;
  std::vector<Point> currentPoints;
  // Its word pointers are set anew for each path and refer to the caller's recordings, so they
  // mean nothing once BlendPictures has returned.
  blend::PathBlend path;
};

// Returns the same object for every call on a thread, so a nested BlendPictures on that thread
// would overwrite the outer call's state.
BlendScratch& Scratch() {
  thread_local BlendScratch scratch;
  return scratch;
}

// Reinterprets the bits rather than converting the number: 0x3F800000 gives 1.0. The memcpy does
// this without breaking the aliasing rules.
float AsFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

// Adding 128 rounds to the nearest integer, with halves going up: 10 to 13 at weight 128 gives 10
// + (512 >> 8) = 12, and 13 to 10 gives 13 + (-256 >> 8) = 12 too. Weights 0 and 256 return
// previous and current exactly.
int64_t IntegerBlend(int64_t previous, int64_t current, int64_t weight) {
  // An arithmetic shift floors, as the blend asks, for negative differences too.
  return previous + (((current - previous) * weight + 128) >> 8);
}

// Replaces count bits at first of word with the blend of the two words' fields.
uint32_t BlendField(uint32_t previous, uint32_t current, int first, int count, int64_t weight) {
  // A 32-bit shift by 32 is undefined, hence the separate case for a full word. The fields are
  // widened to 64 bits because a 32-bit difference times the weight would overflow.
  const uint32_t mask = (count == 32 ? ~0u : ((1u << count) - 1)) << first;
  const int64_t p = (previous & mask) >> first;
  const int64_t c = (current & mask) >> first;
  const uint32_t blended = static_cast<uint32_t>(IntegerBlend(p, c, weight)) << first;
  return (current & ~mask) | (blended & mask);
}

// Bases of one path's words, to which a packet's start is added. When blending in place, current
// and out are the same memory, so a value needed after a write has to be read before it.
struct PathWords {
  const uint32_t* previous;
  const uint32_t* current;
  uint32_t* out;
};

bool InsideWindow(const BlendWindow& window, uint32_t x, uint32_t y) {
  return x >= window.x0 && x <= window.x1 && y >= window.y0 && y <= window.y1;
}

uint32_t QuadwordX(const uint32_t* quadword) { return quadword[0] & 0xFFFF; }
uint32_t QuadwordY(const uint32_t* quadword) { return quadword[1] & 0xFFFF; }

// The data quadword q of a packet.
const uint32_t* DataQuadword(const uint32_t* words, const GifPacket& packet, uint32_t q) {
  // The 4 skips the packet's tag: quadword 2 of a packet starting at word 100 is at word 112.
  return words + packet.start + 4 + 4 * q;
}

// False when the packet must stay as the current frame's: its PRIM or A+D data differ, or a
// vertex on the picture moves further than the jump.
bool PassesJumpTest(const GifPacket& previous, const GifPacket& current, const PathWords& words,
                    const BlendWindow& window) {
  // Both packets are walked with the current one's layout, so the pair must agree in NLOOP, NREG
  // and descriptors.
  const uint32_t nreg = current.Nreg();
  const uint32_t quadwords = current.Nloop() * nreg;
  // The jump is in pixels and the coordinates are in sixteenths, so the default of 256 becomes
  // 4096.
  const float limit = window.jump * 16.0f;
  for (uint32_t q = 0; q < quadwords; ++q) {
    const uint32_t descriptor = current.Descriptor(q % nreg);
    const uint32_t* p = DataQuadword(words.previous, previous, q);
    const uint32_t* c = DataQuadword(words.current, current, q);
    if (descriptor == 0 || descriptor == 14) {
      if (std::memcmp(p, c, 16) != 0) return false;
      continue;
    }
    if (!IsXyzDescriptor(descriptor)) continue;
    const uint32_t xp = QuadwordX(p), yp = QuadwordY(p), xc = QuadwordX(c), yc = QuadwordY(c);
    const bool far = std::fabs(static_cast<float>(xp) - static_cast<float>(xc)) > limit ||
                     std::fabs(static_cast<float>(yp) - static_cast<float>(yc)) > limit;
    // One end inside the window is enough to fail the packet. A long move with both ends outside
    // is accepted here, and BlendPacket handles the case where it sweeps across the window.
    if (far && (InsideWindow(window, xp, yp) || InsideWindow(window, xc, yc))) return false;
  }
  return true;
}

// True when the vertices on the picture move as one affine motion, within a quarter of their
// mean move or 4 pixels.
bool PassesMotionTest(const GifPacket& previous, const GifPacket& current, const PathWords& words,
                      const BlendWindow& window, BlendScratch& scratch) {
  std::vector<Point>& before = scratch.previousPoints;
  std::vector<Point>& after = scratch.currentPoints;
  before.clear();
  after.clear();
  const uint32_t nreg = current.Nreg();
  const uint32_t quadwords = current.Nloop() * nreg;
  for (uint32_t q = 0; q < quadwords; ++q) {
    if (!IsXyzDescriptor(current.Descriptor(q % nreg))) continue;
    const uint32_t* p = DataQuadword(words.previous, previous, q);
    const uint32_t* c = DataQuadword(words.current, current, q);
    const uint32_t xp = QuadwordX(p), yp = QuadwordY(p), xc = QuadwordX(c), yc = QuadwordY(c);
    // Skipping the vertex for both lists at once keeps before[i] and after[i] the same vertex.
    if (!InsideWindow(window, xp, yp) && !InsideWindow(window, xc, yc)) continue;
    before.push_back({static_cast<double>(xp), static_cast<double>(yp)});
    after.push_back({static_cast<double>(xc), static_cast<double>(yc)});
  }
  // An affine map can take three points that are not in line to any other three exactly, so a fit
  // to so few proves nothing and they pass.
  return before.size() <= 3 || FitMotion(before.data(), after.data(), before.size()).passes;
}

// Blends a screen coordinate along a straight line in space rather than on the screen. Dividing
// the offset from the centre by its Q undoes the projection, the results are blended linearly, and
// the blended Q projects them again. Offsets of 100 at Q = 1 and 40 at Q = 0.5, halfway, give (100
// + 80) / 2 = 90, times 2/3 = 60, where a plain average gives 70.
uint32_t PerspectiveCoordinate(double centre, double q, double rp, double rc, uint32_t p,
                               uint32_t c, double x) {
  const double dp = (static_cast<double>(p) - centre) * rp;
  const double dc = (static_cast<double>(c) - centre) * rc;
  const double value = centre + q * (dp + (dc - dp) * x);
  // The result is merged into the low half of a word, so it must stay within 16 bits. Negative
  // values are raised to 0 because converting them to unsigned would be undefined.
  if (value > 65535.0) return 65535;
  return static_cast<uint32_t>(std::max(value, 0.0) + 0.5);
}

// Blends one matched packet's vertex data into out.
void BlendPacket(const GifPacket& previous, const GifPacket& current, const PathWords& words,
                 const BlendWindow& window, float x, int64_t weight) {
  const uint32_t nreg = current.Nreg();
  int64_t stIndex = -1;
  for (uint32_t i = 0; i < nreg; ++i) {
    // If the register list has several ST entries, the last one supplies Q for the whole loop.
    if (current.Descriptor(i) == 2) stIndex = i;
  }
  // The window's middle serves as the projection centre. Converting to double first keeps the sum
  // from wrapping.
  const double cx = (static_cast<double>(window.x0) + window.x1) / 2;
  const double cy = (static_cast<double>(window.y0) + window.y1) / 2;
  const double xd = x;
  bool perspective = false;
  float qp = 0, qc = 0;
  double rp = 0, rc = 0, qBlend = 0;
  for (uint32_t loop = 0; loop < current.Nloop(); ++loop) {
    if (stIndex >= 0) {
      const uint32_t q = loop * nreg + static_cast<uint32_t>(stIndex);
      // Both Q values are fetched before the registers of this loop are handled, since writing ST
      // in place replaces the current Q that the position still needs.
      qp = AsFloat(DataQuadword(words.previous, previous, q)[2]);
      qc = AsFloat(DataQuadword(words.current, current, q)[2]);
      // The limits keep the reciprocals finite, and a NaN fails the comparisons. Such a loop is
      // blended linearly on the screen instead.
      perspective = qc < 1e9f && qp < 1e9f && qp > 1e-9f && qc > 1e-9f;
      if (perspective) {
        rp = 1.0 / qp;
        rc = 1.0 / qc;
        // The reciprocal of Q is what changes linearly: Q = 1 and Q = 0.5 give 1 / 1.5 = 0.667
        // halfway, not 0.75.
        qBlend = 1.0 / (rp + (rc - rp) * xd);
      }
    }
    for (uint32_t i = 0; i < nreg; ++i) {
      const uint32_t q = loop * nreg + i;
      const uint32_t* p = DataQuadword(words.previous, previous, q);
      const uint32_t* c = DataQuadword(words.current, current, q);
      uint32_t* o = words.out + current.start + 4 + 4 * q;
      // Read before writing: out may be the current packet itself.
      uint32_t cw[4];
      std::memcpy(cw, c, 16);
      const uint32_t descriptor = current.Descriptor(i);
      switch (descriptor) {
        case 1:
          for (int w = 0; w < 4; ++w) o[w] = BlendField(p[w], cw[w], 0, 8, weight);
          break;
        case 2:
          if (perspective) {
            // S and T are rescaled from the current Q to the blended one, so S/Q and T/Q stay the
            // current frame's texture coordinates. The previous S and T play no part.
            const double sc = AsFloat(cw[0]), tc = AsFloat(cw[1]);
            o[0] = FloatBits(static_cast<float>(sc / qc * qBlend));
            o[1] = FloatBits(static_cast<float>(tc / qc * qBlend));
            o[2] = FloatBits(static_cast<float>(qBlend));
          } else {
            for (int w = 0; w < 3; ++w) {
              // Float fields use x itself, while integer fields use the weight in 1/256 steps.
              const float from = AsFloat(p[w]);
              o[w] = FloatBits(from + (AsFloat(cw[w]) - from) * x);
            }
          }
          break;
        case 3:
          o[0] = BlendField(p[0], cw[0], 0, 14, weight);
          o[1] = BlendField(p[1], cw[1], 0, 14, weight);
          break;
        case 10:
          o[3] = BlendField(p[3], cw[3], 4, 8, weight);
          break;
        case 4:
        case 5:
        case 12:
        case 13: {
          // The fogged formats hold 24 bits of Z from bit 4 of word 2 and the fog in bits 4 to 11
          // of word 3. The others use all of word 2 for Z. The remaining bits of word 3, including
          // the one that suppresses drawing, stay as in the current frame.
          const bool fogged = descriptor == 4 || descriptor == 12;
          const uint32_t xp = QuadwordX(p), yp = QuadwordY(p);
          const uint32_t xc = QuadwordX(cw), yc = QuadwordY(cw);
          if (stIndex >= 0 && qp > 0 && qc > 0) {
            const bool crosses =
                (xp < window.x0 && xc > window.x1) || (xp > window.x1 && xc < window.x0) ||
                (yp < window.y0 && yc > window.y1) || (yp > window.y1 && yc < window.y0);
            // A vertex that passes from beyond one edge to beyond the opposite one keeps its
            // current position, depth and fog, which out already holds.
            if (crosses) break;
          }
          if (!perspective) {
            o[0] = BlendField(p[0], cw[0], 0, 16, weight);
            o[1] = BlendField(p[1], cw[1], 0, 16, weight);
            o[2] = fogged ? BlendField(p[2], cw[2], 4, 24, weight)
                          : BlendField(p[2], cw[2], 0, 32, weight);
            if (fogged) o[3] = BlendField(p[3], cw[3], 4, 8, weight);
            break;
          }
          o[0] = (cw[0] & ~0xFFFFu) | PerspectiveCoordinate(cx, qBlend, rp, rc, xp, xc, xd);
          o[1] = (cw[1] & ~0xFFFFu) | PerspectiveCoordinate(cy, qBlend, rp, rc, yp, yc, xd);
          const double qpd = qp, qcd = qc;
          // Depth after a perspective divide is linear in Q, not in x, so t is how far the blended
          // Q has come. With Q from 1 to 0.5 and x = 0.5, t = (0.667 - 1) / (0.5 - 1) = 0.667.
          // Nearly equal Q values would make this 0/0, so x is used then.
          const double t =
              std::fabs(qcd - qpd) > std::max(qcd, qpd) * 1e-12 ? (qBlend - qpd) / (qcd - qpd) : xd;
          const double zp = fogged ? (p[2] >> 4) & 0xFFFFFF : p[2];
          const double zc = fogged ? (cw[2] >> 4) & 0xFFFFFF : cw[2];
          const double bound = fogged ? 16777215.0 : 4294967295.0;
          const double z = zp + (zc - zp) * t;
          // Doubles hold a 32-bit Z exactly. The bound is tested before rounding so that the
          // conversion cannot exceed the field.
          const uint32_t stored = z > bound
                                      ? static_cast<uint32_t>(bound)
                                      : static_cast<uint32_t>(std::floor(std::max(z, 0.0) + 0.5));
          if (fogged) {
            o[2] = (cw[2] & ~(0xFFFFFFu << 4)) | (stored << 4);
            o[3] = BlendField(p[3], cw[3], 4, 8, weight);
          } else {
            o[2] = stored;
          }
          break;
        }
        default:
          // Other registers keep the current words. For PRIM and A+D the jump test has already
          // required both frames to agree.
          break;
      }
    }
  }
}

}  // namespace

namespace blend {

// Finds the least-squares affine map between two point lists, taken relative to their means. With
// solve false just the means are filled in, and with n = 0 the default fit is returned.
AffineFit FitAffine(const MotionPoint* from, const MotionPoint* to, size_t n, bool solve) {
  AffineFit fit;
  if (n == 0) return fit;
  for (size_t i = 0; i < n; ++i) {
    fit.fromX += from[i].x;
    fit.fromY += from[i].y;
    fit.toX += to[i].x;
    fit.toY += to[i].y;
  }
  fit.fromX /= n;
  fit.fromY /= n;
  fit.toX /= n;
  fit.toY /= n;
  if (!solve) return fit;
  // The x and y outputs are separate least-squares problems with the same 2 by 2 matrix (sxx sxy;
  // sxy syy), so one determinant solves both.
  double sxx = 0, syy = 0, sxy = 0, sxa = 0, sya = 0, sxb = 0, syb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double dxp = from[i].x - fit.fromX, dyp = from[i].y - fit.fromY;
    const double dxc = to[i].x - fit.toX, dyc = to[i].y - fit.toY;
    sxx += dxp * dxp;
    syy += dyp * dyp;
    sxy += dxp * dyp;
    sxa += dxp * dxc;
    sya += dyp * dxc;
    sxb += dxp * dyc;
    syb += dyp * dyc;
  }
  // The points (0,0), (16,16), (32,32) give sxx = syy = sxy = 512 and det = 0. The second bound
  // below is relative to the squared spread, so it also catches large but nearly straight sets.
  const double det = sxx * syy - sxy * sxy;
  // A degenerate spread (all points on a line) gets the mean shift alone.
  if (det > 1 && det > 0.000001 * (sxx + syy) * (sxx + syy)) {
    fit.a = (sxa * syy - sya * sxy) / det;
    fit.b = (sya * sxx - sxa * sxy) / det;
    fit.c = (sxb * syy - syb * sxy) / det;
    fit.e = (syb * sxx - sxb * sxy) / det;
  }
  return fit;
}

}  // namespace blend

MotionFit FitMotion(const MotionPoint* before, const MotionPoint* after, size_t n) {
  MotionFit fit;
  // Up to three points leave the default result, which passes.
  if (n <= 3) return fit;
  const blend::AffineFit affine = blend::FitAffine(before, after, n, true);
  fit.a = affine.a;
  fit.b = affine.b;
  fit.c = affine.c;
  fit.e = affine.e;
  for (size_t i = 0; i < n; ++i) {
    const double dxp = before[i].x - affine.fromX, dyp = before[i].y - affine.fromY;
    const double px = affine.toX + fit.a * dxp + fit.b * dyp;
    const double py = affine.toY + fit.c * dxp + fit.e * dyp;
    fit.r = std::max({fit.r, std::fabs(px - after[i].x), std::fabs(py - after[i].y)});
    fit.moved += std::max(std::fabs(before[i].x - after[i].x), std::fabs(before[i].y - after[i].y));
  }
  // The 64 is 4 pixels in sixteenths. A mean move of 400 allows a miss of 100, while a mean move
  // of 100 would allow just 25 and gets 64.
  fit.passes = fit.r <= std::max(0.25 * fit.moved / static_cast<double>(n), 64.0);
  return fit;
}

BlendWindow BlendWindow::FromOffset(uint64_t xyoffset) {
  const int64_t ofx = static_cast<int64_t>(xyoffset & 0xFFFF);
  const int64_t ofy = static_cast<int64_t>((xyoffset >> 32) & 0xFFFF);
  BlendWindow window;
  // The offsets are signed so that subtracting 64 pixels (1024) near the origin stops at 0 instead
  // of wrapping: an offset of 500 gives 0.
  window.x0 = static_cast<uint32_t>(std::max<int64_t>(ofx - 1024, 0));
  window.y0 = static_cast<uint32_t>(std::max<int64_t>(ofy - 1024, 0));
  window.x1 = static_cast<uint32_t>(ofx + 0x2C00);
  window.y1 = static_cast<uint32_t>(ofy + 8192);
  return window;
}

BlendStats& BlendPictures(BlendStats& stats, const GsRecording& previous,
                          const GsRecording& current, float x, GsRecording& out,
                          const BlendWindow& window) {
  stats = BlendStats();
  BlendScratch& scratch = Scratch();
  const float clamped = x > 1.0f ? 1.0f : x < 0.0f ? 0.0f : x;
  // x = 0.5 gives 128. The clamp keeps integer blends between their two inputs, so a result cannot
  // outgrow its bit field.
  scratch.weight = static_cast<int32_t>(std::round(clamped * 256.0f));
  const int64_t weight = scratch.weight;
  const BlendKnobs& knobs = TheBlendKnobs();

  const Clock::time_point copyStart = Clock::now();
  const bool inPlace = &out == &current;
  if (!inPlace) out = current;
  stats.copy = Milliseconds(copyStart, Clock::now());

  PacketMatcher matcher;
  blend::PathBlend& work = scratch.path;
  for (int path = 1; path <= 3; ++path) {
    const Clock::time_point alignStart = Clock::now();
    work.path = path;
    work.previousWords = &previous.PathWords(path);
    work.currentWords = &current.PathWords(path);
    std::vector<GifPacket>& previousPackets = work.previousPackets;
    std::vector<GifPacket>& currentPackets = work.currentPackets;
    previousPackets.clear();
    currentPackets.clear();
    SplitGifPackets(*work.previousWords, previousPackets);
    SplitGifPackets(*work.currentWords, currentPackets);
    stats.packets += static_cast<uint32_t>(currentPackets.size());
    matcher.previous.clear();
    matcher.current.clear();
    matcher.pairs.clear();
    // Keys are pushed in packet order, so the indexes in matcher.pairs are valid for the packet
    // vectors too.
    for (const GifPacket& packet : previousPackets)
      matcher.previous.push_back(PacketKey::Of(packet));
    for (const GifPacket& packet : currentPackets) matcher.current.push_back(PacketKey::Of(packet));
    matcher.MatchPackets(0, static_cast<uint32_t>(previousPackets.size()), 0,
                         static_cast<uint32_t>(currentPackets.size()));
    const Clock::time_point alignEnd = Clock::now();
    stats.align += Milliseconds(alignStart, alignEnd);

    const size_t count = currentPackets.size();
    // A counterpart of -1 means unmatched, and a savedAt of -1 means that no original words were
    // kept.
    work.counterparts.assign(count, -1);
    work.outcomes.assign(count, BlendOutcome::None);
    work.vertexCounts.assign(count, 0);
    work.groups.assign(count, 0);
    work.savedAt.assign(count, -1);
    work.saved.clear();
    for (const auto& [p, c] : matcher.pairs) work.counterparts[c] = p;

    std::vector<uint32_t>& outWords = out.PathWords(path);
    // The pointers are taken after the copy into out, which may have moved its storage.
    const PathWords words{work.previousWords->data(), work.currentWords->data(), outWords.data()};
    uint32_t group = 0;
    for (size_t c = 0; c < count; ++c) {
      const GifPacket& packet = currentPackets[c];
      const uint32_t v = packet.VertexCount();
      work.vertexCounts[c] = v;
      work.groups[c] = group;
      if (v == 0) {
        if (work.counterparts[c] >= 0) ++stats.matched;
        // IMAGE packets do not end a group.
        if (packet.Flg() != 2) ++group;
        continue;
      }
      if (work.counterparts[c] < 0) {
        work.outcomes[c] = BlendOutcome::Unblended;
        continue;
      }
      ++stats.matched;
      const GifPacket& counterpart = previousPackets[static_cast<size_t>(work.counterparts[c])];
      // The comparison covers the tag as well as the data. Identical packets need no write and
      // skip the costlier tests.
      if (std::memcmp(words.previous + counterpart.start, words.current + packet.start,
                      size_t{packet.size} * 4) == 0) {
        stats.still += v;
        work.outcomes[c] = BlendOutcome::Still;
      } else if (!PassesJumpTest(counterpart, packet, words, window)) {
        ++stats.jumped;
        stats.jumpedVertices += v;
        work.outcomes[c] = BlendOutcome::Jumped;
      } else if (!PassesMotionTest(counterpart, packet, words, window, scratch)) {
        ++stats.loose;
        work.outcomes[c] = BlendOutcome::Unblended;
      } else {
        // In place the blend overwrites the current words, which the later passes still read.
        if (inPlace) {
          // An offset is stored rather than a pointer because saved may reallocate as it grows.
          // The words must be copied before BlendPacket overwrites them.
          work.savedAt[c] = static_cast<int64_t>(work.saved.size());
          work.saved.insert(work.saved.end(), words.current + packet.start,
                            words.current + packet.start + packet.size);
        }
        BlendPacket(counterpart, packet, words, window, x, weight);
        stats.blended += v;
        work.outcomes[c] = BlendOutcome::Blended;
      }
    }
    const Clock::time_point passEnd = Clock::now();
    stats.packetPass += Milliseconds(alignEnd, passEnd);

    // The passes take the outcomes, groups and saved words gathered above, so they must come after
    // the packet loop.
    blend::SnapPass(work, outWords, stats, knobs.snap);
    const Clock::time_point snapEnd = Clock::now();
    stats.snap += Milliseconds(passEnd, snapEnd);
    blend::CarryPass(work, outWords, stats, x, window);
    if (knobs.hide != 0) blend::HidePass(work, outWords, knobs.hide);
    const Clock::time_point carryEnd = Clock::now();
    stats.carry += Milliseconds(snapEnd, carryEnd);
    // A hide mask that selects Added, such as 32, turns the add pass off altogether.
    if (knobs.add && (knobs.hide & static_cast<uint32_t>(BlendOutcome::Added)) == 0) {
      blend::AddPass(work, out, stats, x, window);
    }
    const Clock::time_point addEnd = Clock::now();
    stats.add += Milliseconds(carryEnd, addEnd);
    // This total covers the packet, snap, carry and add times, with hiding counted under carry.
    // Alignment and copying are not part of it.
    stats.blend += Milliseconds(alignEnd, addEnd);
    for (const uint32_t v : work.vertexCounts) stats.vertices += v;
  }
  return stats;
}

}  // namespace ps2host
