/*
 * Runs one attempt at the current IPU command and either commits or suspends it. IpuReader reads
 * from the buffer, the FIFO and a copy of the channel without removing anything. If the command
 * finishes a unit, Commit removes what was read; if data runs short, IpuStep restores control and
 * the DC predictors and fills a memo, so that the same attempt is not repeated until something
 * differs.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "video/ipu.h"
#include "video/ipu_reader.h"

namespace ps2host {
namespace {

// A lookahead longer than guest memory can only come from a chain that loops.
constexpr size_t kMaxLookahead = EeBus::kRamBytes / 16;

bool MemoMatches(const IpuState& s) {
  const IpuRetryMemo& m = s.memo;
  if (!m.valid) return false;
  const IpuInputChannel& c = s.to;
  if (m.commandCounter != s.commandCounter || m.control != s.control ||
      m.bufferCount != s.buffer.size() || m.fifoCount != s.input.size() || m.bp != s.bp ||
      m.madr != c.madr || m.qwc != c.qwc || m.tadr != c.tadr || m.asp != c.asp ||
      m.active != c.active || m.end != c.end) {
    return false;
  }
  if (!m.tagRead) return true;
  // The game may extend its chain by rewriting the last tag in place.
  const uint8_t* stored = EeBus::Instance().Storage(m.tagAddress, 8);
  if (stored == nullptr) return false;
  uint64_t tag;
  std::memcpy(&tag, stored, 8);
  return tag == m.tag;
}

// Called last on a failed attempt, since it must record the counts and control as the rollback
// left them. The tag fields come from the reader's copy, which may have walked further than the
// real channel.
void FillMemo(IpuState& s, const IpuReader& reader) {
  IpuRetryMemo& m = s.memo;
  const IpuInputChannel& c = s.to;
  m.commandCounter = s.commandCounter;
  m.control = s.control;
  m.bufferCount = s.buffer.size();
  m.fifoCount = s.input.size();
  m.bp = s.bp;
  m.madr = c.madr;
  m.qwc = c.qwc;
  m.tadr = c.tadr;
  m.asp = c.asp;
  m.active = c.active;
  m.end = c.end;
  m.tagRead = reader.channel.tagRead;
  m.tagAddress = reader.channel.lastTagAddress;
  m.tag = reader.channel.lastTag;
  m.valid = true;
}

void Commit(IpuState& s, uint64_t position) {
  // Position 300 means two whole quadwords to remove and BP 44.
  s.bp = static_cast<uint32_t>(position & 127);
  uint64_t whole = position >> 7;
  while (whole > 0 && !s.buffer.empty()) {
    s.buffer.pop_front();
    --whole;
  }
  while (whole > 0 && !s.input.empty()) {
    s.input.pop_front();
    --whole;
  }
  while (whole > 0 && IpuConsumeFromChannel(s)) --whole;
}

}  // namespace

// The reference is good only until the next call, as lookahead may grow and move; Peek copies from
// it at once.
const IpuQuadword& IpuReader::Quadword(uint64_t index) {
  if (index < state_.buffer.size()) return state_.buffer[index];
  index -= state_.buffer.size();
  if (index < state_.input.size()) return state_.input[index];
  index -= state_.input.size();
  while (index >= lookahead.size()) {
    if (!channel.active) throw NeedData{};
    if (lookahead.size() >= kMaxLookahead) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the IPU_TO chain at TADR 0x%08X never ends (more data than guest memory "
                    "holds)",
                    channel.tadr);
      throw Unimplemented(text);
    }
    IpuQuadword q;
    if (!channel.Next(q)) {
      // Set only when the chain itself ran out, which IpuStep treats differently from a channel
      // that was not active.
      exhausted = true;
      throw NeedData{};
    }
    lookahead.push_back(q);
  }
  return lookahead[index];
}

uint32_t IpuReader::Peek(unsigned n) {
  const uint64_t index = position >> 7;
  if (slot0_ != index) {
    slot1_ = false;
    std::memcpy(window_, Quadword(index).data(), 16);
    slot0_ = index;
  }
  // The second quadword is loaded only when wanted bits reach it, so a read that ends exactly on
  // the boundary does not wait for more data: at offset 124, n = 4 stays in the first and n = 5
  // does not.
  if ((position & 127) + n > 128 && !slot1_) {
    std::memcpy(window_ + 16, Quadword(index + 1).data(), 16);
    slot1_ = true;
  }
  const unsigned byte = static_cast<unsigned>(position >> 3) & 15;
  uint64_t bits = 0;
  for (unsigned i = 0; i < 8; ++i) bits = bits << 8 | window_[byte + i];
  bits <<= position & 7;
  return static_cast<uint32_t>(bits >> (64 - n));
}

bool IpuStep() {
  IpuState& s = GetIpuState();
  if (!s.busy || s.output.size() > 7) return false;
  if (MemoMatches(s)) return false;
  s.memo.valid = false;
  IpuReader reader(s);
  const uint32_t control = s.control;
  int32_t predictors[3];
  std::memcpy(predictors, s.dcPredictor, sizeof predictors);
  try {
    switch (s.command >> 28) {
      case 2:
        IpuBdec(s, reader);
        break;
      case 3:
        IpuVdec(s, reader);
        break;
      case 4:
        IpuFdec(s, reader);
        break;
      case 5:
        IpuSetIq(s, reader);
        break;
      case 6:
        IpuSetVq(s, reader);
        break;
      case 7:
        IpuCsc(s, reader);
        break;
      case 8:
        IpuPack(s, reader);
        break;
      default:
        s.busy = false;
        return true;
    }
  } catch (const NeedData&) {
    s.control = control;
    std::memcpy(s.dcPredictor, predictors, sizeof predictors);
    // Done before FillMemo, as it changes the queue counts that the memo compares.
    if (reader.exhausted && s.to.active) IpuMoveChainToFifo(s);
    FillMemo(s, reader);
    return false;
  }
  // Commit frees buffer space first; the feed then refills it and ends a channel that has run dry.
  Commit(s, reader.position);
  IpuFeedInput();
  return true;
}

}  // namespace ps2host
