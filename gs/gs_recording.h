#pragma once

#include <cstdint>
#include <vector>

namespace ps2host {

// One entry of a recorded frame: 'W' GIF words of a path, 'R' a register write by id, 'P' a
// privileged register write.
struct GsRecord {
  uint8_t kind = 0;
  uint8_t path = 0;
  uint32_t id = 0;
  uint64_t value = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
};

// The GIF input that reached the GS model during one frame, per path.
struct GsRecording {
  std::vector<GsRecord> records;
  std::vector<uint32_t> path1Words;
  std::vector<uint32_t> path2Words;
  std::vector<uint32_t> path3Words;

  std::vector<uint32_t>& PathWords(int path) {
    return path == 1 ? path1Words : path == 2 ? path2Words : path3Words;
  }
};

}  // namespace ps2host
