#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ks2::settings {

// "folder/panel_NNN.bmp": the number in at least three digits; the path is never cut.
std::string PanelDumpPath(const std::string& folder, int32_t number);

// Writes the canvas pixels (0xAARRGGBB, top row first) as a 32-bit top-down BMP file, created or
// replaced; false when the file cannot be opened or written.
bool WritePanelDump(const std::string& path, const std::vector<uint32_t>& pixels, int width,
                    int height);

}  // namespace ks2::settings
