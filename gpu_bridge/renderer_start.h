#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// What PS2HOST_HD_TEXTURES (null when unset) or the settings ask of the built-in upscaler.
struct HdTextureChoice {
  bool on = false;
  uint32_t scale = 0;  // 2 or 4 when on
};
HdTextureChoice ChooseHdTextures(const char* variable, bool settingsLoaded, bool offered,
                                 const std::string& scaleSetting, bool onSetting);
// Sets the switches, scale first and flag second; every change moves the generation on (a scale
// change only while the upscaler is on). Turning off keeps the scale.
void ApplyHdTextureChoice(const HdTextureChoice& choice);

// The native renderer flag from the renderer's meshes, PS2HOST_NATIVE_DRAW, "native_renderer"
// and PS2HOST_GS_SPLIT.
void ApplyNativeRenderer();
bool NativeRendererOn();
void SetHasMeshes(bool hasMeshes);

// PS2HOST_ENHANCE (base 0, 3 when unset) and the sample count of "msaa" / PS2HOST_MSAA, handed to
// the renderer-wide settings.
uint32_t EnhanceLevel();
uint32_t MsaaSamples();
void ApplyEnhancements();

// PS2HOST_GPU_THREAD exactly "0" asks for the renderer without its thread.
bool ThreadedRendererWanted();

const std::string& GpuDescription();

}  // namespace ps2host
