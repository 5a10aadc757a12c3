// Writes the sound range's bank header and its sample for the boot executable to include: one
// program of one split over one sample (root 60, 48000 Hz), and one ADPCM block of a square wave
// of 28 samples that loops on itself, at the fastest attack and release.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "tests/sound/zq_bank_builder.h"

namespace {

bool Write(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BANK SAMPLE\n", argv[0]);
    return 2;
  }
  const ks2::sound::testing::BankBuilder bank(ks2::sound::testing::SimpleBank(60, 48000));
  // Filter 0, shift 0: nibbles 7 and -7 are +-28672. Loop start, end and repeat on the block.
  std::vector<uint8_t> sample(16, 0);
  sample[1] = 0x07;
  for (unsigned k = 0; k < 14; ++k) sample[2 + k] = k < 7 ? 0x77 : 0x99;
  return Write(argv[1], bank.bytes) && Write(argv[2], sample) ? 0 : 1;
}
