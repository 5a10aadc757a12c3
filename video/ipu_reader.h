#pragma once

#include <cstdint>
#include <vector>

#include "video/ipu.h"

namespace ps2host {

// One attempt's view of the IPU input: the bit-stream buffer, the input FIFO, then quadwords it
// fetched itself from a copy of the IPU_TO channel. Bits are taken most significant first from
// bytes in memory order. Running past what is there throws NeedData; nothing real is consumed
// until the step commits.
class IpuReader {
 public:
  explicit IpuReader(IpuState& state) : position(state.bp), channel(state.to), state_(state) {}

  // The next n bits (1 to 32) without consuming them.
  uint32_t Peek(unsigned n);
  uint32_t Read(unsigned n) {
    const uint32_t value = Peek(n);
    position += n;
    return value;
  }

  uint64_t position;  // from bit 0 of the bit-stream buffer's first quadword
  IpuInputChannel channel;
  bool exhausted = false;  // the channel copy's walk ran dry
  std::vector<IpuQuadword> lookahead;

 private:
  const IpuQuadword& Quadword(uint64_t index);

  IpuState& state_;
  uint64_t slot0_ = ~uint64_t{0};
  bool slot1_ = false;
  uint8_t window_[32] = {};
};

// The commands that read the stream; each either completes (and clears BUSY, or for CSC and PACK
// finishes one macroblock) or throws NeedData. Output is appended only once a unit is complete.
void IpuBdec(IpuState& state, IpuReader& reader);
void IpuVdec(IpuState& state, IpuReader& reader);
void IpuFdec(IpuState& state, IpuReader& reader);
void IpuSetIq(IpuState& state, IpuReader& reader);
void IpuSetVq(IpuState& state, IpuReader& reader);
void IpuCsc(IpuState& state, IpuReader& reader);
void IpuPack(IpuState& state, IpuReader& reader);

// Appends bytes (a whole number of quadwords) to the output FIFO.
void IpuAppendOutput(IpuState& state, const uint8_t* bytes, size_t length);

// Channel helpers of the step: the rest of the chain into the input FIFO and the channel ended;
// one committed quadword taken from the chain (false when it is dry).
void IpuMoveChainToFifo(IpuState& state);
bool IpuConsumeFromChannel(IpuState& state);

// The BDEC inverse DCT: double precision, floor(f + 0.5), saturated to -256..255.
void IpuInverseDct(const int32_t coefficients[64], int32_t samples[64]);

}  // namespace ps2host
