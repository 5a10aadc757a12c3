#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace ps2host {

// The authoritative D_STAT; every change is copied into bus storage at 0x1000E010. EE thread.
uint32_t& DmaStatusShadow();

// Joins the VIF1 worker and drains the GS threads, so that everything posted has reached the GS
// model.
void GsSync();

// The game layer's rewrite of PATH2 packets with a guest source (it may change words in place),
// and whether it is on now (empty: on).
extern std::function<void(uint32_t* words, uint32_t count, uint32_t source)> GifPacketHook;
extern std::function<bool()> GifPacketHookActive;

// CSR's FINISH handshake: set by the GS model's FINISH hook, awaited after a CSR FINISH write.
struct FinishFlags {
  std::atomic<bool> seen{false};
  std::atomic<bool> awaited{false};
};
FinishFlags& Finish();

}  // namespace ps2host
