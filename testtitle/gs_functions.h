#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the GS range (ee/gs.S).
void GsDemo(Context& c);
void GsCopy(Context& c);
void GsFill(Context& c);
void GsReadBack(Context& c);
void GsReadCompare(Context& c);

}  // namespace lifted
