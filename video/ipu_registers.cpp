/*
 * Connects the IPU to the guest through register handlers, two DMA channels and the loop that runs
 * a command until it is done or blocked. A write to the command, control, input FIFO or channel
 * registers changes IpuState and calls IpuRun, which moves input from the IPU_TO channel through
 * the FIFO into the buffer, steps the command and drains output to memory. The state is the single
 * object from GetIpuState, while channel progress is also copied back to the registers in device
 * storage. InstallIpuDmaEnd must supply the callback before a channel can finish.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "video/ipu.h"

namespace ps2host {
namespace {

void (*gSignalDmaEnd)(unsigned channel) = nullptr;

constexpr uint32_t kIpuCmd = 0x10002000;
constexpr uint32_t kIpuCtrl = 0x10002010;
constexpr uint32_t kIpuBp = 0x10002020;
constexpr uint32_t kIpuTop = 0x10002030;
constexpr uint32_t kOutputFifo = 0x10007000;
constexpr uint32_t kInputFifo = 0x10007010;
constexpr uint32_t kFromChcr = 0x1000B000;
constexpr uint32_t kToChcr = 0x1000B400;
constexpr uint32_t kMadr = 0x10, kQwc = 0x20, kTadr = 0x30, kAsr0 = 0x40, kAsr1 = 0x50;
constexpr uint32_t kStart = 0x100;
constexpr int kRunPasses = 999999;
// A chain can hold no more tags than guest RAM has quadwords; past that it is a cycle.
constexpr uint64_t kMaxChainQuadwords = EeBus::kRamBytes / 16;

uint32_t LoadWord(uint32_t address) {
  uint32_t value;
  std::memcpy(&value, EeBus::Instance().Storage(address, 4), 4);
  return value;
}
void StoreWord(uint32_t address, uint32_t value) {
  std::memcpy(EeBus::Instance().Storage(address, 4), &value, 4);
}

// Channel addresses: bit 31 names the scratchpad; main RAM is quadword aligned within 32 MB.
uint32_t ChannelAddress(uint32_t address) {
  // 0x80001238 becomes 0x70001230 in the scratchpad, and 0x00001238 becomes 0x00001230 in main
  // RAM.
  return (address & 0x80000000u) ? 0x70000000u + (address & 0x3FF0u) : (address & 0x01FFFFF0u);
}

uint8_t* ChannelMemory(uint32_t address, uint32_t size, bool write) {
  const uint32_t guest = ChannelAddress(address);
  uint8_t* p = EeBus::Instance().Storage(guest, size);
  if (p == nullptr) throw MemoryFault{guest, write};
  return p;
}

uint32_t FifoCount(const std::deque<IpuQuadword>& queue) {
  // The queues can hold more than 8, such as the 64 quadwords of a 32-bit CSC macroblock;
  // uncapped, the count would spill out of its four-bit field in the control register.
  return static_cast<uint32_t>(std::min<size_t>(queue.size(), 8));
}

void StoreInputChannel(const IpuInputChannel& c) {
  StoreWord(kToChcr + kMadr, c.madr);
  StoreWord(kToChcr + kQwc, c.qwc);
  StoreWord(kToChcr + kTadr, c.tadr);
  // Only chain mode writes back the upper half of CHCR, which holds bits 16 to 31 of the last tag;
  // StartInputChannel reads them again if the chain is resumed.
  if (c.chain) StoreWord(kToChcr, (LoadWord(kToChcr) & 0xFFFFu) | (c.tag << 16));
}

void EndInputChannel(IpuState& s) {
  s.to.active = false;
  StoreWord(kToChcr, LoadWord(kToChcr) & ~kStart);
  // Signalled last, so that whatever it triggers finds the channel stopped and START clear.
  gSignalDmaEnd(4);
}

void StartCommand(IpuState& s, uint32_t value) {
  // A new number makes an old retry memo stale, so the same command word written twice still runs.
  s.commandCounter += 1;
  s.command = value;
  s.busy = true;
  s.control &= ~kIpuEcd;
  switch (value >> 28) {
    case 7:
    case 8:
      s.macroblocks = static_cast<int32_t>(value & 0x7FF);
      break;
    case 1: {
      static bool noted = false;
      if (!noted) {
        noted = true;
        std::fprintf(stderr, "[ipu] IDEC is not modelled (the command ends at once)\n");
      }
      s.busy = false;
      break;
    }
    case 9:
      s.th0 = static_cast<int32_t>(value & 0x1FF);
      s.th1 = static_cast<int32_t>((value >> 16) & 0x1FF);
      s.busy = false;
      break;
    case 0:
      s.buffer.clear();
      s.input.clear();
      s.bp = value & 0x7F;
      s.busy = false;
      IpuFeedInput();
      break;
    default:
      break;
  }
}

void StartInputChannel(IpuState& s, uint32_t value) {
  IpuInputChannel& c = s.to;
  if (!(value & kStart)) {
    c.active = false;
    return;
  }
  c.madr = LoadWord(kToChcr + kMadr);
  c.qwc = LoadWord(kToChcr + kQwc) & 0xFFFF;
  c.tadr = LoadWord(kToChcr + kTadr);
  c.asr[0] = LoadWord(kToChcr + kAsr0);
  c.asr[1] = LoadWord(kToChcr + kAsr1);
  c.asp = (value >> 4) & 3;
  c.chain = ((value >> 2) & 3) == 1;
  c.end = !c.chain;
  c.tag = value >> 16;
  c.tie = (value & 0x80) != 0;
  if (c.chain && c.qwc != 0) {
    const uint32_t id = (value >> 28) & 7;
    // A chain restarted in mid-tag must recover whether that tag was the last: CHCR still holds
    // its id, 0 (refe) or 7 (end), and its interrupt bit, which ends the chain only with TIE set.
    if (id == 0 || id == 7 || ((value & 0x80000000u) && c.tie)) c.end = true;
  }
  c.active = true;
}

// The 32 bits after BP when the buffer and FIFO hold them.
bool TopBits(const IpuState& s, uint32_t& bits) {
  const size_t have = s.buffer.size() + s.input.size();
  // Counts the quadwords touched by 32 bits from BP: BP 96 needs (96 + 159) / 128 = 1, BP 97 needs
  // 2.
  const size_t need = (s.bp + 32 + 127) / 128;
  if (have < need) return false;
  uint8_t bytes[32] = {};
  for (size_t k = 0; k < need; ++k) {
    const IpuQuadword& q = k < s.buffer.size() ? s.buffer[k] : s.input[k - s.buffer.size()];
    std::memcpy(bytes + 16 * k, q.data(), 16);
  }
  uint64_t window = 0;
  for (unsigned i = 0; i < 8; ++i) window = window << 8 | bytes[(s.bp >> 3) + i];
  bits = static_cast<uint32_t>((window << (s.bp & 7)) >> 32);
  return true;
}

void InstallRead(EeBus& bus, uint32_t address, EeBus::ReadHandler read) {
  bus.readHandlers[EeBus::RegisterSlot(address)] = std::move(read);
}
void InstallWrite(EeBus& bus, uint32_t address, EeBus::WriteHandler write) {
  bus.writeHandlers[EeBus::RegisterSlot(address)] = std::move(write);
}

}  // namespace

// Takes the next quadword and advances the channel, reading tags until one brings data. The last
// tag's data is still delivered, as end is looked at only once qwc is 0. Only this object changes,
// so IpuReader can walk a copy ahead while the real channel stays put; callers on the real channel
// store the registers themselves.
bool IpuInputChannel::Next(IpuQuadword& out) {
  uint64_t emptyTags = 0;
  while (qwc == 0) {
    if (!chain || end) return false;
    // Tags with no data can link in a circle; the count turns an endless walk into an error.
    if (++emptyTags > kMaxChainQuadwords) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the IPU_TO chain at TADR 0x%08X never ends (more empty tags than guest "
                    "memory holds)",
                    tadr);
      throw Unimplemented(text);
    }
    uint64_t t;
    std::memcpy(&t, ChannelMemory(tadr, 16, false), 8);
    // Kept for MemoMatches, which rereads this tag to see whether the guest has changed it.
    lastTagAddress = ChannelAddress(tadr);
    lastTag = t;
    tagRead = true;
    const uint32_t next = tadr + 16;
    const uint32_t address = static_cast<uint32_t>(t >> 32) & 0xFFFFFFF0u;
    const uint32_t q = static_cast<uint32_t>(t & 0xFFFF);
    switch ((t >> 28) & 7) {
      case 0:  // refe
        madr = address;
        tadr = next;
        end = true;
        break;
      case 1:  // cnt
        madr = next;
        // Data follows the tag and the next tag follows the data: a tag at 0x1000 with q = 4 gives
        // madr 0x1010 and tadr 0x1050.
        tadr = next + q * 16;
        break;
      case 2:  // next
        madr = next;
        tadr = address;
        break;
      case 3:  // ref
      case 4:  // refs
        madr = address;
        tadr = next;
        break;
      case 5:  // call
        madr = next;
        // Saves the address after this tag's own data, so the matching ret carries on there; a ret
        // with nothing saved ends the chain.
        if (asp < 2) asr[asp++] = next + q * 16;
        tadr = address;
        break;
      case 6:  // ret
        madr = next;
        if (asp > 0) {
          tadr = asr[--asp];
        } else {
          end = true;
        }
        break;
      default:  // end
        madr = next;
        end = true;
        break;
    }
    qwc = q;
    tag = static_cast<uint32_t>(t >> 16) & 0xFFFF;
    if ((t & 0x80000000u) && tie) end = true;
  }
  std::memcpy(out.data(), ChannelMemory(madr, 16, false), 16);
  madr += 16;
  qwc -= 1;
  return true;
}

void InstallIpuDmaEnd(void (*signalDmaEnd)(unsigned channel)) { gSignalDmaEnd = signalDmaEnd; }

IpuState& GetIpuState() {
  static IpuState state;
  return state;
}

// Drops queued data and the running command, but keeps the matrices, the colour table and both
// channels. The memo may stay too, because the next command gets a new counter.
void IpuReset() {
  IpuState& s = GetIpuState();
  s.buffer.clear();
  s.input.clear();
  s.output.clear();
  s.bp = 0;
  s.busy = false;
  s.control &= ~0xFF00u;
  s.result = 0;
}

// Tops the buffer up to two quadwords and fetches while the FIFO holds fewer than 8. A channel
// ends only when Next finds nothing more, so with a full FIFO it stays active even after its last
// quadword.
void IpuFeedInput() {
  IpuState& s = GetIpuState();
  for (;;) {
    while (s.buffer.size() < 2 && !s.input.empty()) {
      s.buffer.push_back(s.input.front());
      s.input.pop_front();
    }
    if (!s.to.active || s.input.size() > 7) return;
    IpuQuadword q;
    if (!s.to.Next(q)) {
      StoreInputChannel(s.to);
      EndInputChannel(s);
      return;
    }
    s.input.push_back(q);
    StoreInputChannel(s.to);
  }
}

void IpuDrainOutput() {
  IpuState& s = GetIpuState();
  if (!s.fromActive) return;
  uint32_t madr = LoadWord(kFromChcr + kMadr);
  uint32_t qwc = LoadWord(kFromChcr + kQwc) & 0xFFFF;
  while (qwc > 0) {
    if (s.output.empty()) {
      // The channel stays active with its progress saved, and the next drain carries on from here.
      StoreWord(kFromChcr + kMadr, madr);
      StoreWord(kFromChcr + kQwc, qwc);
      return;
    }
    std::memcpy(ChannelMemory(madr, 16, true), s.output.front().data(), 16);
    s.output.pop_front();
    madr += 16;
    qwc -= 1;
  }
  StoreWord(kFromChcr + kMadr, madr);
  StoreWord(kFromChcr + kQwc, 0);
  s.fromActive = false;
  StoreWord(kFromChcr, LoadWord(kFromChcr) & ~kStart);
  gSignalDmaEnd(3);
}

void IpuRun() {
  for (int pass = 0; pass < kRunPasses; ++pass) {
    IpuFeedInput();
    IpuDrainOutput();
    // True means a unit was finished, so more may follow. On false the output queue may have been
    // too full, which draining can cure; a second false means the command has to wait for the
    // guest.
    if (IpuStep()) continue;
    IpuDrainOutput();
    if (!IpuStep()) break;
  }
  IpuFeedInput();
  IpuDrainOutput();
}

size_t IpuTakeInput(std::vector<uint8_t>* sink, size_t count) {
  if (sink == nullptr || count == 0) return 0;
  IpuState& s = GetIpuState();
  s.memo.valid = false;
  // Whole bytes before BP are skipped, in the first quadword only: BP 40 skips 5 and leaves 11.
  // Quadwords are taken whole, so more than count bytes may be appended.
  size_t skip = s.bp / 8;
  s.bp = 0;
  size_t appended = 0;
  const auto append = [&](const IpuQuadword& q) {
    sink->insert(sink->end(), q.begin() + static_cast<ptrdiff_t>(skip), q.end());
    appended += 16 - skip;
    skip = 0;
  };
  while (appended < count && !s.buffer.empty()) {
    append(s.buffer.front());
    s.buffer.pop_front();
  }
  while (appended < count && !s.input.empty()) {
    append(s.input.front());
    s.input.pop_front();
  }
  bool fetched = false;
  while (appended < count && s.to.active) {
    IpuQuadword q;
    if (!s.to.Next(q)) {
      StoreInputChannel(s.to);
      EndInputChannel(s);
      return appended;
    }
    fetched = true;
    append(q);
  }
  if (fetched) StoreInputChannel(s.to);
  return appended;
}

// Used by the step when a suspended command has seen the whole chain: the rest of it goes into
// the input FIFO and the channel ends, so that the game sends more.
void IpuMoveChainToFifo(IpuState& s) {
  IpuQuadword q;
  uint64_t moved = 0;
  while (s.to.Next(q)) {
    // The FIFO limit of 8 is set aside here, so a chain that loops through data needs its own
    // bound.
    if (++moved > kMaxChainQuadwords) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the IPU_TO chain at TADR 0x%08X never ends (more data than guest memory "
                    "holds)",
                    s.to.tadr);
      throw Unimplemented(text);
    }
    s.input.push_back(q);
  }
  StoreInputChannel(s.to);
  EndInputChannel(s);
  IpuFeedInput();
}

// One quadword of a commit that the buffer and FIFO did not hold; false when the chain is dry.
bool IpuConsumeFromChannel(IpuState& s) {
  IpuQuadword q;
  // The data is discarded, since the reader already used its own copy; this only brings the real
  // channel level with what was read.
  if (!s.to.active || !s.to.Next(q)) return false;
  StoreInputChannel(s.to);
  return true;
}

void InstallIpu() {
  EeBus& bus = EeBus::Instance();
  InstallWrite(bus, kIpuCmd, [](uint32_t, uint64_t value) {
    StartCommand(GetIpuState(), static_cast<uint32_t>(value));
    IpuRun();
  });
  InstallRead(bus, kIpuCmd, [](uint32_t, uint64_t) -> uint64_t {
    IpuRun();
    const IpuState& s = GetIpuState();
    return uint64_t{s.busy} << 63 | s.result;
  });
  InstallRead(bus, kIpuCmd + 4,
              [](uint32_t, uint64_t) -> uint64_t { return uint64_t{GetIpuState().busy} << 31; });
  InstallWrite(bus, kIpuCtrl, [](uint32_t, uint64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    if (v & kIpuRst) IpuReset();
    constexpr uint32_t kStored = 0x3u << 16 | 0x7Fu << 20;
    IpuState& s = GetIpuState();
    s.control = (s.control & ~kStored) | (v & kStored);
    IpuRun();
  });
  InstallRead(bus, kIpuCtrl, [](uint32_t, uint64_t) -> uint64_t {
    IpuRun();
    const IpuState& s = GetIpuState();
    return s.control | FifoCount(s.input) | FifoCount(s.output) << 4 | uint32_t{s.busy} << 31;
  });
  InstallRead(bus, kIpuBp, [](uint32_t, uint64_t) -> uint64_t {
    IpuRun();
    const IpuState& s = GetIpuState();
    return s.bp | FifoCount(s.input) << 8 | static_cast<uint32_t>(s.buffer.size()) << 16;
  });
  InstallRead(bus, kIpuTop, [](uint32_t, uint64_t) -> uint64_t {
    IpuRun();
    const IpuState& s = GetIpuState();
    uint32_t bits = 0;
    // Bit 63 marks the top bits as unavailable, even when no command is busy.
    const uint64_t top = TopBits(s, bits) ? bits : uint64_t{1} << 63;
    return top | uint64_t{s.busy} << 63;
  });
  InstallRead(bus, kIpuTop + 4,
              [](uint32_t, uint64_t) -> uint64_t { return uint64_t{GetIpuState().busy} << 31; });
  // Words gather in device storage, and the write to the last one pushes the quadword, so it has
  // to come after the others.
  InstallWrite(bus, kInputFifo + 12, [](uint32_t, uint64_t) {
    IpuQuadword q;
    std::memcpy(q.data(), EeBus::Instance().Storage(kInputFifo, 16), 16);
    GetIpuState().input.push_back(q);
    IpuRun();
  });
  InstallRead(bus, kOutputFifo, [](uint32_t, uint64_t) -> uint64_t {
    IpuRun();
    IpuState& s = GetIpuState();
    IpuQuadword q{};
    if (!s.output.empty()) {
      q = s.output.front();
      s.output.pop_front();
    }
    // The low 8 bytes are returned; bytes 4 to 15 are left in storage for reads of the other
    // words.
    std::memcpy(EeBus::Instance().Storage(kOutputFifo + 4, 12), q.data() + 4, 12);
    // The removed quadword may release a command held back by a full output queue.
    IpuRun();
    uint64_t low;
    std::memcpy(&low, q.data(), 8);
    return low;
  });
  InstallWrite(bus, kToChcr, [](uint32_t, uint64_t value) {
    StartInputChannel(GetIpuState(), static_cast<uint32_t>(value));
    IpuRun();
  });
  InstallWrite(bus, kFromChcr, [](uint32_t, uint64_t value) {
    GetIpuState().fromActive = (value & kStart) != 0;
    IpuRun();
  });
}

}  // namespace ps2host
