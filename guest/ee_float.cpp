/*
 * Looks the variable up anew on each call and ignores its value.
 */
#include "guest/ee_float.h"

#include <cstdlib>

namespace ps2host {

bool RoundNearestRequested() { return std::getenv("PS2RT_EE_ROUND_NEAREST") != nullptr; }

}  // namespace ps2host
