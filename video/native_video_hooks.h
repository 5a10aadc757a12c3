#pragma once

#include <cstddef>
#include <cstdint>

#include "guest/context.h"
#include "guest/function_table.h"

namespace ps2host {

// Binds the sceMpeg routines that the table names to their host handlers, remembering each
// one's translation for the switch. Called once after the table is published.
void InstallNativeVideoHooks(const FunctionEntry* table, size_t count);
// Binds a routine by the address the game layer knows; false for an unknown name or address 0.
bool RegisterNativeVideoHook(const char* name, uint32_t address);

// The switch: PS2HOST_NATIVE_VIDEO ("0", "off", "false" turn it off), else the setting
// "native_video" (on by default). Read at every call.
bool NativeVideoEnabled();
// The settings panel's row; turning it off clears the picture shown.
void SetNativeVideo(bool on);
// Every handler's prologue: with the switch off, runs the game's translation of the routine the
// dispatcher entered and returns true.
bool FallBackWhenNativeVideoOff(lifted::Context& context);

}  // namespace ps2host
