#include "game/menu_hold.h"

#include "iop_services/pad_state.h"

namespace ks2 {

// The pad service holds its readings on the same test; asking it keeps the two in step.
bool MenuHoldsInput() { return ps2host::MenuHoldsPadInput(); }

}  // namespace ks2
