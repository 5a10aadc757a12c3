/*
 * Tests whether a game matrix is a plain rotation with a translation, finds the motion part-way
 * between two such matrices, and multiplies matrices. Nothing is stored between calls.
 * BlendRigidMatrix expects inputs that pass IsRigidMatrix, as it rebuilds unit rows and would lose
 * any scale.
 */
#include "game/highfps/rigid_matrix.h"

#include <cmath>

namespace ks2 {
namespace {

constexpr float kRigidTolerance = 0.02f;
constexpr float kFarthestTranslation = 1e6f;
constexpr float kSmallestLength = 1e-8f;

struct Vec3 {
  float x, y, z;
};

Vec3 Row(const GameMatrix& m, int row) { return {m[4 * row], m[4 * row + 1], m[4 * row + 2]}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Mix(const Vec3& a, const Vec3& b, float s) {
  const float r = 1.0f - s;
  return {a.x * r + b.x * s, a.y * r + b.y * s, a.z * r + b.z * s};
}
Vec3 Normalised(const Vec3& v) {
  const float length = std::sqrt(Dot(v, v));
  // The negated test also catches NaN; such a row, or one too short to divide by, comes back
  // unchanged.
  if (!(length > kSmallestLength)) return v;
  return {v.x / length, v.y / length, v.z / length};
}
void SetRow(GameMatrix& m, int row, const Vec3& v) {
  m[4 * row] = v.x;
  m[4 * row + 1] = v.y;
  m[4 * row + 2] = v.z;
}

}  // namespace

bool IsRigidMatrix(const GameMatrix& m) {
  const Vec3 rows[3] = {Row(m, 0), Row(m, 1), Row(m, 2)};
  for (const Vec3& row : rows) {
    // This is the squared length, so the tolerance is about 0.01 on the length itself: 1.009 gives
    // 1.018 and passes, 1.01 gives 1.0201 and fails.
    const float length = Dot(row, row);
    if (!std::isfinite(length) || !(std::fabs(length - 1.0f) < kRigidTolerance)) return false;
  }
  if (!(std::fabs(Dot(rows[0], rows[1])) < kRigidTolerance) ||
      !(std::fabs(Dot(rows[0], rows[2])) < kRigidTolerance) ||
      !(std::fabs(Dot(rows[1], rows[2])) < kRigidTolerance)) {
    return false;
  }
  for (int i = 12; i < 15; ++i) {
    if (!std::isfinite(m[i]) || !(std::fabs(m[i]) <= kFarthestTranslation)) return false;
  }
  return true;
}

GameMatrix BlendRigidMatrix(const GameMatrix& prev, const GameMatrix& cur, float s) {
  GameMatrix out = cur;
  // With prev 10, cur 14 and s 0.25 this gives 11.
  for (int i = 12; i < 15; ++i) out[i] = prev[i] + (cur[i] - prev[i]) * s;
  const Vec3 z = Normalised(Mix(Row(prev, 2), Row(cur, 2), s));
  Vec3 y = Mix(Row(prev, 1), Row(cur, 1), s);
  // Takes the part along z out of y. With z (0, 0, 1) and y (0, 0.8, 0.6), along is 0.6, leaving
  // (0, 0.8, 0), which normalises to (0, 1, 0).
  const float along = Dot(y, z);
  y = Normalised({y.x - along * z.x, y.y - along * z.y, y.z - along * z.z});
  Vec3 x = {y.y * z.z - y.z * z.y, y.z * z.x - y.x * z.z, y.x * z.y - y.y * z.x};
  // The cross product's sign follows the hand of the rotation; keep the rows' own side.
  if (Dot(Mix(Row(prev, 0), Row(cur, 0), s), x) < 0) x = {-x.x, -x.y, -x.z};
  SetRow(out, 0, x);
  SetRow(out, 1, y);
  SetRow(out, 2, z);
  return out;
}

// With the translation in row 3, the product applies a first and then b.
GameMatrix MultiplyMatrices(const GameMatrix& a, const GameMatrix& b) {
  GameMatrix out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Keep the order of the additions: float sums depend on it in their last bits.
      float sum = a[4 * i] * b[j];
      sum += a[4 * i + 1] * b[4 + j];
      sum += a[4 * i + 2] * b[8 + j];
      sum += a[4 * i + 3] * b[12 + j];
      out[4 * i + j] = sum;
    }
  }
  return out;
}

}  // namespace ks2
