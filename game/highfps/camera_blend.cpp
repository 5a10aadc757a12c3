/*
 * Keeps the game's last two steps side by side and writes values between them into guest memory
 * for a picture drawn between steps. CaptureGameStep moves each current capture to previous and
 * reads a new one; BlendPicture pairs the two by guest address, writes the blend and notes both
 * the old and the written value; RestoreBlendedMemory uses those notes to undo it. They share the
 * one state behind TheBlendState. The restore has to run before the next capture or blend, or
 * blended values would be taken for the game's own.
 */
#include "game/highfps/camera_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "guest/guest_memory.h"

namespace ks2 {
namespace {

// Guest range in which object records, parts and pointers to them are accepted; kObjectEnd is one
// past the last byte allowed.
constexpr uint64_t kLowestObject = 0x100000;
constexpr uint64_t kObjectEnd = 0x1F80000;
constexpr uint32_t kRecordBytes = 384;
constexpr uint32_t kPartBytes = 256;
constexpr uint32_t kMostRecords = 512;
constexpr uint32_t kMostParts = 128;
constexpr uint32_t kStaticObjects = 0x2C2B00;
constexpr uint32_t kMostStaticObjects = 8;
constexpr uint32_t kFixedObjects = 0x2CE400;
constexpr uint32_t kFixedObjectCount = 16;
constexpr uint32_t kDynamicList = 0x3C1780;
constexpr int32_t kMostDynamicObjects = 1024;
constexpr uint32_t kFirstDynamicObject = 0x2D4D00;
constexpr uint32_t kLastDynamicObject = 0x353570;
constexpr float kFarthest = 1e6f;
// Distances per game step. A larger move is taken as a cut or a teleport and is not blended, since
// a blend would show the object or camera sliding through places it never was.
constexpr float kCameraJump = 50.0f;
constexpr float kLongestBlend = 50.0f;
constexpr float kLongestDynamicBlend = 40.0f;
constexpr float kDegreesPerRadian = 57.29578f;

// Host bytes of a guest value, or null where the guest pointer service has none (also for a
// range that would pass the top of the 32-bit space).
uint8_t* HostBytes(uint64_t address, uint32_t size) {
  // The sum is done in 64 bits: 4 bytes at 0xFFFFFFFC end exactly at the top and pass, 5 bytes
  // there are refused.
  if (address + size > (uint64_t{1} << 32)) return nullptr;
  return ps2host::GuestPointer(static_cast<uint32_t>(address), size);
}

// On failure the output is left untouched, which ReadOr relies on for its fallback. The copy
// through memcpy puts no alignment demand on the guest address.
template <typename T>
bool Read(uint64_t address, T* out) {
  const uint8_t* bytes = HostBytes(address, sizeof(T));
  if (bytes == nullptr) return false;
  std::memcpy(out, bytes, sizeof(T));
  return true;
}

// A write to an address without host bytes is dropped without a sign to the caller; the blending
// reads an address first and skips object values it cannot read.
template <typename T>
void Write(uint64_t address, const T& value) {
  if (uint8_t* bytes = HostBytes(address, sizeof(T))) std::memcpy(bytes, &value, sizeof(T));
}

// Compares bits, not float values, so a NaN matches itself and 0 differs from -0. The restore
// needs exactly this: has anything been stored here since the blend?
template <typename T>
bool Holds(uint64_t address, const T& value) {
  const uint8_t* bytes = HostBytes(address, sizeof(T));
  return bytes != nullptr && std::memcmp(bytes, &value, sizeof(T)) == 0;
}

template <typename T>
T ReadOr(uint64_t address, T fallback) {
  T value = fallback;
  Read(address, &value);
  return value;
}

// Also refuses NaN and infinity, which would otherwise spread through the distance tests and the
// blend.
bool SanePosition(const GamePosition& p) {
  return std::all_of(p.begin(), p.end(),
                     [](float v) { return std::isfinite(v) && std::fabs(v) <= kFarthest; });
}

GamePosition Difference(const GamePosition& a, const GamePosition& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
float Length(const GamePosition& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
GamePosition Lerp(const GamePosition& a, const GamePosition& b, float s) {
  return {a[0] + (b[0] - a[0]) * s, a[1] + (b[1] - a[1]) * s, a[2] + (b[2] - a[2]) * s};
}

// The camera's place in the world: -(R t), row by row.
GamePosition CameraPosition(const GameMatrix& m) {
  // Elements 12 to 14 hold the translation. With no rotation and a translation of (0, 0, -10) the
  // camera stands at (0, 0, 10).
  GamePosition p;
  for (int i = 0; i < 3; ++i) {
    p[i] = -(m[4 * i] * m[12] + m[4 * i + 1] * m[13] + m[4 * i + 2] * m[14]);
  }
  return p;
}

// A jump, a reversal or a sharp turn since the last step is a cut; the move is kept for the next.
void CutTest(BlendState& s) {
  const GamePosition d = Difference(s.currentCameraPosition, s.previousCameraPosition);
  const float dist = Length(d);
  // Sums the products of matching rotation elements, which gives 1 + 2 cos(angle) between the two
  // rotations. No turn gives 3, so c is 1 and the turn 0 degrees; a sum of 1 gives c = 0 and 90
  // degrees. The clamp keeps rounding just past 1 from making acos return NaN.
  float sum = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) sum += s.previousCamera[4 * i + j] * s.currentCamera[4 * i + j];
  }
  const float c = std::clamp((sum - 1.0f) * 0.5f, -1.0f, 1.0f);
  const float turn = std::acos(c) * kDegreesPerRadian;
  const float along =
      d[0] * s.lastCameraMove[0] + d[1] * s.lastCameraMove[1] + d[2] * s.lastCameraMove[2];
  // A negative dot product means the camera now moves against its last move. The minimum distances
  // keep small shaking from counting as a reversal.
  const bool reversal = dist > 3 && along < 0 && s.lastCameraMoveDistance > 1;
  // The second test is relative to the last move: after a move of 2 the limit is 2 * 3.5 + 1 = 8,
  // so 9 is a jump and 7 is not. After a standstill the floor of 5 decides.
  const bool jump = dist > kCameraJump || (dist > 5 && dist > s.lastCameraMoveDistance * 3.5f + 1);
  // After a turn of 20 degrees the limit is 20 * 2.5 + 5 = 55, so a fast pan that goes on at its
  // pace is not a cut, while a sudden 60 is.
  const bool sharpTurn = turn > 45 && turn > s.lastCameraTurn * 2.5f + 5;
  s.cameraCut = reversal || jump || sharpTurn;
  s.lastCameraMove = d;
  s.lastCameraMoveDistance = dist;
  s.lastCameraTurn = turn;
}

void CaptureCamera(BlendState& s) {
  GameMatrix m;
  // An unreadable or non-rigid camera drops both captures, so blending starts again only after two
  // good steps in a row.
  if (!Read(kCameraMatrixAddresses[0], &m) || !IsRigidMatrix(m)) {
    s.haveCurrentCamera = false;
    s.havePreviousCamera = false;
    s.cameraCut = true;
    return;
  }
  const GamePosition p = CameraPosition(m);
  if (s.haveCurrentCamera) {
    // The old capture has to move to previous before the new one overwrites it, and both pairs
    // must be in place before CutTest reads them.
    s.previousCamera = s.currentCamera;
    s.previousCameraPosition = s.currentCameraPosition;
    s.havePreviousCamera = true;
    s.currentCamera = m;
    s.currentCameraPosition = p;
    CutTest(s);
    return;
  }
  s.currentCamera = m;
  s.currentCameraPosition = p;
  s.haveCurrentCamera = true;
  if (s.havePreviousCamera) {
    CutTest(s);
  } else {
    s.cameraCut = true;
  }
}

void CaptureTables(uint32_t gp) {
  // The count is read as signed and tested above zero first, so a negative value cannot turn into
  // a huge unsigned one. It also decides whether the fixed table is read at all.
  const auto n = ReadOr<int32_t>(uint64_t{gp} - 0x4D4C, 0);
  if (n > 0) {
    CaptureObjectMatrices(kStaticObjects,
                          std::min<uint32_t>(static_cast<uint32_t>(n), kMostStaticObjects));
    CaptureObjectMatrices(kFixedObjects, kFixedObjectCount);
  }
  uint32_t b = 0;
  if (!Read(uint64_t{gp} - 0x4D0C, &b)) return;
  // In 64 bits: a b near the top of the 32-bit space must not wrap past the test.
  if (b < kLowestObject || uint64_t{b} + 8 > kObjectEnd) return;
  uint32_t first = 0;
  uint32_t second = 0;
  uint16_t firstCount = 0;
  uint16_t secondCount = 0;
  // The table pointers lie near gp and their 16-bit counts in the block at b, at offsets 0 and 4.
  // A table is captured only if both its pointer and its count could be read.
  if (Read(uint64_t{gp} - 0x4D40, &first) && Read(uint64_t{b}, &firstCount)) {
    CaptureObjectMatrices(first, firstCount);
  }
  if (Read(uint64_t{gp} - 0x4D38, &second) && Read(uint64_t{b} + 4, &secondCount)) {
    CaptureObjectMatrices(second, secondCount);
  }
}

void CaptureDynamicObjects(BlendState& s, uint32_t gp) {
  // Swapping and then clearing turns the last step's map into previous without copying it.
  std::swap(s.previousDynamicObjects, s.currentDynamicObjects);
  s.currentDynamicObjects.clear();
  // A negative count leaves the loop without a pass; a large one stops at 1024 entries.
  const int32_t e = std::min(ReadOr<int32_t>(uint64_t{gp} - 0x4CAC, 0), kMostDynamicObjects);
  for (int32_t i = 0; i < e; ++i) {
    uint32_t g = 0;
    if (!Read(kDynamicList + 4 * static_cast<uint64_t>(i), &g)) continue;
    if (g < kFirstDynamicObject || g > kLastDynamicObject) continue;
    // An object listed twice is kept once, as first read.
    if (s.currentDynamicObjects.count(g) != 0) continue;
    DynamicObject object;
    if (!Read(g, &object.id) || !Read(uint64_t{g} + 0x80, &object.a) || !SanePosition(object.a)) {
      continue;
    }
    // Position b is optional: if it is unreadable or out of range the object still enters the map
    // and only its a is blended.
    if (Read(uint64_t{g} + 0x60, &object.b)) {
      object.bValid = SanePosition(object.b);
    } else {
      object.b = {};
    }
    s.currentDynamicObjects.emplace(g, object);
  }
}

// The camera as the blend places it: the rotation's rows, and a translation that puts the eye at
// q. Its transposed rotation and its product with the projection go beside it.
void WriteBlendedCamera(BlendState& s, float t) {
  GameMatrix projection{};
  Read(kProjectionMatrix, &projection);
  // The game's own matrices are saved before anything is written, since RestoreBlendedMemory puts
  // these copies back.
  for (int i = 0; i < 4; ++i) Read(kCameraMatrixAddresses[i], &s.keptCameraMatrices[i]);
  const GameMatrix r = BlendRigidMatrix(s.previousCamera, s.currentCamera, t);
  const GamePosition q = Lerp(s.previousCameraPosition, s.currentCameraPosition, t);
  GameMatrix v = r;
  v[3] = v[7] = v[11] = 0;
  v[15] = 1;
  // The inverse of CameraPosition: the translation is rebuilt from the blended eye. Blending the
  // two translations directly would pull the eye off its straight path whenever the camera also
  // turns. Without rotation, q = (0, 0, 10) gives a translation of (0, 0, -10).
  for (int j = 0; j < 3; ++j) v[12 + j] = -(q[0] * r[j] + q[1] * r[4 + j] + q[2] * r[8 + j]);
  const GameMatrix x = MultiplyMatrices(v, projection);
  const GameMatrix transposed = {v[0], v[4], v[8],  0, v[1], v[5], v[9], 0,
                                 v[2], v[6], v[10], 0, 0,    0,    0,    1};
  s.writtenCameraMatrices = {v, transposed, x, x};
  for (int i = 0; i < 4; ++i) Write(kCameraMatrixAddresses[i], s.writtenCameraMatrices[i]);
  s.cameraRestorePending = true;
}

// Looks at the first three rows only; the caller measures the translation separately as a
// distance.
bool MatrixChanged(const GameMatrix& a, const GameMatrix& b) {
  for (int i = 0; i < 12; ++i) {
    if (!(a[i] == b[i])) return true;  // a NaN counts as a change
  }
  return false;
}

void BlendObjectMatrices(BlendState& s, float t) {
  for (const auto& [address, current] : s.currentMatrices) {
    const auto found = s.previousMatrices.find(address);
    // An object seen in just one of the two steps has nothing to blend with and stays as the game
    // placed it.
    if (found == s.previousMatrices.end()) continue;
    const GameMatrix& previous = found->second;
    const float dist = Length(Difference({current[12], current[13], current[14]},
                                         {previous[12], previous[13], previous[14]}));
    const bool changed = dist > 1e-6f || MatrixChanged(previous, current);
    // Turning on the spot still counts as changed at distance 0. Unmoved objects are left out,
    // which saves a write and a restore for each.
    if (dist > kLongestBlend || !changed) continue;
    MatrixRestore restore;
    restore.address = address;
    // The kept value comes from guest memory as it is now, not from the capture, so the restore
    // returns what was really there before this write.
    if (!Read(address, &restore.kept)) continue;
    restore.written = BlendRigidMatrix(previous, current, t);
    Write(address, restore.written);
    s.matrixRestores.push_back(restore);
  }
}

// Writes the position a fraction t from pp to pc at the address, remembering the game's value.
void BlendPosition(uint64_t address, const GamePosition& pp, const GamePosition& pc, float t) {
  GamePosition kept;
  if (!Read(address, &kept)) return;
  const GamePosition written = Lerp(pp, pc, t);
  Write(address, written);
  RecordPositionRestore(static_cast<uint32_t>(address), kept, written);
}

void BlendPositions(BlendState& s, float t) {
  for (const auto& [address, current] : s.currentPositions) {
    const auto found = s.previousPositions.find(address);
    if (found == s.previousPositions.end()) continue;
    const float dist = Length(Difference(current, found->second));
    if (dist <= 1e-6f || dist > kLongestBlend) continue;
    BlendPosition(address, found->second, current, t);
  }
}

void BlendDynamicObjects(BlendState& s, float t) {
  const auto inRange = [](float dist) { return dist > 1e-5f && dist <= kLongestDynamicBlend; };
  for (const auto& [address, current] : s.currentDynamicObjects) {
    const auto found = s.previousDynamicObjects.find(address);
    // The same address with another id is a different object in a reused slot; blending would
    // slide one into the other's place.
    if (found == s.previousDynamicObjects.end() || found->second.id != current.id) continue;
    const DynamicObject& previous = found->second;
    if (inRange(Length(Difference(current.a, previous.a)))) {
      BlendPosition(uint64_t{address} + 0x80, previous.a, current.a, t);
    }
    // Positions a and b are tested and blended apart, so one may move while the other is left
    // alone.
    if (current.bValid && previous.bValid && inRange(Length(Difference(current.b, previous.b)))) {
      BlendPosition(uint64_t{address} + 0x60, previous.b, current.b, t);
    }
  }
}

}  // namespace

BlendState& TheBlendState() {
  static BlendState state;
  return state;
}

void CaptureObjectMatrices(uint32_t base, uint32_t count) {
  // Table pointers come from guest memory and may be zero or stray, so a base out of range
  // captures nothing.
  if (count == 0 || base < kLowestObject || base >= kObjectEnd) return;
  BlendState& s = TheBlendState();
  count = std::min(count, kMostRecords);
  for (uint32_t j = 0; j < count; ++j) {
    // Record 2 of the table at 0x2C2B00 starts 768 bytes in, at 0x2C2E00, and its matrix lies at
    // 0x2C2E40.
    const uint64_t c = uint64_t{base} + uint64_t{kRecordBytes} * j;
    if (c + kRecordBytes > kObjectEnd) break;
    GameMatrix m;
    if (Read(c + 64, &m) && IsRigidMatrix(m)) {
      // The maps are keyed by the address of the value itself, which is where the blend is later
      // written. With emplace, an address reached twice in a step keeps its first entry.
      s.currentMatrices.emplace(static_cast<uint32_t>(c + 64), m);
      GamePosition p;
      if (Read(c + 16, &p) && SanePosition(p)) {
        s.currentPositions.emplace(static_cast<uint32_t>(c + 16), p);
      }
    }
    // Parts are looked at even if the record's own matrix was refused. The whole part block must
    // fit below kObjectEnd, or none of it is read.
    const auto k = ReadOr<uint16_t>(c + 4, 0);
    const auto q = ReadOr<uint32_t>(c + 160, 0);
    if (q < kLowestObject || k < 1 || k > kMostParts ||
        uint64_t{q} + uint64_t{kPartBytes} * k > kObjectEnd) {
      continue;
    }
    for (uint32_t i = 0; i < k; ++i) {
      const uint64_t part = uint64_t{q} + uint64_t{kPartBytes} * i + 64;
      GameMatrix pm;
      if (Read(part, &pm) && IsRigidMatrix(pm)) {
        s.currentMatrices.emplace(static_cast<uint32_t>(part), pm);
      }
    }
  }
}

void CaptureGameStep(uint32_t gp) {
  BlendState& s = TheBlendState();
  CaptureCamera(s);
  // Current becomes previous, then the maps are emptied before refilling; emplace would not
  // replace entries left from an older step.
  std::swap(s.previousMatrices, s.currentMatrices);
  std::swap(s.previousPositions, s.currentPositions);
  s.currentMatrices.clear();
  s.currentPositions.clear();
  CaptureTables(gp);
  CaptureDynamicObjects(s, gp);
}

void BlendPicture(float t) {
  BlendState& s = TheBlendState();
  // Without two captured cameras nothing is written, objects included, and the picture shows the
  // current step.
  if (!s.havePreviousCamera || !s.haveCurrentCamera) return;
  if (t >= 0.9999f || s.cameraCut) {
    // The current step as it stands; only the second projected copy is made to match the first.
    for (int i = 0; i < 4; ++i) Read(kCameraMatrixAddresses[i], &s.keptCameraMatrices[i]);
    s.writtenCameraMatrices = {s.keptCameraMatrices[0], s.keptCameraMatrices[1],
                               s.keptCameraMatrices[2], s.keptCameraMatrices[2]};
    Write(kCameraMatrixAddresses[3], s.keptCameraMatrices[2]);
    s.cameraRestorePending = true;
    return;
  }
  // Values from 0.9999 up have already returned, so in effect this stops a negative t from running
  // back past the previous step.
  const float clamped = std::clamp(t, 0.0f, 1.0f);
  WriteBlendedCamera(s, clamped);
  BlendObjectMatrices(s, clamped);
  BlendPositions(s, clamped);
  BlendDynamicObjects(s, clamped);
}

void RecordPositionRestore(uint32_t address, const GamePosition& kept,
                           const GamePosition& written) {
  TheBlendState().positionRestores.push_back({address, kept, written});
}

void RestoreBlendedMemory() {
  BlendState& s = TheBlendState();
  if (s.cameraRestorePending) {
    for (int i = 0; i < 4; ++i) {
      // If the game has stored something new since the blend, that value stands; putting the old
      // one back would undo the game's work.
      if (Holds(kCameraMatrixAddresses[i], s.writtenCameraMatrices[i])) {
        Write(kCameraMatrixAddresses[i], s.keptCameraMatrices[i]);
      }
    }
    s.cameraRestorePending = false;
  }
  for (const MatrixRestore& r : s.matrixRestores) {
    if (Holds(r.address, r.written)) Write(r.address, r.kept);
  }
  s.matrixRestores.clear();
  for (const PositionRestore& r : s.positionRestores) {
    if (Holds(r.address, r.written)) Write(r.address, r.kept);
  }
  s.positionRestores.clear();
}

// The pending restores are left alone, so a blend written before this call can still be undone
// after it.
void ForgetCaptures() {
  BlendState& s = TheBlendState();
  s.haveCurrentCamera = false;
  s.havePreviousCamera = false;
  s.lastCameraMove = {};
  s.lastCameraMoveDistance = 0;
  s.lastCameraTurn = 0;
  s.cameraCut = false;
  s.previousMatrices.clear();
  s.currentMatrices.clear();
  s.previousPositions.clear();
  s.currentPositions.clear();
  s.previousDynamicObjects.clear();
  s.currentDynamicObjects.clear();
}

}  // namespace ks2
