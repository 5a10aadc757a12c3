// VU microprograms compiled against the interpreter. The input gives the unit and its fast-flags
// mode (byte 0), the pair limit (byte 1), the seed of the register and data state (bytes 2-5),
// then up to 128 pairs (lower word first) from address 0. Both runs must end identically:
// registers, flags, Q and P, cycles, data memory, the run block and the stop text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "ee_devices/vu.h"
#include "tests/vu_jit/vu_differential.h"
#include "vu_jit/vu_jit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Nearly every input is a program of its own: kept, they would fill the harness's memory
  // within minutes. The units of earlier inputs are gone.
  ps2host::VuJit::DropProgramsForTesting();
  const int unit = (data[0] & 1) ? 0 : 1;
  const uint64_t limit = 1 + data[1];
  uint32_t seed;
  std::memcpy(&seed, data + 2, 4);
  auto state = std::make_unique<ps2host::Vu>(unit);
  std::mt19937 random(seed);
  vujit_test::RandomState(*state, random);
  state->fastFlags = (data[0] >> 1) & 1;
  const size_t pairs = std::min<size_t>((size - 6) / 8, 128);
  for (size_t p = 0; p < pairs; ++p) {
    uint32_t words[2];
    std::memcpy(words, data + 6 + 8 * p, 8);
    // XGKICK of random data memory walks thousands of tags; its own tests cover it.
    const bool kick = (words[0] >> 25) == 0x40 && (words[0] & 0x3F) == 0x3C &&
                      ((words[0] >> 6) & 0x1F) == 27 && !(words[1] >> 31);
    if (kick) words[0] = 0x8000033C;
    std::memcpy(state->micro + 8 * p, words, 8);
  }
  const vujit_test::Runs runs = vujit_test::RunBoth(*state, 0, limit);
  if (runs.interpreted != runs.compiled) std::abort();
  return 0;
}
