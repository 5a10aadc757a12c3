#pragma once

#include "guest/context.h"

// The IOP and SIF range's translated functions (0x00140000-0x0014FFFF).
namespace lifted {

void SfLog(Context& c);         // 0x00140000
void SfTransact(Context& c);    // 0x00140040
void SfSifHandler(Context& c);  // 0x001400C0
void SfHeader(Context& c);      // 0x00140140
void SfDescriptor(Context& c);  // 0x00140180
void SfMain(Context& c);        // 0x00140200
void SfDemo(Context& c);        // 0x00140400

}  // namespace lifted
