#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host::iop {

// Host servers read their requests as little-endian words; a word that the request does not
// hold whole reads as 0.
inline uint32_t RequestWord(const std::vector<uint8_t>& request, size_t offset) {
  if (offset > request.size() || request.size() - offset < 4) return 0;
  uint32_t word = 0;
  for (size_t i = 0; i < 4; ++i) word |= static_cast<uint32_t>(request[offset + i]) << (8 * i);
  return word;
}

// The characters from offset up to the first NUL, at most limit, never past the request's end.
inline std::string RequestString(const std::vector<uint8_t>& request, size_t offset, size_t limit) {
  std::string text;
  for (size_t i = offset; i < request.size() && text.size() < limit; ++i) {
    if (request[i] == 0) break;
    text.push_back(static_cast<char>(request[i]));
  }
  return text;
}

inline void AppendWord(std::vector<uint8_t>& reply, uint32_t word) {
  for (int i = 0; i < 4; ++i) reply.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

inline std::vector<uint8_t> WordReply(uint32_t word) {
  std::vector<uint8_t> reply;
  AppendWord(reply, word);
  return reply;
}

inline std::vector<uint8_t> WordsReply(uint32_t first, uint32_t second) {
  std::vector<uint8_t> reply;
  AppendWord(reply, first);
  AppendWord(reply, second);
  return reply;
}

// The text after the first ':' (a device prefix), or all of it.
inline std::string AfterDevice(const std::string& path) {
  const size_t colon = path.find(':');
  return colon == std::string::npos ? path : path.substr(colon + 1);
}

}  // namespace ps2host::iop
