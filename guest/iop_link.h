#pragma once

#include <cstddef>
#include <cstdint>

namespace ps2host {

// The EE core's way to the IOP, which stands a floor above it: running the IOP between the EE's
// steps and the SIF packets and DMA between them. The IOP installs the link when the program
// loads.
struct IopLink {
  // Runs the IOP for this many of its cycles.
  void (*run)(uint64_t cycles) = nullptr;
  // Packets queued for the EE; whether one is due; delivers the next (false when none is).
  size_t (*pendingCount)() = nullptr;
  bool (*commandDue)() = nullptr;
  bool (*deliver)() = nullptr;
  // Carries out a SIF DMA from the EE's descriptor list at listAddress (count entries).
  void (*dmaToIop)(uint32_t listAddress, uint32_t count) = nullptr;
};

const IopLink& TheIopLink();
void InstallIopLink(const IopLink& link);

}  // namespace ps2host
