#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

namespace ps2host::gs {

// Writers of the records of a "GSRP1" replay stream: little-endian, nothing padded.
inline void PutReplayU32(std::FILE* stream, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  std::fwrite(bytes, 1, 4, stream);
}

inline void PutReplayU64(std::FILE* stream, uint64_t value) {
  PutReplayU32(stream, static_cast<uint32_t>(value));
  PutReplayU32(stream, static_cast<uint32_t>(value >> 32));
}

// 'R' register id and value, or 'P' privileged address and value.
inline void PutReplayValue(std::FILE* stream, char kind, uint32_t id, uint64_t value) {
  std::fputc(kind, stream);
  PutReplayU32(stream, id);
  PutReplayU64(stream, value);
}

// A run of u32 words, little-endian.
inline void PutReplayWords(std::FILE* stream, const uint32_t* words, uint32_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::fwrite(words, 4, count, stream);
  } else {
    for (uint32_t i = 0; i < count; ++i) PutReplayU32(stream, words[i]);
  }
}

}  // namespace ps2host::gs
