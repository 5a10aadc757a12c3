#pragma once

#include <cstdint>

namespace ps2host {

// The in-between picture's environment knobs, read once per process on first use.
struct BlendKnobs {
  // PS2HOST_BLEND_SNAP: the percentage of a group's vertices that must blend or stay still for
  // the group to keep its blend; 0 turns the snap pass off.
  uint32_t snap = 70;
  // PS2HOST_BLEND_HIDE: outcome bits whose packets collapse to a point; the Added bit also turns
  // the add pass off.
  uint32_t hide = 0;
  // PS2HOST_BLEND_ADD starting with '1': packets only the previous frame drew are put back.
  bool add = false;
};

// Reads the knobs from the environment now.
BlendKnobs ReadBlendKnobs();

// The process's knobs (tests may change them).
BlendKnobs& TheBlendKnobs();

}  // namespace ps2host
