#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ps2host {

// One row of the DMA channel table.
struct Channel {
  uint32_t chcr;
  const char* name;
  uint32_t statusBit;
  uint32_t movesData;  // 1 when the CHCR handler moves the channel's data
};

// The ten channels in D_STAT order.
extern const Channel kDmaChannels[10];

// A channel's registers as a transfer sees and leaves them.
struct DmaChannelState {
  uint32_t chcr = 0;
  uint32_t madr = 0;
  uint32_t qwc = 0;
  uint32_t tadr = 0;
  uint32_t asr0 = 0;
  uint32_t asr1 = 0;
  bool operator==(const DmaChannelState&) const = default;
};

struct DmaOutcome {
  uint64_t quadwords = 0;  // data quadwords handed on (tag payloads not counted)
  uint32_t tags = 0;
  bool ended = false;  // false only when the tag limit stopped the walk
  bool operator==(const DmaOutcome&) const = default;
};

// (words, count, guest address of the first word).
using DmaSink = std::function<void(const uint32_t* words, uint32_t count, uint32_t address)>;
using DmaRun = std::pair<uint32_t, uint32_t>;  // (word count, guest address)

// The reference walk: every tag and word through the EE bus.
void WalkDmaTags(DmaOutcome& out, DmaChannelState& state, const DmaSink& sink, uint32_t maxTags,
                 bool passTags);
// The same result; with fast DMA on, RAM and scratchpad are read through host pointers.
void WalkDmaChain(DmaOutcome& out, DmaChannelState& state, const DmaSink& sink, uint32_t maxTags,
                  bool passTags);
// The same walk appending the data to words and the runs (merged where contiguous) to runs.
DmaOutcome CollectDmaChain(DmaChannelState& state, std::vector<uint32_t>& data,
                           std::vector<DmaRun>& runs, uint32_t maxTags, bool passTags);
// Hands one block to the sink and counts its quadwords.
void DmaSendRun(uint32_t address, uint32_t quadwords, DmaOutcome& out, const DmaSink& sink);
// PS2HOST_DMA_FAST, read once: unset or anything but "0" and "off" is on.
bool DmaFastEnabled();

// The data of one VIF1 or GIF transfer collected for the VIF1 worker.
struct ChainCopy {
  std::vector<uint32_t> data;
  std::vector<DmaRun> runs;
};
// From the pool (at most 16 kept), emptied.
ChainCopy* TakeChainCopy();
void RecycleChainCopy(ChainCopy* copy);

// The guest address form of a channel address: bit 31 names the scratchpad.
constexpr uint32_t DmaAddress(uint32_t value) {
  return (value & 0x80000000u) ? (0x70000000u | (value & 0x3FF0u)) : value;
}

// Counters of the frame statistics.
uint64_t Vif1Starts();
uint64_t WordsCopiedForWorker();

// Ends a transfer another component performed: D_STAT bit and the DMAC interrupt.
void SignalDmaEnd(unsigned channel);

// The CHCR write handler of a channel row (installed by InstallDevices).
void DmaChcrWrite(const Channel& channel, uint32_t value, std::atomic<bool>& firstStarted);

// Forces the fast-DMA answer (tests and the fuzz harness compare both walks).
void SetDmaFastForTesting(bool fast);

}  // namespace ps2host
