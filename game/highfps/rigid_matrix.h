#pragma once

#include <array>

namespace ks2 {

// A 4x4 float matrix in row order as the game keeps it: rows 0 to 2 a rotation (the fourth float of
// each unused by the tests here), row 3 the translation in its first three floats.
using GameMatrix = std::array<float, 16>;

// Rows 0 to 2 of unit length and at right angles (within 0.02), a finite translation of at most
// 1e6 per axis. Floats 3, 7, 11 and 15 are not looked at.
bool IsRigidMatrix(const GameMatrix& m);

// The rigid motion a fraction s of the way from prev to cur: the translation in a straight line,
// the rotation's rows rebuilt orthonormal from z and y; floats 3, 7, 11 and 15 are cur's.
GameMatrix BlendRigidMatrix(const GameMatrix& prev, const GameMatrix& cur, float s);

// a x b, each element summed over k = 0..3 in that order.
GameMatrix MultiplyMatrices(const GameMatrix& a, const GameMatrix& b);

}  // namespace ks2
