#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "ee_devices/dma.h"

namespace ps2host {

inline constexpr uint32_t kGifStatAddress = 0x10003020;

// A run of PATH3 words waiting for the mask to lift: either inside a chain transfer's copy or in
// a vector of its own.
struct HeldPath3 {
  const uint32_t* data = nullptr;
  std::shared_ptr<ChainCopy> copy;
  std::shared_ptr<std::vector<uint32_t>> own;
  uint64_t offset = 0;
  uint64_t count = 0;
  const uint32_t* Words() const { return (own ? own->data() : data) + offset; }
};

// Used only where VIF1 work runs (the worker, else the EE thread).
struct Path3State {
  bool mask = false;
  std::deque<HeldPath3> hold;
  uint64_t held = 0;
};
Path3State& Path3();

// Direct GIF-channel data: to the GS queue, or held behind the mask or earlier held words.
void PostPath3(const uint32_t* words, uint32_t count, uint32_t source);
DmaSink MakePath3Sink();
// Holds a chain transfer's runs (the GIF job when PATH3 is masked or words are held).
void HoldPath3Copy(std::shared_ptr<ChainCopy> copy, uint64_t quadwords);
// Releases one GIF packet, or all held words.
void ReleasePath3(bool all);

// The VIF1 stream hooks: MSKPATH3 and the FLUSHA message.
void MaskPath3(bool masked);
void Path3Message(const char* text);
// Posted by the frame step once per frame.
void Path3FrameEnd();
// The GIF_CTRL reset's work in VIF1 order.
void Path3GifReset();

// GIF_STAT with FQC set to min(quadwords, 16) when M3P is set.
void SetFqcWhenMasked(uint64_t quadwords);

struct GifStatGuess {
  bool valid = false;
  uint32_t value = 0;
};

// Guess rules: a GIF or VIF1 DMA start (G1), a VIF1 FIFO quadword (G2), a GIF reset (G3).
void GuessDmaStart(bool vif1, uint64_t quadwords);
void GuessFifoQuadword(const uint32_t words[4]);
void GuessGifReset();
// Records GIF_STAT as a VIF1 transfer left it (where VIF1 work runs).
void PublishGifStat();

// Option "--check-guesses".
void SetCheckGuesses(bool on);
// Guessed reads since the last call, and wrong guesses in all.
uint64_t TakeGuessCount();
uint64_t WrongGuesses();
// Back to the starting state (tests).
void ResetGifStatGuess();
GifStatGuess CurrentGifStatGuess();

}  // namespace ps2host
