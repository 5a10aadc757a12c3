// Image transfers that an in-between recording repeats with the data local memory already holds
// after the real frame are taken out before replay.
//
// A transfer may go only when local memory is sure to hold its data: every write to its place in
// the recording carried the same data, no transfer to another place overlaps its blocks (else the
// real frame left the other one's texels there), and its place is known, that is its path set
// BITBLTBUF, TRXPOS and TRXREG itself, and nothing else in the recording writes its blocks: a
// local copy, or primitives drawn into a frame or Z buffer there (replayed over the real frame's
// result they would not start from the uploaded data). A transfer or a copy whose place is not
// known, or primitives drawn with no frame buffer set in the recording, could reach any block, so
// while the recording holds one nothing goes. A set-up packet goes with its data only when no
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
  kXyzf2 = 0x04,
  kXyz2 = 0x05,
  kXyzf3 = 0x0C,
  kXyz3 = 0x0D,
  kScissor1 = 0x40,
  kScissor2 = 0x41,
  kFrame1 = 0x4C,
  kFrame2 = 0x4D,
  kZbuf1 = 0x4E,
  kZbuf2 = 0x4F,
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

// What else writes local memory in the recording: local copies, and the frame and Z buffers that
// its primitives draw into, bounded by the largest scissor each context was given.
struct OtherWrites {
  bool draws = false;
  std::vector<uint64_t> copies[3];  // BITBLTBUF, TRXPOS and TRXREG of each local copy
  std::vector<uint64_t> frames[2];
  std::vector<uint64_t> zbufs[2];
  bool scissorSeen[2] = {false, false};
  uint32_t scissorX[2] = {0, 0};
  uint32_t scissorY[2] = {0, 0};

  // A register write seen in the recording; false when it moves the transfer registers outside
  // the paths' own A+D writes.
  void Register(uint32_t address, uint64_t value) {
    switch (address) {
      case kXyzf2:
      case kXyz2:
      case kXyzf3:
      case kXyz3:
        draws = true;
        break;
      case kScissor1:
      case kScissor2: {
        const int context = static_cast<int>(address - kScissor1);
        scissorSeen[context] = true;
        scissorX[context] = std::max(scissorX[context], static_cast<uint32_t>(value >> 16) & 0x7FF);
        scissorY[context] = std::max(scissorY[context], static_cast<uint32_t>(value >> 48) & 0x7FF);
        break;
      }
      case kFrame1:
      case kFrame2:
        frames[address - kFrame1].push_back(value);
        break;
      case kZbuf1:
      case kZbuf2:
        // With ZMSK set nothing is written.
        if (((value >> 32) & 1) == 0) zbufs[address - kZbuf1].push_back(value);
        break;
      default:
        break;
    }
  }
};

// Appends the blocks from base on that a buffer of the width (in 64-pixel units) reaches up to
// pixel (x, y).
void BufferBlocks(uint32_t base, uint32_t width, uint32_t psm, uint32_t x, uint32_t y,
                  std::vector<uint32_t>& blocks) {
  const uint64_t pages =
      uint64_t{y / gs::TransferPageHeight(psm) + 1} * std::max(width, 1u) + x / 64 + 1;
  const uint64_t count = std::min<uint64_t>(pages * 32, kBlocks);
  for (uint64_t i = 0; i < count; ++i)
    blocks.push_back(static_cast<uint32_t>((base + i) % kBlocks));
}

void AppendTransferBlocks(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg,
                          std::vector<uint32_t>& blocks) {
  gs::TransferBlocks(
      static_cast<uint32_t>(bitbltbuf >> 32) & 0x3FFF,
      static_cast<uint32_t>(bitbltbuf >> 48) & 0x3F, static_cast<uint32_t>(bitbltbuf >> 56) & 0x3F,
      static_cast<uint32_t>(trxpos >> 32) & 0x7FF, static_cast<uint32_t>(trxpos >> 48) & 0x7FF,
      static_cast<uint32_t>(trxreg) & 0xFFF, static_cast<uint32_t>(trxreg >> 32) & 0xFFF, blocks);
}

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
  OtherWrites other;
  bool unknownPlace = false;
  for (const GsRecord& record : recording.records) {
    if (record.kind != 'R') continue;
    if (record.id >= kBitbltbuf && record.id <= kTrxdir) unknownPlace = true;
    other.Register(record.id, record.value);
  }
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
      if (packet.VertexCount() != 0) other.draws = true;
      if (packet.Flg() == 1 && packet.Nloop() != 0) {
        for (uint32_t d = 0; d < packet.Nreg(); ++d) {
          if (IsXyzDescriptor(packet.Descriptor(d))) other.draws = true;
        }
      }
      if (packet.Flg() == 0) {
        const uint32_t nreg = packet.Nreg();
        const uint32_t quadwords = packet.Nloop() * nreg;
        for (uint32_t q = 0; q < quadwords; ++q) {
          if (packet.Descriptor(q % nreg) != 14) continue;
          const uint32_t* quadword = DataQuadword(words, packet, q);
          const uint32_t address = quadword[2] & 0xFF;
          const uint64_t value = quadword[0] | (uint64_t{quadword[1]} << 32);
          other.Register(address, value);
          if (address < kBitbltbuf || address > kTrxdir) continue;
          if (address == kTrxdir && (value & 3) == 2) {
            // A local copy writes its destination.
            if (!(seen[0] && seen[1] && seen[2])) unknownPlace = true;
            other.copies[0].push_back(registers[0]);
            other.copies[1].push_back(registers[1]);
            other.copies[2].push_back(registers[2]);
          }
          if (address == kTrxdir) {
            RegisterUse use{path, i};
            std::copy(sources, sources + 3, use.sources);
            uses.push_back(use);
          } else {
            registers[address - kBitbltbuf] = value;
            seen[address - kBitbltbuf] = true;
          }
          sources[address - kBitbltbuf] = static_cast<int64_t>(i);
        }
      }
      candidate = IsSetUpPacket(words, packet) ? static_cast<int64_t>(i) : -1;
    }
  }
  // Primitives drawn where the recording never says leave no place sure.
  if (other.draws && other.frames[0].empty() && other.frames[1].empty()) unknownPlace = true;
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
    AppendTransferBlocks(entry.bitbltbuf, entry.trxpos, entry.trxreg, blocks[k]);
    for (const uint32_t block : blocks[k]) {
      int32_t& owner = owners[block];
      if (owner == kNoOwner) {
        owner = static_cast<int32_t>(k);
      } else if (owner != static_cast<int32_t>(k)) {
        owner = kSeveralOwners;
      }
    }
  }
  // Local copies and drawing write blocks that no transfer key owns.
  std::vector<uint32_t> written;
  for (size_t i = 0; i < other.copies[0].size(); ++i) {
    AppendTransferBlocks(other.copies[0][i], other.copies[1][i], other.copies[2][i], written);
  }
  for (int context = 0; context < 2 && other.draws; ++context) {
    const uint32_t x = other.scissorSeen[context] ? other.scissorX[context] : 2047;
    const uint32_t y = other.scissorSeen[context] ? other.scissorY[context] : 2047;
    uint32_t widest = other.frames[context].empty() ? 63 : 0;
    for (const uint64_t frame : other.frames[context]) {
      const uint32_t width = static_cast<uint32_t>(frame >> 16) & 0x3F;
      widest = std::max(widest, width);
      BufferBlocks((static_cast<uint32_t>(frame) & 0x1FF) * 32, width,
                   static_cast<uint32_t>(frame >> 24) & 0x3F, x, y, written);
    }
    for (const uint64_t zbuf : other.zbufs[context]) {
      BufferBlocks((static_cast<uint32_t>(zbuf) & 0x1FF) * 32, widest,
                   0x30 | (static_cast<uint32_t>(zbuf >> 24) & 0xF), x, y, written);
    }
  }
  for (const uint32_t block : written) owners[block] = kSeveralOwners;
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
