/*
 * Decides whether PATH3 data goes to the GIF at once or waits, and predicts GIF_STAT so that a
 * read need not wait for the VIF1 worker. While PATH3 is masked or older words are held, new data
 * joins a queue that is released in order. The real GIF_STAT word sits in device register storage;
 * the guess kept beside it on the EE thread follows DMA starts, FIFO writes and resets. A guess
 * that is handed out is checked by a job posted to the worker, and a mismatch turns guessing off
 * until the state is reset.
 */
#include "ee_devices/gif_path3.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ee_devices/vif1_worker.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/ee_bus.h"

namespace ps2host {
namespace {

// Clears bit 1, the PATH3 mask, and bits 24 to 28, the FIFO count.
constexpr uint32_t kClearMaskAndFqc = 0xE0FFFFFD;
constexpr uint32_t kClearFqc = 0xE0FFFFFF;

uint32_t* GifStatWord() {
  return reinterpret_cast<uint32_t*>(EeBus::Instance().DeviceRegisters() + 0x3020);
}

// EE thread only.
struct GuessState {
  GifStatGuess guess;
  // Set when a guess has been used, so that two reads in a row are not both guessed.
  bool guessedLast = false;
  // Guesses are then compared with the values really read, even without a worker.
  bool checkMode = false;
};
GuessState& Guess() {
  static GuessState state;
  return state;
}

std::atomic<bool> noMoreGuesses{false};
std::atomic<uint64_t> guesses{0};
std::atomic<uint64_t> guessesTaken{0};
std::atomic<uint64_t> wrong{0};
// False until a value has been published; a VIF1 start before that yields an invalid guess.
std::atomic<bool> reported{false};
std::atomic<uint32_t> reportedValue{0};

bool WorkerBusy() { return Vif1Worker::Exists() && Vif1Worker::PendingJobs() != 0; }

// Rules G1-G3 apply only where a guess could be used or is checked.
bool GuessRulesApply() { return Guess().checkMode || Vif1Worker::Exists(); }

void Preamble() {
  GuessState& s = Guess();
  // With no jobs pending the stored word is current, so the guess restarts from it. Otherwise the
  // earlier guess stays and the caller adjusts it.
  if (!s.checkMode && !WorkerBusy()) s.guess = {true, *GifStatWord()};
  s.guessedLast = false;
}

bool TraceOn() { return gs::GetGs().trace; }

// Words a GIF packet's tags span in the held words from the front, up to its EOP tag.
uint64_t FirstPacketWords(const Path3State& p) {
  // Indexes the held runs as if they were one array; an index past the end reads as 0.
  auto wordAt = [&](uint64_t index) {
    for (const HeldPath3& run : p.hold) {
      if (index < run.count) return run.Words()[index];
      index -= run.count;
    }
    return 0u;
  };
  uint64_t i = 0;
  while (i + 4 <= p.held) {
    const uint32_t w0 = wordAt(i);
    const uint32_t w1 = wordAt(i + 1);
    const uint64_t nloop = w0 & 0x7FFF;
    const uint32_t flg = (w1 >> 26) & 3;
    uint64_t nreg = w1 >> 28;
    if (nreg == 0) nreg = 16;
    uint64_t q = nloop;
    // With NLOOP 3 and NREG 5, packed data spans 15 quadwords, register lists pack two to a
    // quadword for 8, and image data takes NLOOP itself, 3.
    if (flg == 0) q = nloop * nreg;
    if (flg == 1) q = (nloop * nreg + 1) / 2;
    i += 4 + 4 * q;
    if (w0 & 0x8000) break;
  }
  // A packet whose end is not held yet is cut to the words there are.
  return std::min(p.held, i);
}

}  // namespace

Path3State& Path3() {
  static Path3State state;
  return state;
}

void PostPath3(const uint32_t* words, uint32_t count, uint32_t source) {
  Path3State& p = Path3();
  if (!p.mask && p.held == 0) {
    GsPostGif(3, words, count, source);
    return;
  }
  if (count == 0) return;
  HeldPath3 run;
  // The words belong to the caller and may lie in guest memory, so a held run needs its own copy.
  run.own = std::make_shared<std::vector<uint32_t>>(words, words + count);
  run.count = count;
  p.hold.push_back(std::move(run));
  p.held += count;
}

DmaSink MakePath3Sink() {
  return [](const uint32_t* words, uint32_t count, uint32_t source) {
    PostPath3(words, count, source);
  };
}

void HoldPath3Copy(std::shared_ptr<ChainCopy> copy, uint64_t quadwords) {
  Path3State& p = Path3();
  uint64_t at = 0;
  for (const DmaRun& r : copy->runs) {
    if (r.first != 0) {
      HeldPath3 run;
      run.data = copy->data.data() + at;
      // Each run shares ownership of the copy, which keeps its data pointer valid until the last
      // run is released.
      run.copy = copy;
      run.count = r.first;
      p.hold.push_back(std::move(run));
      p.held += r.first;
    }
    at += r.first;
  }
  SetFqcWhenMasked(quadwords);
}

void ReleasePath3(bool all) {
  Path3State& p = Path3();
  uint64_t n = all ? p.held : FirstPacketWords(p);
  std::vector<HeldPath3> pieces;
  while (n > 0 && !p.hold.empty()) {
    HeldPath3& front = p.hold.front();
    if (front.count <= n) {
      n -= front.count;
      p.held -= front.count;
      pieces.push_back(std::move(front));
      p.hold.pop_front();
      continue;
    }
    // The run is longer than what is left to release, so it is split over shared storage. With 10
    // words and n = 4, part takes the first 4 and front keeps 6 at an offset 4 further on.
    HeldPath3 part = front;
    part.count = n;
    front.offset += n;
    front.count -= n;
    p.held -= n;
    n = 0;
    pieces.push_back(std::move(part));
  }
  for (const HeldPath3& piece : pieces) {
    GsPostGif(3, piece.Words(), static_cast<uint32_t>(piece.count), 0xFFFFFFFF);
  }
}

void MaskPath3(bool masked) {
  Path3State& p = Path3();
  if (TraceOn()) {
    std::fprintf(stderr, "[vif1] MSKPATH3 %d, %zu PATH3 words held\n", masked ? 1 : 0,
                 static_cast<size_t>(p.held));
  }
  if (masked) {
    *GifStatWord() |= 2;
    p.mask = true;
    return;
  }
  *GifStatWord() &= kClearMaskAndFqc;
  p.mask = false;
  // Unmasking lets only the first held packet through, so a mask that follows at once still stops
  // the later ones.
  ReleasePath3(false);
}

void Path3Message(const char* text) {
  Path3State& p = Path3();
  if (TraceOn()) {
    std::fprintf(gs::GetGs().traceLog, "[vif1] %s, %zu PATH3 words held\n", text,
                 static_cast<size_t>(p.held));
  }
  if (!p.mask) ReleasePath3(true);
}

void Path3FrameEnd() {
  const Path3State& p = Path3();
  if (!p.mask && p.held != 0) ReleasePath3(true);
}

void Path3GifReset() {
  Path3().mask = false;
  *GifStatWord() &= kClearMaskAndFqc;
  ReleasePath3(true);
}

void SetFqcWhenMasked(uint64_t quadwords) {
  uint32_t& stat = *GifStatWord();
  // The count changes only while the mask bit is set and is capped at 16: 40 quadwords show as 16,
  // 5 as 5.
  if (stat & 2) {
    stat = (stat & kClearFqc) | (static_cast<uint32_t>(std::min<uint64_t>(quadwords, 16)) << 24);
  }
}

void GuessDmaStart(bool vif1, uint64_t quadwords) {
  if (!GuessRulesApply()) return;
  Preamble();
  GifStatGuess& g = Guess().guess;
  if (vif1) {
    // VIF1 data can itself change the mask, so the guess becomes the last published value, not an
    // adjusted one.
    g = {reported.load(), reportedValue.load()};
    return;
  }
  if (g.valid && (g.value & 2)) {
    g.value =
        (g.value & kClearFqc) | (static_cast<uint32_t>(std::min<uint64_t>(quadwords, 16)) << 24);
  }
}

void GuessFifoQuadword(const uint32_t words[4]) {
  if (!GuessRulesApply()) return;
  Preamble();
  GifStatGuess& g = Guess().guess;
  for (int i = 0; i < 4; ++i) {
    // Bit 31 of a VIF code is its interrupt flag and is left out of the command.
    const uint32_t cmd = (words[i] >> 24) & 0x7F;
    if (cmd == 0x06) {
      g.value = (words[i] & 0x8000) ? (g.value | 2) : (g.value & kClearMaskAndFqc);
    } else if (cmd > 0x07 && cmd != 0x10 && cmd != 0x11 && cmd != 0x13) {
      // The codes let through carry no data words. Others may bring data or start a microprogram,
      // so the guess is dropped.
      g.valid = false;
    }
  }
}

void GuessGifReset() {
  if (!GuessRulesApply()) return;
  Preamble();
  Guess().guess.value &= kClearMaskAndFqc;
}

void PublishGifStat() {
  reportedValue.store(*GifStatWord());
  reported.store(true);
}

// On false the caller has to get the value another way.
bool Vif1Guess(uint32_t address, uint32_t* value) {
  if (address != kGifStatAddress) return false;
  GuessState& s = Guess();
  if (noMoreGuesses.load() || !s.guess.valid || s.guessedLast) return false;
  s.guessedLast = true;
  guesses.fetch_add(1);
  const uint32_t guessed = s.guess.value;
  // Runs behind the work already pending, to compare the guess with the word which that work
  // leaves.
  Vif1Post([guessed] {
    const uint32_t held = *GifStatWord();
    if (held == guessed) return;
    noMoreGuesses.store(true);
    // fetch_add returns the count before this one, so the first eight mismatches are printed.
    if (wrong.fetch_add(1) <= 7) {
      std::fprintf(stderr, "[vif1] GIF_STAT guessed 0x%08X, held 0x%08X: no more guesses\n",
                   guessed, held);
    }
  });
  *value = guessed;
  return true;
}

void CheckGifStatGuess(uint32_t address, uint32_t value) {
  if (address != kGifStatAddress) return;
  GuessState& s = Guess();
  if (s.checkMode) {
    // Alternates as Vif1Guess does, so the counts match what guessing would have done.
    if (!s.guess.valid || s.guessedLast) {
      s.guessedLast = false;
    } else {
      s.guessedLast = true;
      guesses.fetch_add(1);
      if (value != s.guess.value && wrong.fetch_add(1) <= 31) {
        std::fprintf(stderr, "[check] GIF_STAT would have been guessed 0x%08X, holds 0x%08X\n",
                     s.guess.value, value);
      }
    }
    s.guess = {true, value};
    return;
  }
  s.guessedLast = false;
  // Pending jobs may still change the word, so the earlier guess is left as it is.
  if (WorkerBusy()) return;
  s.guess = {true, *GifStatWord()};
}

void SetCheckGuesses(bool on) { Guess().checkMode = on; }

uint64_t TakeGuessCount() {
  const uint64_t now = guesses.load();
  // Gives the guesses since the last call: a total of 12 after an earlier 9 returns 3.
  return now - guessesTaken.exchange(now);
}

uint64_t WrongGuesses() { return wrong.load(); }

GifStatGuess CurrentGifStatGuess() { return Guess().guess; }

void ResetGifStatGuess() {
  // This also turns check mode off.
  Guess() = GuessState{};
  noMoreGuesses.store(false);
  guesses.store(0);
  guessesTaken.store(0);
  wrong.store(0);
  reported.store(false);
  reportedValue.store(0);
}

}  // namespace ps2host
