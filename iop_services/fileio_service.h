#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace ps2host::iop {

// One file of the disc the game has open through the file I/O server.
struct FileHandle {
  uint32_t firstSector = 0;
  uint32_t size = 0;
  uint32_t position = 0;  // may lie past the size after a seek
};

// How the game's file I/O client lays out its requests, decided by its first open: the full
// layout names a semaphore and a result address, the compact one takes the result in the reply.
enum class FileioLayout { kUndecided, kFull, kCompact };

struct FileioState {
  std::map<int32_t, FileHandle> handles;
  int32_t nextHandle = 3;
  FileioLayout layout = FileioLayout::kUndecided;
};
FileioState& TheFileioState();

// The server of id 0x80000001: reading the disc's files by handle.
std::vector<uint8_t> Fileio(uint32_t procedure, const std::vector<uint8_t>& request);

// The procedures on requests in the full layout; each answers its result.
int32_t FileioOpen(const std::vector<uint8_t>& request);
int32_t FileioRead(const std::vector<uint8_t>& request);
int32_t FileioSeek(const std::vector<uint8_t>& request);

}  // namespace ps2host::iop
