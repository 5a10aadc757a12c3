#pragma once

#include <cstdint>

namespace ps2host {

// The "VIF1 worker" thread as the EE bus sees it.
struct Vif1Worker {
  // Whether the worker thread runs, and how many jobs it has not finished yet.
  static bool Exists();
  static uint32_t PendingJobs();
  // True only on the worker thread: its bus accesses skip counts and joins.
  static bool OnWorkerThread();
};

// Starts the "VIF1 worker" thread once; the host timing calls it when the worker is enabled.
void StartVif1Worker();

// Waits until the worker is idle, then carries out the deferred UNPACK writes. site names the
// caller in the join log ("read", "write"); value is the accessed address or a guest PC.
void Vif1Join(const char* site, uint32_t value);

// For a GIF_STAT read while the worker is busy: a guessed value, or false.
bool Vif1Guess(uint32_t address, uint32_t* value);

// Sees every GIF_STAT value the EE reads; records it for later guesses.
void CheckGifStatGuess(uint32_t address, uint32_t value);

}  // namespace ps2host
