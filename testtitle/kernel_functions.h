#pragma once

#include "guest/context.h"

// The EE kernel range's translated functions (0x00110000-0x0011FFFF).
namespace lifted {

void KnLog(Context& c);           // 0x00110000
void KnSpawn(Context& c);         // 0x00110040
void KnMain(Context& c);          // 0x00110100
void KnWorker(Context& c);        // 0x00110300
void KnSleeper(Context& c);       // 0x00110340
void KnAlarmHandler(Context& c);  // 0x00110380
void KnTimerHandler(Context& c);  // 0x001103C0
void KnTrapMain(Context& c);      // 0x00110440
void KnTrapper(Context& c);       // 0x001104C0
void KnDormantMain(Context& c);   // 0x00110500
void KnIdleMain(Context& c);      // 0x00110540
void KnSpinMain(Context& c);      // 0x00110580
void KnDemo(Context& c);          // 0x00110600

}  // namespace lifted
