#pragma once

// What the pacing engine's files share among themselves (not for other subsystems).

#include <cstdint>
#include <string>

#include "gs/high_fps.h"

namespace ps2host::high_fps {

inline constexpr double kStepRate = 59.94125756758377;  // the console's frame rate
inline constexpr float kDegreesPerRadian = 57.29578f;

// Base rate: the game's steps at 60 Hz.
inline double BaseRate(const HighFpsState& state) { return state.config.multiplier * 60.0; }

uint64_t SteadyNow();
// The guest clock as the engine sees it: virtual time, else the steady clock less the offset.
int64_t GuestNow();

// Host bytes of size bytes of guest RAM or scratchpad at the address; null when unreachable.
uint8_t* GuestBlock(uint32_t address, uint64_t size);

// The decimal number at the start of the text (fraction and exponent allowed); 0 without one.
double LeadingNumber(const std::string& text);
// An environment variable, read by the caller once: false when unset.
bool Environment(const char* name, std::string* value);

// The rate part of one picture (steps 1 and 2 of the picture's order).
void SettleRate(HighFpsState& state);

// Tracked things.
void ResetThingStates(HighFpsState& state);
void CaptureThings(HighFpsState& state);
void BlendThings(HighFpsState& state, float t);
void RestoreThings(HighFpsState& state);
bool AnyThingCut(const HighFpsState& state);

// Matrices.
void CaptureMatrices(HighFpsState& state);
void BlendMatrices(HighFpsState& state, float t);
void RestoreMatrices(HighFpsState& state);
// Empties both matrix tables, the known list and both motion tables.
void ClearMatrixTables(HighFpsState& state);
bool IsMatrix(const float* words);
float RotationAngle(const float* a, const float* b);
float TranslationDistance(const float* a, const float* b);

}  // namespace ps2host::high_fps
