// CHD headers, hunk maps, metadata and hunk decompression over an in-memory file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "disc/chd_reader.h"

namespace {

std::FILE* MemoryFile(const uint8_t* data, size_t size) {
#if defined(_WIN32)
  std::FILE* file = std::tmpfile();
  if (file != nullptr) {
    std::fwrite(data, 1, size, file);
    std::rewind(file);
  }
  return file;
#else
  // fmemopen refuses an empty buffer; a one-byte stand-in is just as invalid a CHD.
  static uint8_t empty = 0;
  return fmemopen(size == 0 ? &empty : const_cast<uint8_t*>(data), size == 0 ? 1 : size, "rb");
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* file = MemoryFile(data, size);
  if (file == nullptr) return 0;
  {
    ps2host::ChdReader reader;
    if (reader.Open(file) == ps2host::ChdError::kNone) {
      std::string text;
      reader.GetMetadata(ps2host::kChdMetaCdTrack2, 0, text);
      const ps2host::ChdHeader& header = reader.Header();
      if (header.hunkBytes <= (1u << 20)) {
        std::vector<uint8_t> hunk(header.hunkBytes);
        for (uint32_t i = 0; i < header.hunkCount && i < 8; ++i) reader.ReadHunk(i, hunk.data());
      }
    }
  }
  std::fclose(file);
  return 0;
}
