#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// Writes RGBA8 pixels (R in the low byte), rows `stride` pixels apart, as a 32-bit top-down BMP.
// Without keepAlpha every alpha byte is 255. False, with nothing written, when the file does not
// open or the rows reach past the pixels.
bool WriteBmp32(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t stride,
                uint32_t width, uint32_t height, bool keepAlpha);

// The frame report's optional lines (PS2HOST_GPU_PROFILE, PS2HOST_GPU_COUNT, PS2HOST_GPU_LOG),
// read from the environment on first use; tests set them directly.
struct FrameReportSwitches {
  bool profile = false;
  bool count = false;
  bool log = false;
};
FrameReportSwitches& TheFrameReportSwitches();

// Whether a GPU pixel agrees with the software GS's stored pixel of format psm: each of R, G and
// B within 2 (8 for the 16-bit formats), and alpha too for PSMCT32.
bool ShadowPixelAgrees(uint32_t gpuPixel, uint32_t storedPixel, uint32_t psm);
// The software GS's stored pixel of format psm widened to RGBA8.
uint32_t WidenStoredPixel(uint32_t storedPixel, uint32_t psm);

}  // namespace ps2host
