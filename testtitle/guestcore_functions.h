#pragma once

#include "guest/context.h"

// The guest execution core's translated functions (0x00100000-0x0010FFFF).
namespace lifted {

void GcMain(Context& c);            // 0x00100000
void GcCallTwice(Context& c);       // 0x00100080
void GcIncrement(Context& c);       // 0x001000C0
void GcTailCaller(Context& c);      // 0x00100100
void GcDouble(Context& c);          // 0x00100140
void GcSwitch(Context& c);          // 0x00100180
void GcCallMissing(Context& c);     // 0x001001C0
void GcCopySelf(Context& c);        // 0x00100200
void GcOverridden(Context& c);      // 0x00100280
void GcCallOverridden(Context& c);  // 0x001002C0
void GcCountDown(Context& c);       // 0x00100300
void GcDivide(Context& c);          // 0x00100340
void GcLoadWord(Context& c);        // 0x00100380
void GcStoreWord(Context& c);       // 0x001003C0
void sceGsSyncPath(Context& c);     // 0x00100400

}  // namespace lifted
