#pragma once

#include <cstdint>
#include <cstdio>

namespace ps2host {

// 64-bit positioning of stdio files; disc images are larger than a long on some platforms.
inline bool SeekFile(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The file's length, or -1 when it cannot be found. Leaves the position at the end.
inline int64_t FileLength(std::FILE* file) {
#if defined(_WIN32)
  if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
  return _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  return ftello(file);
#endif
}

// Reads exactly length bytes at offset.
inline bool ReadFileAt(std::FILE* file, uint64_t offset, void* out, size_t length) {
  return SeekFile(file, offset) && std::fread(out, 1, length, file) == length;
}

}  // namespace ps2host
