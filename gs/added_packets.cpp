// The add pass of the in-between picture: packets that the previous frame drew and the current
// frame no longer draws are put back next to their blended neighbour's counterpart, moved with
// that neighbour's motion, with the packet ends and the 'W' records adjusted around them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gs/blend_path.h"
#include "gs/picture_blend.h"

namespace ps2host::blend {
namespace {

constexpr uint32_t kEop = 1u << 15;

struct AddedPacket {
  uint32_t position = 0;  // output word before which the packet goes
  uint64_t after = 0;     // the current packet it follows
  std::vector<uint32_t> words;
};

bool HasXyzDescriptor(const GifPacket& packet) {
  for (uint32_t i = 0; i < packet.Nreg(); ++i) {
    if (IsXyzDescriptor(packet.Descriptor(i))) return true;
  }
  return false;
}

// Stable, and a plain insertion sort for the short lists a frame usually makes.
void SortByPosition(std::vector<AddedPacket>& records) {
  const auto before = [](const AddedPacket& a, const AddedPacket& b) {
    return a.position < b.position;
  };
  if (records.size() > 32) {
    std::stable_sort(records.begin(), records.end(), before);
    return;
  }
  for (size_t i = 1; i < records.size(); ++i) {
    for (size_t j = i; j > 0 && before(records[j], records[j - 1]); --j) {
      std::swap(records[j], records[j - 1]);
    }
  }
}

}  // namespace

void AddPass(PathBlend& path, GsRecording& out, BlendStats& stats, float x,
             const BlendWindow& window) {
  const size_t previousCount = path.previousPackets.size();
  std::vector<int64_t> counterpartOf(previousCount, -1);
  for (size_t c = 0; c < path.counterparts.size(); ++c) {
    if (path.counterparts[c] >= 0) counterpartOf[static_cast<size_t>(path.counterparts[c])] = c;
  }
  // Previous groups end after register lists, odd packets and PACKED packets that draw nothing.
  std::vector<uint32_t> groups(previousCount, 0);
  uint32_t group = 0;
  for (size_t p = 0; p < previousCount; ++p) {
    groups[p] = group;
    const GifPacket& packet = path.previousPackets[p];
    const uint32_t flg = packet.Flg();
    if (flg == 1 || flg == 3 || (flg == 0 && !HasXyzDescriptor(packet))) ++group;
  }

  std::vector<AddedPacket> records;
  const int64_t count = static_cast<int64_t>(previousCount);
  for (int64_t k = 0; k < count; ++k) {
    const GifPacket& packet = path.previousPackets[k];
    if (counterpartOf[k] >= 0 || packet.Flg() != 0 || !HasXyzDescriptor(packet)) continue;
    const Box box = PacketBox(path.Previous(k), packet);
    const int64_t winner = NearestNeighbour(
        k, count, box,
        [&](int64_t n) {
          return counterpartOf[n] >= 0 && groups[n] == groups[k] &&
                 path.outcomes[counterpartOf[n]] == BlendOutcome::Blended;
        },
        [&](int64_t n) { return PacketBox(path.Previous(n), path.previousPackets[n]); });
    if (winner < 0) continue;
    const int64_t c = counterpartOf[winner];
    if (winner > k && c == 0) continue;
    AddedPacket record;
    record.after = static_cast<uint64_t>(winner < k ? c : c - 1);
    const GifPacket& follows = path.currentPackets[record.after];
    record.position = follows.start + follows.size;
    const uint32_t* words = path.Previous(k);
    record.words.assign(words, words + packet.size);
    // The fit maps previous positions to current ones: t = 1 - x takes the copy from where it
    // was (x = 0) to where its neighbour's motion puts it (x = 1).
    if (!CarryPacketMotion(path.Current(static_cast<size_t>(c)), path.Previous(winner),
                           path.previousPackets[winner], record.words.data(), packet, 1.0f - x,
                           window)) {
      continue;
    }
    records.push_back(std::move(record));
  }
  if (records.empty()) return;

  SortByPosition(records);
  std::vector<uint32_t>& words = out.PathWords(path.path);
  // A run of packets put in at one place ends the GIF transfer exactly when the packet they follow
  // did.
  for (size_t i = 0; i < records.size(); ++i) {
    AddedPacket& record = records[i];
    if (i + 1 < records.size() && records[i + 1].position == record.position) {
      record.words[0] &= ~kEop;
      continue;
    }
    uint32_t& tag = words[path.currentPackets[record.after].start];
    if ((tag & kEop) != 0) {
      tag &= ~kEop;
      record.words[0] |= kEop;
    } else {
      record.words[0] &= ~kEop;
    }
  }

  std::vector<uint32_t> rebuilt;
  rebuilt.reserve(words.size() + 1024);
  size_t next = 0;
  const size_t n = words.size();
  for (size_t i = 0; i <= n; ++i) {
    for (; next < records.size() && records[next].position == i; ++next) {
      rebuilt.insert(rebuilt.end(), records[next].words.begin(), records[next].words.end());
      ++stats.added;
    }
    if (i < n) rebuilt.push_back(words[i]);
  }

  // Words put in at a record boundary belong to the record that ends there.
  const auto inserted = [&records](uint64_t position) {
    uint64_t total = 0;
    for (const AddedPacket& record : records) {
      if (record.position > position) break;
      total += record.words.size();
    }
    return total;
  };
  for (GsRecord& record : out.records) {
    if (record.kind != 'W' || record.path != path.path) continue;
    const uint64_t end = uint64_t{record.offset} + record.count;
    const uint64_t offset = record.offset == 0 ? 0 : record.offset + inserted(record.offset);
    record.offset = static_cast<uint32_t>(offset);
    record.count = static_cast<uint32_t>(end + inserted(end) - offset);
  }
  words.swap(rebuilt);
}

}  // namespace ps2host::blend
