#pragma once

// The camera and the game's objects between two game steps: captured at every step, blended into
// guest memory for a picture drawn between steps, and put back before the game can see them.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "game/highfps/rigid_matrix.h"

namespace ks2 {

using GamePosition = std::array<float, 3>;

struct DynamicObject {
  uint16_t id = 0;
  GamePosition a{};  // at object + 0x80
  GamePosition b{};  // at object + 0x60
  bool bValid = false;
};

struct MatrixRestore {
  uint32_t address = 0;
  GameMatrix kept{};
  GameMatrix written{};
};

struct PositionRestore {
  uint32_t address = 0;
  GamePosition kept{};
  GamePosition written{};
};

// The guest camera matrices the blending writes, in the order of the kept and written copies.
inline constexpr uint32_t kCameraMatrixAddresses[4] = {0x2B5A00, 0x2B5A80, 0x2B5C00, 0x2B5D80};
inline constexpr uint32_t kProjectionMatrix = 0x2B5880;

// Process-wide, on the EE thread.
struct BlendState {
  std::unordered_map<uint32_t, GameMatrix> previousMatrices, currentMatrices;
  std::unordered_map<uint32_t, GamePosition> previousPositions, currentPositions;
  std::unordered_map<uint32_t, DynamicObject> previousDynamicObjects, currentDynamicObjects;

  bool haveCurrentCamera = false;
  bool havePreviousCamera = false;
  GameMatrix currentCamera{}, previousCamera{};
  GamePosition currentCameraPosition{}, previousCameraPosition{};
  GamePosition lastCameraMove{};
  float lastCameraMoveDistance = 0;
  float lastCameraTurn = 0;
  bool cameraCut = false;

  bool cameraRestorePending = false;
  std::array<GameMatrix, 4> keptCameraMatrices{};
  std::array<GameMatrix, 4> writtenCameraMatrices{};

  std::vector<MatrixRestore> matrixRestores;
  std::vector<PositionRestore> positionRestores;
};

BlendState& TheBlendState();

// Adds the rigid matrices (and their positions) of `count` 384-byte object records at `base`, with
// their parts, to this step's maps.
void CaptureObjectMatrices(uint32_t base, uint32_t count);

// One game step's capture: the camera (with the cut test), the object tables and the dynamic
// objects, gp being the render pass's GPR 28.
void CaptureGameStep(uint32_t gp);

// Writes the camera and the moved objects at fraction t between the last two steps (or snaps to
// the current step on a cut or t >= 0.9999), recording every value written.
void BlendPicture(float t);

void RecordPositionRestore(uint32_t address, const GamePosition& kept, const GamePosition& written);

// Puts the game's values back wherever guest memory still holds what the blending wrote.
void RestoreBlendedMemory();

// The mission ended: camera state, cut flag and every capture forgotten.
void ForgetCaptures();

}  // namespace ks2
