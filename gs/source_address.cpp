/*
 * Holds the single definition behind the header's extern, zero at start.
 */
#include "gs/source_address.h"

namespace ps2host {

std::atomic<uint32_t> CurrentSourceAddress{0};

}  // namespace ps2host
