#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

// The game's projection records and the factors and centre written into them.
inline constexpr uint32_t kProjectionSetup = 0x28AD48;
inline constexpr uint32_t kMenuProjectionSetup = 0x1B3D90;
inline constexpr uint32_t kCutsceneFov = 0x1AB6E0;
inline constexpr uint32_t kSubmenuProjection = 0x2425B0;
inline constexpr uint32_t kSubmenuSubmit = 0x242ED8;
inline constexpr uint32_t kGarageDetection = 0x1DFCB0;
inline constexpr uint32_t kMainProjection = 0x2B5880;
inline constexpr uint32_t kOtherProjection = 0x2B5900;
inline constexpr uint32_t kMenuProjection = 0x3EFD00;

// Override handlers.
void ProjectionSetupOverride(lifted::Context& context);
void MenuProjectionSetupOverride(lifted::Context& context);
void CutsceneFovOverride(lifted::Context& context);
void SubmenuProjectionOverride(lifted::Context& context);
void SubmenuSubmitOverride(lifted::Context& context);
void GarageDetectionOverride(lifted::Context& context);

// Re-applies a scale to the captured projections when it (or, for the menu's, the menu layout)
// changed since they were last written.
void ApplyProjectionScale(float x, float y);

// Where a menu model centred at c (GS pixels) goes at the horizontal scale.
float MenuCentreX(float c, float sx, bool extended);

// The submenu's nesting depth (above 0 while its 3D model is projected or submitted).
int32_t SubmenuDepth();

// Tests: forgets both captures and the depth.
void ResetProjectionCapturesForTests();

}  // namespace ks2
