// DMA source chains: the fast walk (host pointers into RAM and scratchpad) and the reference walk
// (every tag and word through the EE bus) over the same random chain in a small RAM image must
// leave the same registers, outcome and data, handed on and collected.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ee_devices/dma.h"
#include "guest/ee_bus.h"

namespace {

constexpr uint32_t kImageAt = 0x10000;
constexpr size_t kImageBytes = 0x2000;
constexpr size_t kScratchpadImageBytes = 0x400;

struct Result {
  bool faulted = false;
  ps2host::DmaChannelState state;
  ps2host::DmaOutcome outcome;
  std::vector<uint32_t> words;
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> collected;
  std::vector<ps2host::DmaRun> runs;
};

Result Walk(const ps2host::DmaChannelState& start, bool fast, bool passTags) {
  ps2host::SetDmaFastForTesting(fast);
  Result r;
  r.state = start;
  try {
    ps2host::WalkDmaChain(
        r.outcome, r.state,
        [&](const uint32_t* words, uint32_t count, uint32_t address) {
          for (uint32_t i = 0; i < count; ++i) {
            r.words.push_back(words[i]);
            r.addresses.push_back(address + 4 * i);
          }
        },
        64, passTags);
    ps2host::DmaChannelState again = start;
    const ps2host::DmaOutcome collected =
        ps2host::CollectDmaChain(again, r.collected, r.runs, 64, passTags);
    if (!(again == r.state) || !(collected == r.outcome)) std::abort();
  } catch (...) {
    r.faulted = true;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  ps2host::EeBus& bus = ps2host::EeBus::Instance();
  uint32_t head[2];
  std::memcpy(head, data, 8);
  data += 8;
  size -= 8;
  std::memset(bus.Ram() + kImageAt, 0, kImageBytes);
  std::memset(bus.Scratchpad(), 0, kScratchpadImageBytes);
  const size_t inRam = size < kImageBytes ? size : kImageBytes;
  std::memcpy(bus.Ram() + kImageAt, data, inRam);
  if (size > inRam) {
    const size_t rest = size - inRam;
    std::memcpy(bus.Scratchpad(), data + inRam,
                rest < kScratchpadImageBytes ? rest : kScratchpadImageBytes);
  }
  // CHCR: mode, ASP, TTE, TIE and the last tag's ID from the input; STR set. QWC kept small.
  const ps2host::DmaChannelState start{(head[0] & 0xF00000FC) | 0x100,
                                       kImageAt + (head[1] & 0xFF0),
                                       (head[1] >> 12) & 0x7,
                                       kImageAt + ((head[1] >> 16) & 0xFF0),
                                       kImageAt + (head[0] & 0xFF00) / 16,
                                       kImageAt};
  const bool passTags = (head[1] >> 31) != 0;
  const Result reference = Walk(start, false, passTags);
  const Result fast = Walk(start, true, passTags);
  if (reference.faulted != fast.faulted) std::abort();
  if (reference.faulted) return 0;
  if (!(reference.state == fast.state) || !(reference.outcome == fast.outcome)) std::abort();
  if (reference.words != fast.words || reference.addresses != fast.addresses) std::abort();
  if (reference.collected != fast.collected || reference.runs != fast.runs) std::abort();
  return 0;
}
