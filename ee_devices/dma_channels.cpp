/*
 * Runs a DMA transfer to its end inside the guest's write to a CHCR register. The handler logs the
 * start where asked, picks a mover (GS download, scratchpad copy or tag walk), then clears the
 * start bit, sets the D_STAT bit and raises the DMAC interrupt. The movers load the channel
 * registers from bus storage and write the final values back there. When the VIF1 worker exists,
 * GIF and VIF1 data is copied and posted to it as a job, so the registers can show a finished
 * transfer while its data still waits.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "ee_devices/device_registers.h"
#include "ee_devices/dma.h"
#include "ee_devices/gif_path3.h"
#include "ee_devices/vif1_worker.h"
#include "ee_devices/vif_stream.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/ee_bus.h"
#include "guest/guest_call_stack.h"
#include "guest/interrupts.h"
#include "guest/notes.h"
#include "guest/vblank.h"

namespace ps2host {
namespace {

// Offsets from a channel's CHCR address.
constexpr uint32_t kMadr = 0x10, kQwc = 0x20, kTadr = 0x30, kAsr0 = 0x40, kAsr1 = 0x50,
                   kSadr = 0x80;
// Bounds the work of one start: a chain that reaches this many tags is cut off and noted as not
// ending.
constexpr uint32_t kMaxTags = 65536;
constexpr uint32_t kStart = 0x100;

std::atomic<uint64_t> vif1Starts{0};
std::atomic<uint64_t> wordsCopied{0};

// Channel registers are plain storage: reading and writing them back goes around the handlers
// (a CHCR write-back must not start the channel again) and the access counts.
uint32_t Reg(uint32_t address) {
  uint32_t value;
  std::memcpy(&value, EeBus::Instance().Storage(address, 4), 4);
  return value;
}
void StoreWord(uint32_t address, uint32_t value) {
  std::memcpy(EeBus::Instance().Storage(address, 4), &value, 4);
}
void SetReg(uint32_t address, uint32_t value) { StoreWord(address, value); }

// The frame whose kicks are traced, read from the environment once. The value is -1 when unset,
// and the caller tests for that.
int64_t KickTraceFrame() {
  static const int64_t frame = [] {
    const char* value = std::getenv("PS2HOST_TRACE_KICKS");
    return value != nullptr ? static_cast<int64_t>(std::atoll(value)) : int64_t{-1};
  }();
  return frame;
}

bool IsGif(const Channel& c) { return c.chcr == 0x1000A000; }
bool IsVif1(const Channel& c) { return c.chcr == 0x10009000; }

// Text beyond 255 characters is cut off.
std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// Moves data from the GS to memory for a VIF1 start with the direction bit clear. GsSync comes
// before the GS is read directly, since packets otherwise reach it by posting.
std::string Download(const Channel& c, uint32_t chcr) {
  GsSync();
  const uint32_t madr = Reg(c.chcr + kMadr);
  const uint32_t qwc = Reg(c.chcr + kQwc);
  // The buffer starts zeroed and is written to the guest whole; the count that ReadTransfer
  // returns goes only into the text.
  std::vector<uint8_t> buffer(uint64_t{qwc} * 16);
  uint64_t n = 0;
  EeBus& bus = EeBus::Instance();
  const bool scratchpad = (madr & 0x80000000u) != 0;
  if (qwc > 0) {
    n = gs::GetGs().ReadTransfer(buffer.data(), qwc);
    if (scratchpad) {
      uint32_t offset = madr & 0x3FF0;
      uint64_t done = 0;
      while (done < buffer.size()) {
        // No piece crosses the end of the 16 KB scratchpad. For 32 bytes at offset 0x3FF0 the
        // first piece is 16 bytes and the second lands at offset 0.
        const uint64_t piece = std::min<uint64_t>(buffer.size() - done, 0x4000 - offset);
        // A direct copy goes round bus.Write, so it is used only while no write watch is set.
        uint8_t* direct = bus.writeWatch.empty()
                              ? bus.Storage(0x70000000 | offset, static_cast<uint32_t>(piece))
                              : nullptr;
        if (direct != nullptr) {
          std::memcpy(direct, buffer.data() + done, piece);
        } else {
          for (uint64_t i = 0; i < piece; ++i) {
            bus.Write(static_cast<uint32_t>(0x70000000 | (offset + i)), buffer[done + i], 1);
          }
        }
        done += piece;
        offset = static_cast<uint32_t>((offset + piece) & 0x3FFF);
      }
    } else {
      bus.WriteBlock(madr & 0x1FFFFFFF, buffer.data(), buffer.size());
    }
  }
  // Bit 31 keeps naming the scratchpad while the rest advances: 0x80000100 with QWC 2 becomes
  // 0x80000120.
  SetReg(c.chcr + kMadr, ((madr + qwc * 16) & 0x7FFFFFFF) | (madr & 0x80000000u));
  SetReg(c.chcr + kQwc, 0);
  // The start bit is still set in this value; DmaChcrWrite clears it once the mover has returned.
  StoreWord(c.chcr, chcr);
  return Format("%zu/%u quadwords from GS to %s0x%08X", static_cast<size_t>(n), qwc,
                scratchpad ? "SPR " : "", scratchpad ? (madr & 0x3FF0) : (madr & 0x1FFFFFFF));
}

void RunGifCopy(ChainCopy* copy, uint64_t quadwords) {
  const Path3State& p = Path3();
  // Data may go straight on only when PATH3 is unmasked and nothing older is held, or it would
  // overtake the held words.
  if (!p.mask && p.held == 0) {
    uint64_t at = 0;
    for (const DmaRun& r : copy->runs) {
      GsPostGif(3, copy->data.data() + at, r.first, r.second);
      at += r.first;
    }
    RecycleChainCopy(copy);
    return;
  }
  // The shared pointer's deleter returns the copy to the pool when the last held run that refers
  // to it is gone.
  HoldPath3Copy(std::shared_ptr<ChainCopy>(copy, RecycleChainCopy), quadwords);
}

void RunVif1Copy(ChainCopy* copy) {
  VifStream& vif1 = Vif1Stream();
  uint64_t at = 0;
  for (const DmaRun& r : copy->runs) {
    // Runs are fed one at a time so that each keeps its own guest address.
    vif1.Feed(copy->data.data() + at, r.first, r.second);
    at += r.first;
  }
  RecycleChainCopy(copy);
  // Records GIF_STAT as this job leaves it; GuessDmaStart takes that value as its guess at a VIF1
  // start.
  PublishGifStat();
}

// Owns its copy until it has run; a job destroyed unrun gives the copy back.
struct ChainJob {
  // Null once the job has run or been moved from, which RecycleChainCopy accepts.
  ChainCopy* copy;
  bool gif;
  uint64_t quadwords;
  ChainJob(ChainCopy* c, bool g, uint64_t q) : copy(c), gif(g), quadwords(q) {}
  ChainJob(ChainJob&& other) noexcept
      : copy(std::exchange(other.copy, nullptr)), gif(other.gif), quadwords(other.quadwords) {}
  ChainJob(const ChainJob&) = delete;
  ~ChainJob() { RecycleChainCopy(copy); }
  void operator()() {
    // Ownership leaves the job before the copy is used, so the destructor cannot give it back a
    // second time.
    ChainCopy* mine = std::exchange(copy, nullptr);
    if (gif) {
      RunGifCopy(mine, quadwords);
    } else {
      RunVif1Copy(mine);
    }
  }
};

// Handles VIF0, VIF1 and GIF transfers from memory. The text is built only on request, to spare
// the formatting on ordinary starts.
std::string Walk(const Channel& c, uint32_t chcr, bool makeText) {
  DmaChannelState state{chcr,
                        Reg(c.chcr + kMadr),
                        Reg(c.chcr + kQwc),
                        Reg(c.chcr + kTadr),
                        Reg(c.chcr + kAsr0),
                        Reg(c.chcr + kAsr1)};
  const bool gif = IsGif(c);
  const bool vif1 = IsVif1(c);
  // VIF0 is fed in place even when the worker exists.
  const bool deferred = (gif || vif1) && Vif1Worker::Exists();
  DmaOutcome outcome;
  std::string text;
  {
    const ProfileScope zone(kZoneDmaAndVif);
    // The payload beside a tag can hold VIF codes, so the VIF channels may receive it. The GIF
    // channel does not, even with CHCR bit 6 set.
    const bool passTags = !gif;
    ChainCopy* copy = nullptr;
    if (deferred) {
      // The guest may reuse its buffers as soon as this write returns, so the job gets a copy, not
      // pointers into guest memory.
      copy = TakeChainCopy();
      outcome = CollectDmaChain(state, copy->data, copy->runs, kMaxTags, passTags);
      wordsCopied.fetch_add(copy->data.size());
    } else if (gif) {
      WalkDmaChain(outcome, state, MakePath3Sink(), kMaxTags, passTags);
    } else {
      VifStream& stream = vif1 ? Vif1Stream() : Vif0Stream();
      WalkDmaChain(
          outcome, state,
          [&stream](const uint32_t* words, uint32_t count, uint32_t address) {
            stream.Feed(words, count, address);
          },
          kMaxTags, passTags);
    }
    if (makeText) {
      text = Format("%llu quadwords, %u tags%s", static_cast<unsigned long long>(outcome.quadwords),
                    outcome.tags, outcome.ended ? "" : ", stopped: the chain does not end");
    }
    // Must come before the post: the guess restarts from the stored GIF_STAT only while the worker
    // has no jobs pending.
    if (gif || vif1) GuessDmaStart(vif1, outcome.quadwords);
    if (deferred) {
      // ChainJob cannot be copied, so the lambda holds it through a shared pointer and stays
      // copyable itself.
      auto job = std::make_shared<ChainJob>(copy, gif, outcome.quadwords);
      Vif1Post([job] { (*job)(); });
    } else if (gif) {
      // Without a worker the FIFO count is updated here; a deferred GIF job does it through
      // HoldPath3Copy if its data is held.
      SetFqcWhenMasked(outcome.quadwords);
    } else if (vif1) {
      PublishGifStat();
    }
  }
  // These values are final even while the data is queued, because the walk that produced them is
  // complete.
  SetReg(c.chcr + kMadr, state.madr);
  SetReg(c.chcr + kQwc, state.qwc);
  SetReg(c.chcr + kTadr, state.tadr);
  SetReg(c.chcr + kAsr0, state.asr0);
  SetReg(c.chcr + kAsr1, state.asr1);
  StoreWord(c.chcr, state.chcr);
  return text;
}

// One channel copies scratchpad to memory as a single block; the other walks a chain into the
// scratchpad. Both wrap the scratchpad position at 16 KB.
std::string Scratchpad(const Channel& c, uint32_t chcr, bool makeText) {
  EeBus& bus = EeBus::Instance();
  const uint32_t sadr = Reg(c.chcr + kSadr);
  const uint32_t madr = Reg(c.chcr + kMadr);
  const uint32_t qwc = Reg(c.chcr + kQwc);
  if (c.chcr == 0x1000D000) {
    if ((chcr & 0xC) != 0) return "chain mode is not modelled (nothing copied)";
    uint32_t offset = sadr & 0x3FF0;
    uint32_t destination = madr;
    uint64_t left = uint64_t{qwc} * 16;
    while (left > 0) {
      const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, 0x4000 - offset));
      const uint32_t top = destination >> 28;
      uint8_t* to = nullptr;
      // Destinations whose top hex digit is odd, other than 7, go through the bus, so writes to
      // device registers at 0x1xxxxxxx reach their handlers.
      if (bus.writeWatch.empty() && (top % 2 == 0 || top == 7)) {
        to = bus.Storage(destination, piece);
      }
      if (to != nullptr) {
        std::memcpy(to, bus.Scratchpad() + offset, piece);
      } else {
        for (uint32_t q = 0; q < piece; q += 16) {
          for (uint32_t w = 0; w < 16; w += 4) {
            bus.Write(destination + q + w, bus.Read(0x70000000 | (offset + q + w), 4), 4);
          }
        }
      }
      destination += piece;
      offset = (offset + piece) & 0x3FFF;
      left -= piece;
    }
    SetReg(c.chcr + kMadr, madr + qwc * 16);
    SetReg(c.chcr + kQwc, 0);
    // The transfer's QWC moves SADR on (the count read before QWC was cleared).
    SetReg(c.chcr + kSadr, (sadr + qwc * 16) & 0x3FF0);
    return makeText ? Format("%u quadwords from scratchpad 0x%04X", qwc, sadr & 0x3FF0)
                    : std::string();
  }
  DmaChannelState state{
      chcr, madr, qwc, Reg(c.chcr + kTadr), Reg(c.chcr + kAsr0), Reg(c.chcr + kAsr1)};
  uint32_t s = sadr & 0x3FF0;
  // The position s lives across calls, so the blocks of a chain land one behind the other wherever
  // they came from.
  const DmaSink sink = [&](const uint32_t* words, uint32_t count, uint32_t address) {
    if (bus.writeWatch.empty()) {
      uint32_t i = 0;
      while (i < count) {
        const uint32_t at = s & 0x3FFC;
        // Counts the words left before the end: at 0x3FF8 there are two, so a block of four puts
        // two there and two at offset 0.
        const uint32_t piece = std::min(count - i, (0x4000 - at) / 4);
        std::memcpy(bus.Scratchpad() + at, words + i, piece * 4);
        i += piece;
        s = (s + piece * 4) % 0x4000;
      }
      // Leaves the address of the last word, the same value the word loop below ends with.
      CurrentSourceAddress.store(address + 4 * count - 4, std::memory_order_relaxed);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      // Set before the write, so that code looking at it during bus.Write sees the source of this
      // very word.
      CurrentSourceAddress.store(address + 4 * i, std::memory_order_relaxed);
      bus.Write(0x70000000 | (s & 0x3FFC), words[i], 4);
      s = (s + 4) % 0x4000;
    }
  };
  DmaOutcome outcome;
  // With CHCR bit 6 set the tag payload is stored as well and takes 8 bytes of scratchpad per tag.
  WalkDmaChain(outcome, state, sink, kMaxTags, true);
  SetReg(c.chcr + kMadr, state.madr);
  SetReg(c.chcr + kQwc, state.qwc);
  SetReg(c.chcr + kTadr, state.tadr);
  SetReg(c.chcr + kSadr, s & 0x3FF0);
  StoreWord(c.chcr, state.chcr);
  return makeText ? Format("%llu quadwords to scratchpad",
                           static_cast<unsigned long long>(outcome.quadwords))
                  : std::string();
}

void PrintKickTrace(const Channel& c, uint32_t value) {
  std::string stack;
  for (const uint32_t address : CurrentCallStack()) stack += Format(" %08X", address);
  std::fprintf(stderr, "[kick] %s MADR=0x%08X QWC=%u CHCR=0x%08X <-%s\n", c.name,
               Reg(c.chcr + kMadr), Reg(c.chcr + kQwc), value, stack.c_str());
}

}  // namespace

uint64_t Vif1Starts() { return vif1Starts.load(); }
uint64_t WordsCopiedForWorker() { return wordsCopied.load(); }

void SignalDmaEnd(unsigned channel) {
  DmaStatusShadow() |= 1u << (channel % 32);
  // The whole shadow is stored, so the bits of other channels stay set.
  StoreWord(0x1000E010, DmaStatusShadow());
  RaiseDmacInterrupt(channel);
}

void DmaChcrWrite(const Channel& c, uint32_t value, std::atomic<bool>& firstStarted) {
  if (!(value & kStart)) return;
  const bool pathData = IsGif(c) || IsVif1(c);
  const bool trace = pathData && gs::GetGs().trace;
  const std::string key = std::string("dma ") + c.name;
  bool noteIt = false;
  bool message = trace;
  // After the channel's first note, ShouldNote is asked again only with verbose notes on.
  if (!firstStarted || VerboseNotes()) {
    noteIt = ShouldNote(key);
    message = message || noteIt;
  }
  std::string start;
  if (message) {
    // Built before the transfer, because the movers change the registers it quotes.
    start = Format("DMA %s started: CHCR=0x%08X MADR=0x%08X QWC=%u TADR=0x%08X (completed at once)",
                   c.name, value, Reg(c.chcr + kMadr), Reg(c.chcr + kQwc), Reg(c.chcr + kTadr));
    if (trace) std::fprintf(gs::GetGs().traceLog, "[dma] %s\n", start.c_str());
  }
  if (IsVif1(c)) vif1Starts.fetch_add(1);
  const int64_t kickFrame = KickTraceFrame();
  if (kickFrame >= 0 && pathData &&
      static_cast<int64_t>(Vblank().blankCounter.load()) == kickFrame) {
    PrintKickTrace(c, value);
  }
  std::string detail;
  // Rows with movesData 0 copy nothing here and go straight to the end-of-transfer steps.
  if (c.movesData == 1) {
    if (IsVif1(c) && !(value & 1)) {
      detail = Download(c, value);
    } else if (c.chcr == 0x1000D000 || c.chcr == 0x1000D400) {
      detail = Scratchpad(c, value, message);
    } else {
      detail = Walk(c, value, message);
    }
  }
  if (message && noteIt) {
    NoteOnce(key, c.movesData == 1 ? start + ": " + detail : start);
    firstStarted = true;
  }
  // Read back instead of using the written value, since a walk has stored the last tag's bits and
  // the stack depth in CHCR.
  const uint32_t stored = Reg(c.chcr);
  StoreWord(c.chcr, stored & ~kStart);
  DmaStatusShadow() |= 1u << c.statusBit;
  StoreWord(0x1000E010, DmaStatusShadow());
  // Comes last, so that an interrupt handler finds the final registers and the status bit in
  // place.
  RaiseDmacInterrupt(c.statusBit);
}

}  // namespace ps2host
