/*
 * Defines the shared late-picture counter, zero from the start of the process.
 */
#include "guest/late_presents.h"

namespace ps2host {

std::atomic<uint64_t> LatePresentCount{0};

}  // namespace ps2host
