#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ps2host {

// One 128-bit FIFO entry, bytes in memory order.
using IpuQuadword = std::array<uint8_t, 16>;

// Thrown by the IPU's input reader when a quadword the command needs has not arrived yet.
struct NeedData {};

// The IPU_TO channel (DMA channel 4) as the IPU walks it.
struct IpuInputChannel {
  uint32_t madr = 0;
  uint32_t qwc = 0;
  uint32_t tadr = 0;
  uint32_t asr[2] = {};
  uint32_t asp = 0;  // call depth, 0 to 2
  uint32_t tag = 0;  // the upper 16 bits of the last tag, as CHCR holds them
  bool chain = false;
  bool end = true;  // the transfer ends when QWC reaches 0
  bool tie = false;
  uint32_t lastTagAddress = 0;
  uint64_t lastTag = 0;
  bool tagRead = false;
  bool active = false;

  // The source walk: the next quadword into out, or false when the transfer has no more data.
  // A chain of empty tags longer than guest memory could hold throws Unimplemented.
  bool Next(IpuQuadword& out);
};

// What a suspended step saw, so that polls do not decode it again until something changed.
struct IpuRetryMemo {
  bool valid = false;
  uint64_t commandCounter = 0;
  uint32_t control = 0;
  size_t bufferCount = 0;
  size_t fifoCount = 0;
  uint32_t bp = 0;
  uint32_t madr = 0;
  uint32_t qwc = 0;
  uint32_t tadr = 0;
  uint32_t asp = 0;
  bool active = false;
  bool end = false;
  bool tagRead = false;
  uint32_t tagAddress = 0;
  uint64_t tag = 0;
};

// IPU_CTRL bits.
inline constexpr uint32_t kIpuCbpShift = 8;
inline constexpr uint32_t kIpuEcd = 1u << 14;
inline constexpr uint32_t kIpuScd = 1u << 15;
inline constexpr uint32_t kIpuIdpShift = 16;
inline constexpr uint32_t kIpuAs = 1u << 20;
inline constexpr uint32_t kIpuIvf = 1u << 21;
inline constexpr uint32_t kIpuQst = 1u << 22;
inline constexpr uint32_t kIpuMp1 = 1u << 23;
inline constexpr uint32_t kIpuPctShift = 24;
inline constexpr uint32_t kIpuRst = 1u << 30;

struct IpuState {
  uint32_t result = 0;   // the data half of IPU_CMD
  uint32_t control = 0;  // bits 8-26 of IPU_CTRL
  int32_t th0 = 0;
  int32_t th1 = 0;
  uint8_t intraMatrix[64] = {};
  uint8_t nonIntraMatrix[64] = {};
  uint16_t colourTable[16] = {};
  std::deque<IpuQuadword> buffer;  // the bit-stream buffer, at most 2 (FP)
  std::deque<IpuQuadword> input;   // the input FIFO (IFC)
  uint32_t bp = 0;
  std::deque<IpuQuadword> output;  // the output FIFO (OFC)
  uint32_t command = 0;
  bool busy = false;
  int32_t macroblocks = 0;  // MBC left of a CSC or PACK
  IpuInputChannel to;
  bool fromActive = false;
  int32_t dcPredictor[3] = {128, 128, 128};
  uint64_t commandCounter = 0;
  IpuRetryMemo memo;
};

// Made on first use; lives for the process. EE thread only.
IpuState& GetIpuState();

// Registers the IPU's register, FIFO and channel 3/4 CHCR handlers on the EE bus. Called once by
// InstallDevices.
void InstallIpu();

// Empties the three queues and clears BP, BUSY, CBP, ECD, SCD and the result. Matrices, tables,
// thresholds, predictors and channels stay.
void IpuReset();

// Ends a transfer of the IPU's own DMA channels (3 from the IPU, 4 to it) at the DMA controller:
// its D_STAT bit and interrupt. The DMA controller installs it when the program loads.
void InstallIpuDmaEnd(void (*signalDmaEnd)(unsigned channel));

// Hands what the game queued for the IPU (bit-stream buffer from BP's byte, input FIFO, then the
// IPU_TO chain) to the native decoder, consuming it, until at least count bytes were appended.
// Returns the bytes appended.
size_t IpuTakeInput(std::vector<uint8_t>* sink, size_t count);

// The run loop every handler starts, and its parts.
void IpuRun();
void IpuFeedInput();
void IpuDrainOutput();
// Runs the busy command as far as its input allows; true when a unit of work completed.
bool IpuStep();

}  // namespace ps2host
