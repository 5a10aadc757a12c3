// Image transfers that an in-between recording repeats with the data local memory already holds
// after the real frame are taken out before replay.
//
// A transfer may go only when local memory is sure to hold its data: every write to its place in
// the recording carried the same data, no transfer to another place overlaps its blocks (else the
// real frame left the other one's texels there), and its place is known, that is its path set
// BITBLTBUF, TRXPOS and TRXREG itself. A transfer whose place is not known could reach any block,
// so while the recording holds one nothing goes. A set-up packet goes with its data only when no
// kept transfer still reads a register it wrote.

#include "gs/repeated_transfers.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "gs/transfer_blocks.h"

namespace ps2host {
namespace {

constexpr uint32_t kBlocks = 16384;
constexpr int32_t kNoOwner = -1;
constexpr int32_t kSeveralOwners = -2;

enum : uint32_t {
  kBitbltbuf = 0x50,
  kTrxpos = 0x51,
  kTrxreg = 0x52,
  kTrxdir = 0x53,
};

struct TransferEntry {
  int path = 0;
  size_t packet = 0;
  int64_t setUp = -1;
  uint64_t key = 0;
  uint64_t hash = 0;
  bool placeKnown = false;
  uint64_t bitbltbuf = 0, trxpos = 0, trxreg = 0;
  int32_t keyIndex = -1;
};

// A packet that uses the transfer registers: an IMAGE packet, or one that writes TRXDIR and so
// starts a transfer. sources[r] is the packet that last wrote register 0x50 + r before it.
struct RegisterUse {
  int path = 0;
  size_t packet = 0;
  int64_t sources[4] = {-1, -1, -1, -1};
};

struct KeyState {
  uint64_t hash = 0;
  bool unique = true;
  int32_t index = 0;
};

const uint32_t* DataQuadword(const std::vector<uint32_t>& words, const GifPacket& packet,
                             uint32_t q) {
  return words.data() + packet.start + 4 + 4 * q;
}

// A PACKED packet with data, all of it A+D writes to the transfer registers.
bool IsSetUpPacket(const std::vector<uint32_t>& words, const GifPacket& packet) {
  if (packet.Flg() != 0) return false;
  const uint32_t nreg = packet.Nreg();
  const uint32_t quadwords = packet.Nloop() * nreg;
  if (quadwords == 0) return false;
  for (uint32_t q = 0; q < quadwords; ++q) {
    if (packet.Descriptor(q % nreg) != 14) return false;
    const uint32_t address = DataQuadword(words, packet, q)[2] & 0xFF;
    if (address < kBitbltbuf || address > kTrxdir) return false;
  }
  return true;
}

}  // namespace

uint64_t ImageTransferKey(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg) {
  return (bitbltbuf >> 32) * 0x9E3779B97F4A7C15ull ^ trxpos * 0xC2B2AE3D27D4EB4Full ^ trxreg;
}

uint64_t ImageDataHash(const uint32_t* words, uint32_t count) {
  uint64_t hash = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < count; ++i) hash = (hash ^ words[i]) * 0x100000001B3ull;
  return hash;
}

uint32_t DropRepeatedImageTransfers(GsRecording& recording) {
  std::vector<std::vector<GifPacket>> packets(4);
  std::vector<TransferEntry> entries;
  std::vector<RegisterUse> uses;
  bool unknownPlace = false;
  for (int path = 1; path <= 3; ++path) {
    const std::vector<uint32_t>& words = recording.PathWords(path);
    SplitGifPackets(words, packets[path]);
    uint64_t registers[3] = {0, 0, 0};
    bool seen[3] = {false, false, false};
    int64_t sources[4] = {-1, -1, -1, -1};
    int64_t candidate = -1;
    for (size_t i = 0; i < packets[path].size(); ++i) {
      const GifPacket& packet = packets[path][i];
      if (packet.Flg() == 2) {
        TransferEntry entry;
        entry.path = path;
        entry.packet = i;
        entry.setUp = candidate;
        entry.bitbltbuf = registers[0];
        entry.trxpos = registers[1];
        entry.trxreg = registers[2];
        entry.key = ImageTransferKey(registers[0], registers[1], registers[2]);
        entry.hash = ImageDataHash(words.data() + packet.start + 4, packet.size - 4);
        entry.placeKnown = seen[0] && seen[1] && seen[2];
        unknownPlace = unknownPlace || !entry.placeKnown;
        entries.push_back(entry);
        RegisterUse use{path, i};
        std::copy(sources, sources + 4, use.sources);
        uses.push_back(use);
        candidate = -1;
        continue;
      }
      if (packet.Flg() == 0) {
        const uint32_t nreg = packet.Nreg();
        const uint32_t quadwords = packet.Nloop() * nreg;
        for (uint32_t q = 0; q < quadwords; ++q) {
          if (packet.Descriptor(q % nreg) != 14) continue;
          const uint32_t* quadword = DataQuadword(words, packet, q);
          const uint32_t address = quadword[2] & 0xFF;
          if (address < kBitbltbuf || address > kTrxdir) continue;
          if (address == kTrxdir) {
            RegisterUse use{path, i};
            std::copy(sources, sources + 3, use.sources);
            uses.push_back(use);
          } else {
            registers[address - kBitbltbuf] = quadword[0] | (uint64_t{quadword[1]} << 32);
            seen[address - kBitbltbuf] = true;
          }
          sources[address - kBitbltbuf] = static_cast<int64_t>(i);
        }
      }
      candidate = IsSetUpPacket(words, packet) ? static_cast<int64_t>(i) : -1;
    }
  }
  if (entries.empty() || unknownPlace) return 0;

  // The same data every time at one place, over the whole recording.
  std::unordered_map<uint64_t, KeyState> keys;
  for (TransferEntry& entry : entries) {
    auto [it, added] = keys.try_emplace(entry.key);
    KeyState& state = it->second;
    if (added) {
      state.hash = entry.hash;
      state.index = static_cast<int32_t>(keys.size() - 1);
    } else if (state.hash != entry.hash) {
      state.unique = false;
    }
    entry.keyIndex = state.index;
  }
  // Which key's transfers reach each block; a block two keys reach leaves neither alone. The
  // transfers of one key share their place, so one of them stands for all.
  std::vector<size_t> sample(keys.size());
  for (size_t i = entries.size(); i-- > 0;) sample[entries[i].keyIndex] = i;
  std::vector<std::vector<uint32_t>> blocks(keys.size());
  std::vector<int32_t> owners(kBlocks, kNoOwner);
  for (size_t k = 0; k < keys.size(); ++k) {
    const TransferEntry& entry = entries[sample[k]];
    gs::TransferBlocks(static_cast<uint32_t>(entry.bitbltbuf >> 32) & 0x3FFF,
                       static_cast<uint32_t>(entry.bitbltbuf >> 48) & 0x3F,
                       static_cast<uint32_t>(entry.bitbltbuf >> 56) & 0x3F,
                       static_cast<uint32_t>(entry.trxpos >> 32) & 0x7FF,
                       static_cast<uint32_t>(entry.trxpos >> 48) & 0x7FF,
                       static_cast<uint32_t>(entry.trxreg) & 0xFFF,
                       static_cast<uint32_t>(entry.trxreg >> 32) & 0xFFF, blocks[k]);
    for (const uint32_t block : blocks[k]) {
      int32_t& owner = owners[block];
      if (owner == kNoOwner) {
        owner = static_cast<int32_t>(k);
      } else if (owner != static_cast<int32_t>(k)) {
        owner = kSeveralOwners;
      }
    }
  }
  std::vector<bool> alone(keys.size(), true);
  for (size_t k = 0; k < keys.size(); ++k) {
    for (const uint32_t block : blocks[k]) {
      if (owners[block] != static_cast<int32_t>(k)) alone[k] = false;
    }
  }

  uint32_t removed = 0;
  for (int path = 1; path <= 3; ++path) {
    std::vector<bool> marked(packets[path].size(), false);
    bool any = false;
    for (const TransferEntry& entry : entries) {
      if (entry.path != path) continue;
      const KeyState& state = keys.at(entry.key);
      if (!state.unique || !alone[entry.keyIndex]) continue;
      marked[entry.packet] = true;
      if (entry.setUp >= 0) marked[static_cast<size_t>(entry.setUp)] = true;
      any = true;
    }
    if (!any) continue;
    // A set-up packet whose registers a kept transfer still reads stays, without its data: else
    // the kept one would start from the registers the real frame left behind. Latest first, so
    // that a set-up kept this way passes its own sources on.
    for (auto it = uses.rbegin(); it != uses.rend(); ++it) {
      const RegisterUse& use = *it;
      if (use.path != path || marked[use.packet]) continue;
      for (const int64_t source : use.sources) {
        if (source >= 0) marked[static_cast<size_t>(source)] = false;
      }
    }
    std::vector<uint32_t>& words = recording.PathWords(path);
    const size_t total = words.size();
    // The removed packets in word order, with the words removed before each.
    std::vector<uint32_t> starts, ends, before;
    std::vector<uint32_t> kept;
    kept.reserve(total);
    uint32_t gone = 0;
    size_t from = 0;
    for (size_t i = 0; i < packets[path].size(); ++i) {
      if (!marked[i]) continue;
      const GifPacket& packet = packets[path][i];
      kept.insert(kept.end(), words.begin() + from, words.begin() + packet.start);
      starts.push_back(packet.start);
      ends.push_back(packet.start + packet.size);
      before.push_back(gone);
      gone += packet.size;
      from = packet.start + packet.size;
    }
    kept.insert(kept.end(), words.begin() + from, words.end());
    // Words removed before word index i (0 to the number of words).
    const auto removedBefore = [&](size_t i) -> size_t {
      const size_t n = std::upper_bound(starts.begin(), starts.end(), i) - starts.begin();
      if (n == 0) return 0;
      return before[n - 1] + std::min<size_t>(i, ends[n - 1]) - starts[n - 1];
    };
    for (GsRecord& record : recording.records) {
      if (record.kind != 'W' || record.path != path) continue;
      // A record reaching past the words is held to them.
      const size_t first = std::min<size_t>(record.offset, total);
      const size_t last = std::min<size_t>(uint64_t{record.offset} + record.count, total);
      const size_t offset = first - removedBefore(first);
      record.offset = static_cast<uint32_t>(offset);
      record.count = static_cast<uint32_t>(last - removedBefore(last) - offset);
    }
    removed += gone;
    words.swap(kept);
  }
  return removed;
}

}  // namespace ps2host
