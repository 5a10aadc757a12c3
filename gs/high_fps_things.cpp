// Tracked things: blocks of guest words that the game rewrites once per game step, snapshotted at
// each step and blended between the last two snapshots on in-between pictures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gs/high_fps.h"
#include "gs/high_fps_parts.h"

namespace ps2host::high_fps {
namespace {

// Keeps the last two snapshots of each tracked block of guest words and writes a mix of them into
// guest memory. CaptureThings shifts now into last, reads the block and judges whether the step
// was a smooth motion or a cut. BlendThings saves the block and writes the mix, and RestoreThings
// puts the saved words back before the next capture or blend. thingStates runs parallel to
// config.things, so ResetThingStates has to follow a change of the configuration. A description of
// less than one word counts as one.
size_t WordCount(const HighFpsThing& thing) {
  return static_cast<size_t>(std::max(1, thing.words));
}

// A word of a snapshot; 0 outside the thing (a description whose indices overrun its words).
float Word(const std::vector<float>& words, int64_t index) {
  return index >= 0 && static_cast<size_t>(index) < words.size() ? words[index] : 0.0f;
}

// The first orientation word when the whole orientation lies inside the thing, else -1.
int64_t OrientationIndex(const HighFpsThing& thing) {
  const int64_t length = thing.quaternion != 0 ? 4 : 3;
  if (thing.orientation < 0) return -1;
  if (static_cast<size_t>(int64_t{thing.orientation} + length) > WordCount(thing)) return -1;
  return thing.orientation;
}

float Dot(const std::vector<float>& a, const std::vector<float>& b, int64_t first, int count) {
  float sum = 0;
  for (int i = 0; i < count; ++i) sum += Word(a, first + i) * Word(b, first + i);
  return sum;
}

// The turn between the two snapshots in degrees, or 0 without a usable orientation. A quaternion's
// dot product is the cosine of half the turn, hence the factor 2: 0.7071 means 90 degrees. Its
// sign is dropped because q and -q are the same rotation.
float TurnAngle(const HighFpsThing& thing, const HighFpsThingState& state) {
  const int64_t o = OrientationIndex(thing);
  if (o < 0) return 0;
  if (thing.quaternion != 0) {
    const float length =
        std::sqrt(Dot(state.last, state.last, o, 4) * Dot(state.now, state.now, o, 4));
    if (!(length > 0.000001f)) return 0;
    const float c = std::min(std::fabs(Dot(state.last, state.now, o, 4)) / length, 1.0f);
    return 2 * std::acos(c) * kDegreesPerRadian;
  }
  const float length =
      std::sqrt(Dot(state.last, state.last, o, 3) * Dot(state.now, state.now, o, 3));
  if (!(length > 0.01f)) return 0;
  return std::acos(std::clamp(Dot(state.last, state.now, o, 3) / length, -1.0f, 1.0f)) *
         kDegreesPerRadian;
}

// Filters out words that are probably not moving floats. Small integers read as floats are tiny (5
// is about 7e-45), and NaN fails the comparisons. Zero is out of range too, and a change of
// maxStep or more counts as a jump.
bool Blendable(float a, float b, float maxStep) {
  const auto inRange = [](float v) {
    const float magnitude = std::fabs(v);
    return magnitude > 0.000001f && magnitude < 1000000.0f;
  };
  return a != b && inRange(a) && inRange(b) && std::fabs(b - a) < maxStep;
}

void BlendQuaternion(HighFpsThingState& state, int64_t q, float t) {
  float q0[4];
  float q1[4];
  float r[4];
  float dot = 0;
  for (int i = 0; i < 4; ++i) {
    q0[i] = state.last[q + i];
    q1[i] = state.now[q + i];
    dot += q0[i] * q1[i];
  }
  for (int i = 0; i < 4; ++i) {
    // q and -q are one rotation: from -q0 when that is the shorter way.
    r[i] = dot < 0 ? (q0[i] + q1[i]) * t - q0[i] : q0[i] + (q1[i] - q0[i]) * t;
  }
  float rLength = 0;
  float q1Length = 0;
  for (int i = 0; i < 4; ++i) {
    rLength += r[i] * r[i];
    q1Length += q1[i] * q1[i];
  }
  // Too short to scale: the words saved from guest memory stay.
  if (!(rLength > 1e-12f) || !(q1Length > 1e-12f)) return;
  // Mixing along a straight line shortens the result, so it is brought back to the length of the
  // newer quaternion.
  const float scale = std::sqrt(q1Length / rLength);
  for (int i = 0; i < 4; ++i) state.blended[q + i] = r[i] * scale;
}

}  // namespace

void ResetThingStates(HighFpsState& state) {
  state.thingStates.clear();
  for (const HighFpsThing& thing : state.config.things) {
    const size_t words = WordCount(thing);
    HighFpsThingState fresh;
    fresh.last.assign(words, 0.0f);
    fresh.now.assign(words, 0.0f);
    fresh.blended.assign(words, 0.0f);
    fresh.saved.assign(words, 0.0f);
    state.thingStates.push_back(std::move(fresh));
  }
}

void CaptureThings(HighFpsState& state) {
  for (size_t i = 0; i < state.thingStates.size(); ++i) {
    const HighFpsThing& thing = state.config.things[i];
    HighFpsThingState& s = state.thingStates[i];
    const uint8_t* block = GuestBlock(thing.address, uint64_t{s.now.size()} * 4);
    // An unreachable block leaves both snapshots and the motion history as they were.
    if (block == nullptr) continue;
    s.last = s.now;
    std::memcpy(s.now.data(), block, s.now.size() * 4);

    float d[3];
    float moved = 0;
    float along = 0;
    for (int k = 0; k < 3; ++k) {
      d[k] = Word(s.now, int64_t{thing.position} + k) - Word(s.last, int64_t{thing.position} + k);
      moved += d[k] * d[k];
      // Dot product with the previous step's motion; below 0 the thing turned back on itself.
      along += s.move[k] * d[k];
    }
    moved = std::sqrt(moved);
    const float turn = TurnAngle(thing, s);
    const bool reversed = moved > 1 && along < 0;
    // After a step of 0.5, one of 2 is a jump (2 > 1.5); after a step of 1 it is not. Moves of up
    // to 1 unit are not judged, so jitter around a standstill causes no cut.
    const bool jumped = moved > 1 && moved > 3 * s.before;
    // A direction that flipped is not blended, but the position still is.
    const bool keepTurn = turn <= 170 || thing.quaternion != 0;
    s.turnCut = !keepTurn && !reversed && !jumped;
    if (reversed || jumped) {
      s.cut = true;
      s.turn = turn;
    } else {
      // A turn has to be both large and more than double the last one, so a steady fast spin is
      // not cut.
      s.cut = turn > 60 && turn > 2 * s.turn && keepTurn;
      // A flip is not remembered, so the next turn is compared with the last ordinary one.
      if (keepTurn) s.turn = turn;
    }
    // Stored after the tests above, which need the values of the step before.
    std::copy(d, d + 3, s.move);
    s.before = moved;
  }
}

void BlendThings(HighFpsState& state, float t) {
  for (size_t i = 0; i < state.thingStates.size(); ++i) {
    const HighFpsThing& thing = state.config.things[i];
    HighFpsThingState& s = state.thingStates[i];
    uint8_t* block = GuestBlock(thing.address, uint64_t{s.now.size()} * 4);
    if (block == nullptr || s.cut) continue;
    std::memcpy(s.saved.data(), block, s.saved.size() * 4);
    // Starts from the current words, so whatever is skipped below goes back unchanged.
    s.blended = s.saved;
    const int64_t orientation = OrientationIndex(thing);
    const int64_t q = thing.quaternion != 0 ? orientation : -1;
    const int64_t x = s.turnCut && thing.quaternion == 0 ? orientation : -1;
    for (int64_t k = 0; k < static_cast<int64_t>(s.now.size()); ++k) {
      // Quaternion words are left to BlendQuaternion, since mixing them one by one would ignore
      // sign and length.
      if (q >= 0 && k >= q && k < q + 4) continue;
      if (x >= 0 && k >= x && k < x + 3) continue;
      const float a = s.last[k];
      const float b = s.now[k];
      // With last 10, now 14 and t = 0.25 the picture shows 11.
      if (Blendable(a, b, state.config.maxStep)) s.blended[k] = a + (b - a) * t;
    }
    if (q >= 0) BlendQuaternion(s, q, t);
    std::memcpy(block, s.blended.data(), s.blended.size() * 4);
    s.placed = true;
  }
}

void RestoreThings(HighFpsState& state) {
  for (size_t i = 0; i < state.thingStates.size(); ++i) {
    HighFpsThingState& s = state.thingStates[i];
    if (!s.placed) continue;
    // Cleared even when the block is unreachable or changed, so a blend is not put back a second
    // time.
    s.placed = false;
    uint8_t* block = GuestBlock(state.config.things[i].address, uint64_t{s.now.size()} * 4);
    // Words the game wrote since the blend are its own: they stay.
    if (block != nullptr && std::memcmp(block, s.blended.data(), s.blended.size() * 4) == 0) {
      std::memcpy(block, s.saved.data(), s.saved.size() * 4);
    }
  }
}

// False when nothing is tracked, so matrices are then blended freely.
bool AnyThingCut(const HighFpsState& state) {
  return std::any_of(state.thingStates.begin(), state.thingStates.end(),
                     [](const HighFpsThingState& s) { return s.cut; });
}

}  // namespace ps2host::high_fps
