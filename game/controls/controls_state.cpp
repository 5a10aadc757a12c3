/*
 * Holds the controls' single shared state, built on first use.
 */
#include "game/controls/controls_state.h"

namespace ks2 {

ControlsState& TheControlsState() {
  static ControlsState state;
  return state;
}

}  // namespace ks2
