/*
 * Lets tests write VU programs as text and set up a unit's registers and memory directly, without
 * going through the devices that normally fill them.
 */
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "ee_devices/vu.h"
#include "tests/fixtures/vuasm/vuasm.h"

namespace ks2test {

// A failed assembly is reported without stopping the test, so the caller goes on with whatever
// words there are.
inline std::vector<uint32_t> Assembled(const std::string& text) {
  std::vector<uint32_t> words;
  std::string error;
  EXPECT_TRUE(vuasm::Assemble(text, &words, &error)) << error;
  return words;
}

// Puts the program at the start of micro memory; a new program is a new micro generation.
inline void LoadProgram(ps2host::Vu& vu, const std::string& text, uint32_t at = 0) {
  const std::vector<uint32_t> words = Assembled(text);
  // Nothing checks the length: at, in bytes, plus the program must fit in micro memory.
  std::memcpy(vu.micro + at, words.data(), words.size() * 4);
  ++vu.microGeneration;
}

inline void SetVf(ps2host::Vu& vu, int reg, float x, float y, float z, float w) {
  vu.registers.vf[reg][0] = x;
  vu.registers.vf[reg][1] = y;
  vu.registers.vf[reg][2] = z;
  vu.registers.vf[reg][3] = w;
}

inline uint32_t* DataWords(ps2host::Vu& vu, uint32_t quadword) {
  return reinterpret_cast<uint32_t*>(vu.data + quadword * 16);
}

inline uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

}  // namespace ks2test
