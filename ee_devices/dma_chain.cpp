/*
 * Walks a DMA channel's chain from a snapshot of its registers, hands the data to a sink callback
 * block by block and leaves the snapshot as the transfer ends it. One template serves both
 * variants: the fast one reads tags and data in RAM and scratchpad through host pointers, the
 * other reads its tags through the bus. The collecting form runs the same walk with a sink that
 * appends to a word vector and a run list; pooled copies hold these, so the data can be used after
 * the walk has returned. Loading and storing the real channel registers is left to the caller.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ee_devices/dma.h"
#include "guest/ee_bus.h"

namespace ps2host {
namespace {

constexpr uint32_t kScratchpadBase = 0x70000000;

// The values are those of bits 28 to 30 of a tag's low word, so the order of the names matters;
// kEnd comes out as 7.
enum TagId : uint32_t { kRefe = 0, kCnt, kNext, kRef, kRefs, kCall, kRet, kEnd };

// -1 unread, 0 off, 1 on.
std::atomic<int> fastAnswer{-1};

bool IsScratchpad(uint32_t address) {
  return address >= kScratchpadBase && address < kScratchpadBase + EeBus::kScratchpadBytes;
}

// Host bytes of [address, address + bytes) when it lies wholly in RAM or the scratchpad.
const uint8_t* DirectMemory(uint32_t address, uint64_t bytes) {
  EeBus& bus = EeBus::Instance();
  const uint32_t segment = address >> 28;
  // These segments are views of the same RAM, so the top four bits are dropped: 0x20100000 and
  // 0x00100000 give the same host byte.
  if (segment == 0 || segment == 2 || segment == 3) {
    const uint32_t offset = address & 0x0FFFFFFFu;
    // The byte count is 64 bits wide, so the sum cannot wrap. A block that runs past the end of
    // RAM gets null, not a pointer to its first part.
    return offset + bytes <= EeBus::kRamBytes ? bus.Ram() + offset : nullptr;
  }
  if (IsScratchpad(address)) {
    const uint32_t offset = address - kScratchpadBase;
    return offset + bytes <= EeBus::kScratchpadBytes ? bus.Scratchpad() + offset : nullptr;
  }
  return nullptr;
}

uint32_t TagAddress(uint64_t tag) {
  const uint32_t addr = static_cast<uint32_t>(tag >> 32);
  // Bit 63 of the tag is bit 31 of its address word and selects the scratchpad. An address word of
  // 0x80001238 gives 0x70001230.
  if (tag >> 63) return kScratchpadBase | (addr & 0x3FF0u);
  return addr & 0x7FFFFFF0u;
}

// Hands a block on through one host pointer when fast memory reaches it, else word by word.
void SendFast(uint32_t address, uint32_t quadwords, DmaOutcome& out, const DmaSink& sink) {
  const uint32_t a = DmaAddress(address);
  if (quadwords != 0) {
    if (const uint8_t* p = DirectMemory(a, uint64_t{quadwords} * 16)) {
      // The sink sees guest memory itself here, so a sink that keeps the words must copy them
      // before it returns.
      sink(reinterpret_cast<const uint32_t*>(p), quadwords * 4, a);
      out.quadwords += quadwords;
      return;
    }
  }
  EeBus& bus = EeBus::Instance();
  for (uint32_t i = 0; i < quadwords * 4; ++i) {
    const uint32_t word = static_cast<uint32_t>(bus.Read(a + 4 * i, 4));
    sink(&word, 1, a + 4 * i);
  }
  out.quadwords += quadwords;
}

// The state is both input and result: registers go in as the guest set them and come out as the
// finished transfer leaves them.
template <bool kFast>
void Walk(DmaOutcome& out, DmaChannelState& state, const DmaSink& sink, uint32_t maxTags,
          bool passTags) {
  EeBus& bus = EeBus::Instance();
  out = DmaOutcome{};
  // Chain mode is the value 1 in CHCR bits 2 and 3. With any other mode the walk sends one block
  // of QWC quadwords and reads no tag.
  const bool chain = (state.chcr & 0xC) == 4;
  auto send = [&](uint32_t address, uint32_t quadwords) {
    if constexpr (kFast) {
      SendFast(address, quadwords, out, sink);
    } else {
      DmaSendRun(address, quadwords, out, sink);
    }
  };
  // A QWC left in the registers is sent before any tag is read. In chain mode it belongs to the
  // tag whose upper half still stands in CHCR.
  if (state.qwc > 0) {
    send(state.madr, state.qwc);
    state.madr += state.qwc * 16;
    state.qwc = 0;
    const uint32_t lastId = (state.chcr >> 28) & 7;
    // After refe or end the block just sent was the last, so no tag is fetched. A CHCR with an
    // empty upper half reads as refe and stops here too.
    if (!chain || lastId == kEnd || lastId == kRefe) {
      out.ended = true;
      return;
    }
  } else if (!chain) {
    out.ended = true;
    return;
  }
  const bool tagsOn = (state.chcr & 0x40) != 0 && passTags;
  // The depth of the call stack, kept in a local during the walk and written back to CHCR at the
  // end.
  uint32_t asp = (state.chcr >> 4) & 3;
  const bool tie = (state.chcr & 0x80) != 0;
  // The limit stops a chain that loops back on itself; the outcome's ended flag then stays false.
  while (out.tags < maxTags) {
    const uint32_t tagAt = DmaAddress(state.tadr);
    const uint8_t* direct = kFast ? DirectMemory(tagAt, 16) : nullptr;
    uint64_t tag;
    if (direct != nullptr) {
      std::memcpy(&tag, direct, 8);
    } else {
      tag = bus.Read(tagAt, 8);
    }
    ++out.tags;
    // CHCR keeps the upper half of the latest tag, which is where a restarted transfer finds the
    // ID it tests before its first tag.
    state.chcr = (state.chcr & 0xFFFFu) | (static_cast<uint32_t>(tag) & 0xFFFF0000u);
    const uint32_t qwc = static_cast<uint32_t>(tag) & 0xFFFF;
    const uint32_t id = (static_cast<uint32_t>(tag) >> 28) & 7;
    const bool irq = (tag >> 31) & 1;
    const uint32_t following = state.tadr + 16;
    // A cnt tag at 0x1000 with QWC 2 has its data at 0x1010 and the next tag at 0x1030.
    const uint32_t after = following + qwc * 16;
    uint32_t data = following;
    // Tags that end the chain without setting next leave TADR on themselves.
    uint32_t next = state.tadr;
    bool ends = false;
    switch (id) {
      case kRefe:
        data = TagAddress(tag);
        ends = true;
        break;
      case kCnt:
        next = after;
        break;
      case kNext:
        next = TagAddress(tag);
        break;
      case kRef:
      case kRefs:
        data = TagAddress(tag);
        next = following;
        break;
      case kCall:
        if (asp == 0) {
          state.asr0 = after;
        } else {
          state.asr1 = after;
        }
        // The depth stops at 2: a further call replaces ASR1 and leaves ASR0 alone.
        if (asp < 2) ++asp;
        next = TagAddress(tag);
        break;
      case kRet:
        // With an empty stack ret ends the chain; otherwise it pops ASR1 at depth 2 or ASR0 at
        // depth 1. The data behind the tag is sent in both cases.
        if (asp == 0) {
          ends = true;
        } else {
          next = asp == 2 ? state.asr1 : state.asr0;
          --asp;
        }
        break;
      default:  // end
        ends = true;
        break;
    }
    const bool followsTag = data == following;
    bool merged = false;
    if (tagsOn) {
      // The payload and the data behind it as one run where one host block holds both.
      if (kFast && direct != nullptr && followsTag && qwc > 0 && !(state.tadr & 0x80000000u) &&
          DirectMemory(tagAt, 16 + uint64_t{qwc} * 16) != nullptr) {
        // Starts at the upper half of the tag: with QWC 3 the sink gets 2 + 12 = 14 words in one
        // call.
        sink(reinterpret_cast<const uint32_t*>(direct + 8), qwc * 4 + 2, tagAt + 8);
        out.quadwords += qwc;
        merged = true;
      } else if (direct != nullptr) {
        sink(reinterpret_cast<const uint32_t*>(direct + 8), 2, tagAt + 8);
      } else {
        const uint32_t payload[2] = {static_cast<uint32_t>(bus.Read(tagAt + 8, 4)),
                                     static_cast<uint32_t>(bus.Read(tagAt + 12, 4))};
        sink(payload, 2, tagAt + 8);
      }
    }
    if (qwc > 0 && !merged) send(data, qwc);
    state.madr = data + qwc * 16;
    state.tadr = next;
    // A tag with its IRQ bit set stops the walk when CHCR bit 7 is on. Its data has been sent and
    // TADR already points at the next tag, so a new start goes on from there.
    if (ends || (tie && irq)) {
      out.ended = true;
      break;
    }
  }
  state.chcr = (state.chcr & ~0x30u) | (asp << 4);
}

std::mutex poolLock;
std::vector<ChainCopy*>& Pool() {
  static auto* pool = new std::vector<ChainCopy*>();  // lives for the process
  return *pool;
}

}  // namespace

const Channel kDmaChannels[10] = {
    {0x10008000, "VIF0", 0, 1},     {0x10009000, "VIF1", 1, 1},   {0x1000A000, "GIF", 2, 1},
    {0x1000B000, "IPU_FROM", 3, 0}, {0x1000B400, "IPU_TO", 4, 0}, {0x1000C000, "SIF0", 5, 0},
    {0x1000C400, "SIF1", 6, 0},     {0x1000C800, "SIF2", 7, 0},   {0x1000D000, "SPR_FROM", 8, 1},
    {0x1000D400, "SPR_TO", 9, 1},
};

bool DmaFastEnabled() {
  int answer = fastAnswer.load(std::memory_order_acquire);
  if (answer < 0) {
    const char* value = std::getenv("PS2HOST_DMA_FAST");
    const bool off =
        value != nullptr && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
    int expected = -1;
    // The first answer stored wins, even one set by SetDmaFastForTesting in the meantime; the load
    // that follows returns the winner.
    fastAnswer.compare_exchange_strong(expected, off ? 0 : 1);
    answer = fastAnswer.load(std::memory_order_acquire);
  }
  return answer == 1;
}

void SetDmaFastForTesting(bool fast) { fastAnswer.store(fast ? 1 : 0); }

void DmaSendRun(uint32_t address, uint32_t quadwords, DmaOutcome& out, const DmaSink& sink) {
  const uint32_t a = DmaAddress(address);
  EeBus& bus = EeBus::Instance();
  // Addresses with bit 28 set are kept off the pointer path, so device registers are read through
  // the bus. The scratchpad has that bit too and is let back in by the second test.
  if (quadwords > 0 && (!(a & 0x10000000u) || (a & 0x70000000u) == 0x70000000u)) {
    const uint8_t* p = bus.Storage(a, quadwords * 16);
    if (p != nullptr && (reinterpret_cast<uintptr_t>(p) & 3) == 0) {
      sink(reinterpret_cast<const uint32_t*>(p), quadwords * 4, a);
      out.quadwords += quadwords;
      return;
    }
  }
  for (uint32_t i = 0; i < quadwords * 4; ++i) {
    const uint32_t word = static_cast<uint32_t>(bus.Read(a + 4 * i, 4));
    sink(&word, 1, a + 4 * i);
  }
  out.quadwords += quadwords;
}

void WalkDmaTags(DmaOutcome& out, DmaChannelState& state, const DmaSink& sink, uint32_t maxTags,
                 bool passTags) {
  Walk<false>(out, state, sink, maxTags, passTags);
}

void WalkDmaChain(DmaOutcome& out, DmaChannelState& state, const DmaSink& sink, uint32_t maxTags,
                  bool passTags) {
  if (DmaFastEnabled()) {
    Walk<true>(out, state, sink, maxTags, passTags);
  } else {
    Walk<false>(out, state, sink, maxTags, passTags);
  }
}

DmaOutcome CollectDmaChain(DmaChannelState& state, std::vector<uint32_t>& data,
                           std::vector<DmaRun>& runs, uint32_t maxTags, bool passTags) {
  const DmaSink append = [&](const uint32_t* words, uint32_t count, uint32_t address) {
    if (count == 0) return;
    data.insert(data.end(), words, words + count);
    // Eight words at 0x1000 followed by four at 0x1020 become one run of 12 at 0x1000. The run
    // counts add up to the size of data, so a reader finds each run by summing the counts before
    // it.
    if (!runs.empty() && runs.back().second + 4 * runs.back().first == address) {
      runs.back().first += count;
    } else {
      runs.emplace_back(count, address);
    }
  };
  DmaOutcome out;
  WalkDmaChain(out, state, append, maxTags, passTags);
  return out;
}

ChainCopy* TakeChainCopy() {
  {
    const std::lock_guard<std::mutex> guard(poolLock);
    std::vector<ChainCopy*>& pool = Pool();
    if (!pool.empty()) {
      ChainCopy* copy = pool.back();
      pool.pop_back();
      // Clearing keeps the vectors' capacity, which is what makes reuse cheap.
      copy->data.clear();
      copy->runs.clear();
      return copy;
    }
  }
  auto* copy = new ChainCopy();
  copy->data.reserve(65536);
  copy->runs.reserve(1024);
  return copy;
}

// Takes ownership in every case, so the caller must not touch the copy afterwards.
void RecycleChainCopy(ChainCopy* copy) {
  if (copy == nullptr) return;
  {
    const std::lock_guard<std::mutex> guard(poolLock);
    std::vector<ChainCopy*>& pool = Pool();
    if (pool.size() < 16) {
      pool.push_back(copy);
      return;
    }
  }
  // Reached after the lock is released, so freeing a large copy does not hold up other users of
  // the pool.
  delete copy;
}

}  // namespace ps2host
