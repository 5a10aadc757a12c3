#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// The bridge's texture switches, shared with its threads: what can be switched, the two switches,
// and a generation that every change of either switch moves on so the texture cache notices.
struct TextureSwitches {
  std::atomic<bool> packLoaded{false};
  std::atomic<bool> hdAvailable{false};
  std::atomic<bool> hdOn{false};
  std::atomic<bool> packOn{false};
  std::atomic<uint64_t> generation{0};
};
TextureSwitches& TheTextureSwitches();

}  // namespace ps2host
