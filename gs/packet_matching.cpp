/*
 * Pairs equal keys of two packet sequences in the manner of a patience diff. MatchPackets strips
 * the equal start and end of its ranges, splits the middle at keys that occur once on both sides,
 * and recurses between those anchors. A middle without anchors falls back to a
 * longest-common-subsequence table if it is small enough, and otherwise yields nothing. Pairs are
 * appended from front to back, so the common end is found early but written last.
 */
#include "gs/packet_matching.h"

#include <algorithm>
#include <unordered_map>

namespace ps2host {
namespace {

// An unanchored middle larger than this many cells gets no pairs: the table would cost too much.
constexpr uint64_t kTableCells = 0x10000;

struct KeyHash {
  size_t operator()(const PacketKey& key) const {
    return static_cast<size_t>(key.high ^ (key.low * 0x9e3779b97f4a7c15ull));
  }
};

struct KeyCount {
  uint32_t count = 0;
  // Last index seen for the key, so it identifies the packet only when count is 1.
  uint32_t position = 0;
};

using CountMap = std::unordered_map<PacketKey, KeyCount, KeyHash>;

CountMap MakeCountMap() {
  CountMap map(8);
  map.max_load_factor(1.0f);
  return map;
}

}  // namespace

void PacketMatcher::MatchPackets(uint32_t start, uint32_t end, uint32_t first, uint32_t last) {
  while (start < end && first < last && previous[start] == current[first]) {
    pairs.emplace_back(start, first);
    ++start;
    ++first;
  }
  if (start >= end || first >= last) return;

  // Common end; s packets long.
  uint32_t s = 0;
  bool sideEmpty = false;
  // Previous A B C against current X B C stops at k = 2 with s = 2. Reaching the front of either
  // range ends the loop before k can index past it.
  for (uint32_t k = 0;; ++k) {
    if (previous[end - 1 - k] != current[last - 1 - k]) {
      s = k;
      break;
    }
    if (end - 1 - k <= start || last - 1 - k <= first) {
      s = k + 1;
      sideEmpty = true;
      break;
    }
  }
  const auto appendEnd = [&] {
    for (uint32_t t = 0; t < s; ++t) pairs.emplace_back(end - s + t, last - s + t);
  };
  if (sideEmpty) {
    appendEnd();
    return;
  }
  const uint32_t e = end - s;
  const uint32_t l = last - s;

  CountMap previousCounts = MakeCountMap();
  CountMap currentCounts = MakeCountMap();
  for (uint32_t i = start; i < e; ++i) {
    KeyCount& entry = previousCounts[previous[i]];
    ++entry.count;
    entry.position = i;
  }
  for (uint32_t j = first; j < l; ++j) {
    KeyCount& entry = currentCounts[current[j]];
    ++entry.count;
    entry.position = j;
  }

  std::vector<std::pair<uint32_t, uint32_t>> anchors;
  for (uint32_t i = start; i < e; ++i) {
    if (previousCounts[previous[i]].count != 1) continue;
    const auto found = currentCounts.find(previous[i]);
    if (found == currentCounts.end() || found->second.count != 1) continue;
    anchors.emplace_back(i, found->second.position);
  }

  if (anchors.empty()) {
    const uint32_t n = e - start;
    const uint32_t m = l - first;
    // The 64-bit product cannot wrap. At 65536 cells the shorter side has at most 256 packets, so
    // the lengths fit in uint16_t.
    if (uint64_t{n} * m <= kTableCells) {
      const size_t width = size_t{m} + 1;
      std::vector<uint16_t> table((size_t{n} + 1) * width, 0);
      const auto at = [&](uint32_t i, uint32_t j) -> uint16_t& { return table[i * width + j]; };
      for (uint32_t i = n; i-- > 0;) {
        for (uint32_t j = m; j-- > 0;) {
          // Cell (i, j) holds the most pairs possible from i and j onwards, so the fill runs
          // backwards and the extra row and column stay zero.
          at(i, j) = previous[start + i] == current[first + j]
                         ? static_cast<uint16_t>(at(i + 1, j + 1) + 1)
                         : std::max(at(i + 1, j), at(i, j + 1));
        }
      }
      uint32_t i = 0;
      uint32_t j = 0;
      while (i < n && j < m) {
        if (previous[start + i] == current[first + j]) {
          pairs.emplace_back(start + i, first + j);
          ++i;
          ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
          ++j;
        } else {
          ++i;
        }
      }
    }
  } else {
    // Patience sorting: the longest chain of anchors whose current positions increase.
    std::vector<uint32_t> tails;
    std::vector<size_t> tailAnchors;
    std::vector<int64_t> predecessors(anchors.size(), -1);
    for (size_t a = 0; a < anchors.size(); ++a) {
      const uint32_t position = anchors[a].second;
      // Positions 5, 2, 3 end with tails 2, 3: 2 replaces 5, then 3 extends the chain.
      const size_t slot = static_cast<size_t>(
          std::lower_bound(tails.begin(), tails.end(), position) - tails.begin());
      if (slot == tails.size()) {
        tails.push_back(position);
        tailAnchors.push_back(a);
      } else {
        tails[slot] = position;
        tailAnchors[slot] = a;
      }
      predecessors[a] = slot == 0 ? -1 : static_cast<int64_t>(tailAnchors[slot - 1]);
    }
    // Holds indexes into anchors, so anchors must keep its contents through the loop below.
    std::vector<size_t> chain;
    for (int64_t a = static_cast<int64_t>(tailAnchors.back()); a >= 0; a = predecessors[a]) {
      chain.push_back(static_cast<size_t>(a));
    }
    std::reverse(chain.begin(), chain.end());
    // The maps and anchors are not needed while recursing.
    previousCounts = CountMap();
    currentCounts = CountMap();
    uint32_t lo = start;
    uint32_t loCurrent = first;
    for (const size_t a : chain) {
      const auto [p, c] = anchors[a];
      // A key repeated in the wider range may be unique within this gap, so the recursion can find
      // new anchors.
      MatchPackets(lo, p, loCurrent, c);
      pairs.emplace_back(p, c);
      lo = p + 1;
      loCurrent = c + 1;
    }
    MatchPackets(lo, e, loCurrent, l);
  }
  appendEnd();
}

}  // namespace ps2host
