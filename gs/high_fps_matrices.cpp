// Matrices found in guest memory: 4x4 float transforms identified by address from one game step
// to the next, blended on in-between pictures (rotation rows made orthonormal again) and put back
// afterwards; the blend log lists those whose last step looks like a cut.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gs/high_fps.h"
#include "gs/high_fps_parts.h"

namespace ps2host::high_fps {
namespace {

constexpr uint32_t kMatrixBytes = 64;
// Candidates are tried at every fourth float counted from the range's first address, so a matrix
// at any other offset from it is not found.
constexpr uint32_t kSearchStep = 16;
constexpr uint32_t kFullSearchEvery = 4;

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// Rows are four words apart and the fourth word of each is left out; row 3 (words 12 to 14) is the
// translation.
Vector3 Row(const float* m, int row) { return {m[row * 4], m[row * 4 + 1], m[row * 4 + 2]}; }
Vector3 Translation(const float* m) { return Row(m, 3); }
float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vector3 Cross(Vector3 a, Vector3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back as it is, which avoids a division by zero.
Vector3 Normalised(Vector3 a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0 ? Scale(a, 1.0f / length) : a;
}
// For rows that passed IsMatrix this is close to 1 or, for a mirrored matrix, close to -1, so only
// its sign is of interest.
float Determinant(const float* m) { return Dot(Row(m, 0), Cross(Row(m, 1), Row(m, 2))); }

// Words 0 to 11 and the translation equal: the matrix did not change.
bool Unchanged(const HighFpsMatrix& a, const HighFpsMatrix& b) {
  // Word 15 is not compared.
  for (int i = 0; i < 15; ++i) {
    if (a.words[i] != b.words[i]) return false;
  }
  return true;
}

// With remember false, known is left alone, which CaptureMatrices relies on: it calls this while
// iterating over known, and a push_back there would invalidate the loop. An address met twice
// keeps its first entry in current.
void AddIfMatrix(HighFpsState& state, uint32_t address, const uint8_t* bytes, bool remember) {
  HighFpsMatrix matrix;
  matrix.address = address;
  std::memcpy(matrix.words, bytes, kMatrixBytes);
  if (!IsMatrix(matrix.words)) return;
  state.current.emplace(address, matrix);
  if (remember) state.known.push_back(address);
}

void FullSearch(HighFpsState& state) {
  state.known.clear();
  for (const HighFpsRange& range : state.config.matrixRanges) {
    const uint32_t size = range.end - range.first;
    const uint8_t* block = GuestBlock(range.first, size);
    if (block == nullptr) continue;
    uint32_t offset = 0;
    // The sum is taken in 64 bits so that it cannot wrap for a very large range; a range shorter
    // than one matrix is never read.
    while (uint64_t{offset} + kMatrixBytes <= size) {
      HighFpsMatrix candidate;
      std::memcpy(candidate.words, block + offset, kMatrixBytes);
      if (IsMatrix(candidate.words)) {
        AddIfMatrix(state, range.first + offset, block + offset, true);
        // A match is stepped over whole, so its own later rows cannot start a second, overlapping
        // matrix: after one at offset 0x20 the search goes on at 0x60.
        offset += kMatrixBytes;
      } else {
        offset += kSearchStep;
      }
    }
  }
}

std::FILE* BlendLog(HighFpsState& state) {
  // One attempt per process: an unset variable or a failed open is remembered, and later calls
  // answer null.
  static bool tried = false;
  static std::FILE* log = nullptr;
  if (tried) return log;
  tried = true;
  std::string name;
  if (!Environment("PS2HOST_HIGH_FPS_BLENDS", &name)) return nullptr;
  log = std::fopen(name.c_str(), "w");
  if (log == nullptr) return nullptr;
  std::fputs("ms,frame,step,address,why,moved,before,turn,x,y,z,cut\n", log);
  state.blendLogStart = SteadyNow();
  return log;
}

void LogPass(HighFpsState& state) {
  std::FILE* log = BlendLog(state);
  if (log == nullptr) return;
  std::unordered_map<uint32_t, float> moves;
  for (const auto& [address, now] : state.current) {
    const auto found = state.previous.find(address);
    if (found == state.previous.end()) continue;
    const HighFpsMatrix& before = found->second;
    const float turn = RotationAngle(before.words, now.words);
    const float moved = TranslationDistance(before.words, now.words);
    const auto logged = state.loggedMoves.find(address);
    // -1 marks a matrix with no move noted at the step before, which rules out "jump" for it.
    const float movedBefore = logged != state.loggedMoves.end() ? logged->second : -1.0f;
    moves[address] = moved;
    const char* why = nullptr;
    // The first reason that fits is the one logged. A move of 6 after one of 1 is a "jump" (6 >
    // 4), while 12 after 5 is only "far" (12 < 20).
    if ((Determinant(before.words) < 0) != (Determinant(now.words) < 0)) {
      why = "flip";
    } else if (movedBefore >= 0 && moved > 1 && moved > 4 * movedBefore) {
      why = "jump";
    } else if (moved > 10) {
      why = "far";
    } else if (turn > 30) {
      why = "turn";
    }
    if (why == nullptr) continue;
    const double ms = static_cast<double>(SteadyNow() - state.blendLogStart) / 1e6;
    std::fprintf(log, "%.1f,%llu,%u,%08X,%s,%.3f,%.3f,%.1f,%.2f,%.2f,%.2f,%d\n", ms,
                 static_cast<unsigned long long>(state.reports), state.placeCalls, address, why,
                 moved, movedBefore, turn, now.words[12], now.words[13], now.words[14],
                 moved > state.config.maxStep ? 1 : 0);
  }
  // Replaced as a whole, so an address absent at this step starts again without an earlier move.
  state.loggedMoves = std::move(moves);
}

}  // namespace

// Accepts three rows of unit length at right angles, mirrored or not, with a bounded translation.
// Zeroed memory fails because 0 - 1 is not small, and NaN fails every comparison. Words 3, 7, 11
// and 15 are not looked at.
bool IsMatrix(const float* m) {
  const Vector3 r0 = Row(m, 0);
  const Vector3 r1 = Row(m, 1);
  const Vector3 r2 = Row(m, 2);
  const auto small = [](float v) { return std::fabs(v) < 0.01f; };
  const auto bounded = [](float v) { return std::fabs(v) < 1000000.0f; };
  return small(Dot(r0, r0) - 1) && small(Dot(r1, r1) - 1) && small(Dot(r2, r2) - 1) &&
         small(Dot(r0, r1)) && small(Dot(r0, r2)) && small(Dot(r1, r2)) && bounded(m[12]) &&
         bounded(m[13]) && bounded(m[14]);
}

// The row products add up to 1 + 2 cos(angle): equal rotations give 3 and so 0 degrees, a quarter
// turn gives 1 and so 90. The clamp keeps rounding from pushing acos out of its domain, where it
// would give NaN.
float RotationAngle(const float* a, const float* b) {
  const float trace =
      Dot(Row(a, 0), Row(b, 0)) + Dot(Row(a, 1), Row(b, 1)) + Dot(Row(a, 2), Row(b, 2));
  return std::acos(std::clamp((trace - 1) * 0.5f, -1.0f, 1.0f)) * kDegreesPerRadian;
}

float TranslationDistance(const float* a, const float* b) {
  const Vector3 d = Add(Translation(b), Scale(Translation(a), -1));
  return std::sqrt(Dot(d, d));
}

void ClearMatrixTables(HighFpsState& state) {
  state.current.clear();
  state.previous.clear();
  state.known.clear();
  state.motion.clear();
  state.previousMotion.clear();
}

// Reads guest memory as the game's own state, so blended words must have been put back by
// RestoreMatrices first, or they would be captured as a step.
void CaptureMatrices(HighFpsState& state) {
  std::swap(state.previous, state.current);
  state.current.clear();
  ++state.placeCalls;
  // Between full searches only known addresses are read again, so a new matrix can go unnoticed
  // for up to three captures. A known address that fails the test once stays in the list and is
  // tried again.
  if (state.placeCalls % kFullSearchEvery == 0 || state.known.empty()) {
    FullSearch(state);
  } else {
    for (const uint32_t address : state.known) {
      const uint8_t* bytes = GuestBlock(address, kMatrixBytes);
      if (bytes != nullptr) AddIfMatrix(state, address, bytes, false);
    }
  }
  std::swap(state.previousMotion, state.motion);
  state.motion.clear();
  for (const auto& [address, now] : state.current) {
    const auto found = state.previous.find(address);
    if (found == state.previous.end()) continue;
    state.motion[address] = {TranslationDistance(found->second.words, now.words),
                             RotationAngle(found->second.words, now.words)};
  }
  LogPass(state);
}

// t runs from the previous step (0) to the latest (1). RestoreMatrices must run between two
// blends, since a second blend would save the first one's output as the words to put back.
void BlendMatrices(HighFpsState& state, float t) {
  if (AnyThingCut(state)) return;
  const float s = 1 - t;
  for (const auto& [address, c] : state.current) {
    const auto found = state.previous.find(address);
    if (found == state.previous.end()) continue;
    const HighFpsMatrix& p = found->second;
    if (Unchanged(c, p)) continue;
    if (TranslationDistance(p.words, c.words) > state.config.maxStep) continue;
    const auto m = state.motion.find(address);
    const auto m0 = state.previousMotion.find(address);
    // Needs motion from two successive steps; a matrix without it is judged by maxStep alone. A
    // move of 3 is a cut after 0.5 (3 > 2) but is blended after 1 (3 < 4).
    if (m != state.motion.end() && m0 != state.previousMotion.end()) {
      // A sudden move or turn after a quiet step is a cut: no blend across it.
      if (m->second.moved > 2 && m->second.moved > 4 * m0->second.moved) continue;
      // A turn of 70 degrees is a cut after one of 5 (limit 30) but is blended after one of 20
      // (limit 90).
      if (m->second.turn > 60 && m->second.turn > 4 * m0->second.turn + 10) continue;
    }
    uint8_t* bytes = GuestBlock(address, kMatrixBytes);
    if (bytes == nullptr) continue;
    // Row 2 keeps its blended direction, row 1 loses its part along row 2, and row 0 is rebuilt
    // from both, as blending alone would leave rows shortened and skewed.
    const Vector3 z = Normalised(Add(Scale(Row(c.words, 2), t), Scale(Row(p.words, 2), s)));
    Vector3 y = Add(Scale(Row(c.words, 1), t), Scale(Row(p.words, 1), s));
    y = Normalised(Add(y, Scale(z, -Dot(y, z))));
    Vector3 x = Cross(y, z);
    // The cross product always gives a right-handed set; for a mirrored matrix it points against
    // the blended row 0 and is turned round.
    if (Dot(x, Add(Scale(Row(c.words, 0), t), Scale(Row(p.words, 0), s))) < 0) x = Scale(x, -1);
    const Vector3 from = Translation(p.words);
    const Vector3 position = Add(from, Scale(Add(Translation(c.words), Scale(from, -1)), t));

    HighFpsWrite write;
    write.address = address;
    // Saved from guest memory rather than from the capture, so that the restore brings back
    // exactly what the blend overwrote.
    std::memcpy(write.found, bytes, kMatrixBytes);
    const float written[16] = {
        x.x, x.y, x.z, c.words[3],  y.x,        y.y,        y.z,        c.words[7],
        z.x, z.y, z.z, c.words[11], position.x, position.y, position.z, write.found[15]};
    std::memcpy(write.written, written, kMatrixBytes);
    std::memcpy(bytes, written, kMatrixBytes);
    state.writes.push_back(write);
  }
}

void RestoreMatrices(HighFpsState& state) {
  for (const HighFpsWrite& write : state.writes) {
    uint8_t* bytes = GuestBlock(write.address, kMatrixBytes);
    // A matrix the game rewrote since the blend stays as the game wrote it.
    if (bytes != nullptr && std::memcmp(bytes, write.written, kMatrixBytes) == 0) {
      std::memcpy(bytes, write.found, kMatrixBytes);
    }
  }
  // Emptied even where nothing was put back, so a second call does nothing.
  state.writes.clear();
}

}  // namespace ps2host::high_fps
