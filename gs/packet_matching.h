#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gs/gs_recording.h"

namespace ps2host {

// Pairs the packets of one path's previous and current frame by their keys, keeping the order of
// both frames.
struct PacketMatcher {
  std::vector<PacketKey> previous;
  std::vector<PacketKey> current;
  // (previous index, current index), increasing in both.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;

  // Appends the pairs found between previous [start, end) and current [first, last).
  void MatchPackets(uint32_t start, uint32_t end, uint32_t first, uint32_t last);
};

}  // namespace ps2host
