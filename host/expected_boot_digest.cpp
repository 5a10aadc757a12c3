/*
 * Keeps the build's digest constant behind one function.
 */
#include "host/expected_boot_digest.h"

#include "ks2_expected_boot_digest.h"

namespace ps2host {

const char* ExpectedBootDigest() { return kExpectedBootDigest; }

}  // namespace ps2host
