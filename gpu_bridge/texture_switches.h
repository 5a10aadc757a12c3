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
  // The upscaler's factor (2 or 4), and whether the game offers the built-in HD textures at all.
  std::atomic<uint32_t> hdScale{4};
  std::atomic<bool> hdOffered{false};
  // The renderer keeps block-compressed pack images as blocks.
  std::atomic<bool> blockCompression{false};
  std::atomic<uint64_t> generation{1};
};
TextureSwitches& TheTextureSwitches();

// The Tab key's turn through the texture sources that are there (the pack, the HD textures, both,
// none), each change kept in the settings; answers the notice to show, or null when none is there.
const char* ToggleTextureSwitches();

}  // namespace ps2host
