#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of testtitle/ee/services.S (range 0x00170000-0x00177FFF).
void SvLog(Context& c);
void SvStep(Context& c);
void SvLoadModule(Context& c);
void SvDemo(Context& c);

}  // namespace lifted
