#include "display/late_presents.h"

namespace ps2host {

// The presentation listeners that count late and dropped pictures are not built yet: the count
// stays 0, so the pacing engine never sees a late present (no ramp hold, no cap).
std::atomic<uint64_t> LatePresentCount{0};

}  // namespace ps2host
