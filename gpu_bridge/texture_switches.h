#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// The bridge's texture switches, shared with its threads: what can be switched, the two switches,
// and a generation that every change of either switch moves on so the texture cache notices.
struct TextureSwitches {
  std::atomic<bool> packLoaded{false};
  // This run's renderer can switch the HD textures: it has the upscaler and the HD choice applies
  // (the game offers them, or PS2HOST_HD_TEXTURES chose). Tab turns them only then, so it never
  // announces a switch that changes nothing.
  std::atomic<bool> hdAvailable{false};
  std::atomic<bool> hdOn{false};
  std::atomic<bool> packOn{false};
  // The upscaler's factor (2 or 4).
  std::atomic<uint32_t> hdScale{4};
  // The game offers the built-in HD textures: set by the game layer's install. Without it the
  // renderer start ignores the settings hd_textures and hd_texture_scale, and the settings panel
  // and the host menu leave their rows out; with it they list the rows whatever renderer this run
  // has, since the choice is kept for the runs that draw on the GPU.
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
