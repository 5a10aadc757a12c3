#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ps2host {

// The eight working words of SHA-256 between blocks.
using Sha256State = std::array<uint32_t, 8>;

// The compression step over one 64-byte block.
void Sha256Block(Sha256State& state, const uint8_t* block);

// The SHA-256 digest of a whole buffer as 64 lower-case hexadecimal characters.
std::string Sha256Hex(const void* data, size_t length);

}  // namespace ps2host
