#pragma once

#include <cstddef>
#include <cstdint>

#include "gs/gs_recording.h"

namespace ps2host {

// Where vertices count as on the picture, in GS primitive coordinates (1/16 pixel), bounds
// inclusive, and the largest move in pixels that still counts as motion.
struct BlendWindow {
  float jump = 256.0f;
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t x1 = 0xFFFF;
  uint32_t y1 = 0xFFFF;

  // The picture area around a context's XYOFFSET: from 64 pixels left of and above the offset to
  // 704 pixels right of and 512 pixels below it.
  static BlendWindow FromOffset(uint64_t xyoffset);
};

struct BlendStats {
  uint32_t packets = 0;
  uint32_t matched = 0;
  uint32_t jumped = 0;
  uint32_t vertices = 0;
  uint32_t blended = 0;
  uint32_t still = 0;
  uint32_t jumpedVertices = 0;
  uint32_t carried = 0;
  uint32_t snapped = 0;
  uint32_t added = 0;
  uint32_t loose = 0;
  // Milliseconds.
  double copy = 0;
  double align = 0;
  double blend = 0;
  double packetPass = 0;
  double snap = 0;
  double carry = 0;
  double add = 0;
};

// What became of one current packet; bits, so that a mask can select several.
enum class BlendOutcome : uint32_t {
  None = 0,
  Unblended = 1,
  Jumped = 2,
  Blended = 4,
  Still = 8,
  Carried = 16,
  Added = 32,
  Snapped = 64,
};

struct MotionPoint {
  double x;
  double y;
};

// The motion test's affine fit of the previous to the current positions: current - mean =
// (a b; c e) (previous - mean), its largest miss r, the summed move M, and whether the misses stay
// within max(M / 4n, 64).
struct MotionFit {
  double a = 1, b = 0, c = 0, e = 1;
  double r = 0;
  double moved = 0;
  bool passes = true;
};
MotionFit FitMotion(const MotionPoint* previous, const MotionPoint* current, size_t n);

// Moves the XYZ positions of victim (the words of victimPacket, from its tag on) with the motion
// that takes the reference packet's vertices from source to target (both from their tags on):
// the affine least-squares fit for three points or more, else the shift of their means. Each
// vertex goes to predicted + (own - predicted) * t. False, with nothing changed, when the reference
// has no vertices or a predicted move is longer than the window's jump.
bool CarryPacketMotion(const uint32_t* target, const uint32_t* source, const GifPacket& reference,
                       uint32_t* victim, const GifPacket& victimPacket, float t,
                       const BlendWindow& window);

// Makes in out the GIF input of a picture between previous (x = 0) and current (x = 1): a copy of
// current whose matched packets have their vertex data moved between the frames, whose poorly
// blending groups are snapped back, whose unmatched packets move with a blended neighbour, and
// (with the add knob) into which packets only the previous frame drew are put back. out may be
// current itself, which is then blended in place.
BlendStats& BlendPictures(BlendStats& stats, const GsRecording& previous,
                          const GsRecording& current, float x, GsRecording& out,
                          const BlendWindow& window);

}  // namespace ps2host
