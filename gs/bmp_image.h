#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// Writes 32-bit pixels, top row first, as a top-down BMP with a 54-byte header. True only when
// every byte was written and the file closed without error.
bool WriteBmp32(const std::string& path, const uint32_t* pixels, uint32_t width, uint32_t height);

}  // namespace ps2host
