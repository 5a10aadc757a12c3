// ISO 9660 directory walk, SYSTEM.CNF lookup and file reads over an image whose sectors from 16
// on are the input.
#include <cstdint>
#include <vector>

#include "disc/disc_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(16 * 2048, 0);
  image.insert(image.end(), data, data + size);
  ps2host::DiscImage disc;
  disc.OpenMemory(std::move(image));
  uint32_t extent = 0;
  uint32_t length = 0;
  for (const char* path : {"", "SYSTEM.CNF", "DATA/TITLE.DAT", "a/b/c/d", "\\X;1"}) {
    disc.FindFile(path, extent, length);
  }
  std::vector<uint8_t> bytes;
  disc.ReadFile("DATA\\TITLE.DAT", bytes);
  disc.BootExecutable();
  return 0;
}
