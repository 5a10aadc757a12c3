#include "iop_services/pad_areas.h"

namespace ps2host {

// The pad service is not built yet: the game has opened no pad area to write.
void UpdatePadAreas() {}

}  // namespace ps2host
